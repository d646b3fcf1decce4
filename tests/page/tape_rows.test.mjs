// The tape's row model (page/tape_rows.js): ticks, cell texts and row classes.
import test from 'node:test';
import assert from 'node:assert/strict';

import { printClass, printOf, tapeOptionsChanged, tickClass } from '../../page/tape_rows.js';
import { VIEW_DEFAULTS } from '../../page/view_options.js';

test('each print is coloured against the print before it', () => {
  const prices = [10, 10, 10.01, 10.01, 9.99, 10];
  const ticks = [];
  let last = null;
  for (const price of prices) {
    ticks.push(tickClass(price, last));
    last = price;
  }
  assert.deepEqual(ticks, ['tas-flat', 'tas-flat', 'tas-up', 'tas-flat', 'tas-down', 'tas-up']);
});

test('a print keeps time, formatted price, size and exchange', () => {
  assert.deepEqual(printOf({ time: '09:30:01.250', price: 12.3, size: 300, exchange: 'IEX', side: 'ask' },
    'tas-up'), {
    tick: 'tas-up', side: 'ask', size: 300, texts: ['09:30:01.250', '12.30', '300', 'IEX'],
  });
  assert.deepEqual(printOf({ time: null, price: 0.5, size: 7, exchange: '' }, 'tas-flat').texts,
    ['', '0.5000', '7', '']);
});

const byTick = VIEW_DEFAULTS;
const bySide = { ...VIEW_DEFAULTS, tape_coloring: 'side', block_size: 1000 };
const classCases = [
  ['by tick', { tick: 'tas-down', side: 'ask', size: 100 }, byTick, 'tas-down'],
  ['a block by tick', { tick: 'tas-up', side: 'bid', size: 10000 }, byTick, 'tas-up tas-block'],
  ['by side at the ask', { tick: 'tas-down', side: 'ask', size: 100 }, bySide, 'tas-at-ask'],
  ['by side at the bid, a block', { tick: 'tas-up', side: 'bid', size: 1000 }, bySide,
    'tas-at-bid tas-block'],
  ['by side between', { tick: 'tas-up', side: 'mid', size: 1 }, bySide, 'tas-at-mid'],
  ['by side, side unknown', { tick: 'tas-up', side: undefined, size: 1 }, bySide, 'tas-flat'],
];
for (const [name, print, options, expected] of classCases) {
  test('row class ' + name, () => assert.equal(printClass(print, options), expected));
}

test('only what changes the rows redraws the tape', () => {
  assert.equal(tapeOptionsChanged(VIEW_DEFAULTS, { ...VIEW_DEFAULTS }), false);
  assert.equal(tapeOptionsChanged(VIEW_DEFAULTS, { ...VIEW_DEFAULTS, luld_warn_pct: 3 }), false);
  assert.equal(tapeOptionsChanged(VIEW_DEFAULTS, { ...VIEW_DEFAULTS, vap_visible: true }), false);
  for (const change of [{ tape_coloring: 'side' }, { block_size: 1 }, { min_print_size: 5 }]) {
    assert.equal(tapeOptionsChanged(VIEW_DEFAULTS, { ...VIEW_DEFAULTS, ...change }), true);
  }
});
