// Validation of the view options (page/view_options.js): a value outside its option's range
// takes the default and is named as rejected; a missing one takes the default silently.
import test from 'node:test';
import assert from 'node:assert/strict';

import { VIEW_DEFAULTS, usableViewOptions } from '../../page/view_options.js';

const D = VIEW_DEFAULTS;

const cases = [
  // [name, given, expected changes from the defaults, rejected]
  ['nothing stored', undefined, {}, []],
  ['not an object', 'tick', {}, []],
  ['every value usable', { tape_coloring: 'side', block_size: 5000, min_print_size: 100,
    luld_warn_pct: 2, luld_alert_pct: 0.5, vap_visible: true },
  { tape_coloring: 'side', block_size: 5000, min_print_size: 100, luld_warn_pct: 2,
    luld_alert_pct: 0.5, vap_visible: true }, []],
  ['typed text is read as a number', { block_size: '2500', min_print_size: '0' },
    { block_size: 2500, min_print_size: 0 }, []],
  ['a huge minimum print size would hide every print', { min_print_size: 1e308 }, {},
    ['min_print_size']],
  ['range ends are usable', { block_size: 0, min_print_size: 1000000, luld_warn_pct: 100 },
    { block_size: 0, min_print_size: 1000000, luld_warn_pct: 100 }, []],
  ['just above the ends', { block_size: 10000001, min_print_size: 1000001, luld_warn_pct: 100.5 },
    {}, ['block_size', 'min_print_size', 'luld_warn_pct']],
  ['negative', { block_size: -1, luld_alert_pct: -0.25 }, {}, ['block_size', 'luld_alert_pct']],
  ['not a number', { block_size: 'lots', min_print_size: NaN, luld_warn_pct: Infinity, luld_alert_pct: null },
    {}, ['block_size', 'min_print_size', 'luld_warn_pct', 'luld_alert_pct']],
  ['empty typed field', { min_print_size: '' }, {}, ['min_print_size']],
  ['unknown tape colouring', { tape_coloring: 'rainbow' }, {}, ['tape_coloring']],
  ['VAP switch that is not a boolean', { vap_visible: 'yes' }, {}, ['vap_visible']],
  ['unknown keys are ignored', { colour_scale: 3 }, {}, []],
  ['size flash options', { size_flash: 'all', flash_min_pct: '35', flash_min_shares: 5000 },
    { size_flash: 'all', flash_min_pct: 35, flash_min_shares: 5000 }, []],
  ['unknown size flash and out-of-range thresholds', { size_flash: 'some', flash_min_pct: -5,
    flash_min_shares: 1e9 }, {}, ['size_flash', 'flash_min_pct', 'flash_min_shares']],
];

for (const [name, given, changes, rejected] of cases) {
  test(name, () => {
    const out = usableViewOptions(given);
    assert.deepEqual(out.options, { ...D, ...changes });
    assert.deepEqual(out.rejected, rejected);
  });
}
