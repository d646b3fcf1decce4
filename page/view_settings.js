// The View section of the settings dialog and the VAP switch: the view options in force, shown
// in their controls, applied to the ladder, the tape and the LULD bar, and stored in the view
// file. A stored or typed value outside its option's range takes the default, with one warning.
// A change in the dialog shows at once; the dialog keeps the options it opened with, and takes
// them back when it closes without Save.

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import { $ } from './dom.js';
import { onVapSwitch, setVapColumns } from './ladder.js';
import { useLuldOptions } from './luld_bar.js';
import { setFlashRule } from './size_flashes.js';
import { useTapeOptions } from './tape.js';
import { VIEW_DEFAULTS, flashRuleOf, usableViewOptions } from './view_options.js';

const viewTapeColoring = $('view-tape-coloring');
const viewBlockSize = $('view-block-size');
const viewMinSize = $('view-min-size');
const viewLuldWarn = $('view-luld-warn');
const viewLuldAlert = $('view-luld-alert');
const viewSizeFlash = $('view-size-flash');
const viewFlashPct = $('view-flash-min-pct');
const viewFlashShares = $('view-flash-min-shares');

let viewOptions = VIEW_DEFAULTS;
// The options whose unusable value has been reported (once each).
const reported = new Set();

// `raw` options made usable; each option with an unusable value is reported the first time.
function usable(raw) {
  const { options, rejected } = usableViewOptions(raw);
  for (const name of rejected) {
    if (reported.has(name)) continue;
    reported.add(name);
    console.warn('view option ' + name + ' out of range (' + String(raw[name]) +
      '); using the default ' + String(VIEW_DEFAULTS[name]));
  }
  return options;
}

// Shows `options` in the View section and draws the ladder, the tape and the LULD bar with them.
function applyViewOptions(options) {
  viewOptions = options;
  viewTapeColoring.value = options.tape_coloring;
  viewBlockSize.value = String(options.block_size);
  viewMinSize.value = String(options.min_print_size);
  viewLuldWarn.value = String(options.luld_warn_pct);
  viewLuldAlert.value = String(options.luld_alert_pct);
  viewSizeFlash.value = options.size_flash;
  viewFlashPct.value = String(options.flash_min_pct);
  viewFlashShares.value = String(options.flash_min_shares);
  setFlashRule(flashRuleOf(options));
  setVapColumns(options.vap_visible);
  useTapeOptions(options);
  useLuldOptions(options);
}

// Applies a change of some view options at once and stores all of them in the view file.
function saveViewOptions(change) {
  applyViewOptions(usable(Object.assign({}, viewOptions, change)));
  fireAndForget(COMMANDS.SET_VIEW, { options: Object.assign({}, viewOptions) });
}

// The options as the settings dialog opened, or null while it is closed.
let keptOptions = null;

export function keepViewOptions() {
  keptOptions = viewOptions;
}

// Puts back (and stores) the options kept when the dialog opened, if any changed since.
export function takeBackViewOptions() {
  const kept = keptOptions;
  keptOptions = null;
  if (kept === null || kept === viewOptions) return;
  applyViewOptions(kept);
  fireAndForget(COMMANDS.SET_VIEW, { options: Object.assign({}, viewOptions) });
}

// The options remembered in the view file (get_view's `options`).
export function restoreViewOptions(stored) {
  applyViewOptions(usable(stored));
}

export function wireViewSettings() {
  onVapSwitch((visible) => {
    setVapColumns(visible);
    saveViewOptions({ vap_visible: visible });
  });
  for (const control of [viewTapeColoring, viewBlockSize, viewMinSize, viewLuldWarn, viewLuldAlert,
    viewSizeFlash, viewFlashPct, viewFlashShares]) {
    control.addEventListener('change', () => {
      saveViewOptions({
        tape_coloring: viewTapeColoring.value,
        block_size: viewBlockSize.value,
        min_print_size: viewMinSize.value,
        luld_warn_pct: viewLuldWarn.value,
        luld_alert_pct: viewLuldAlert.value,
        size_flash: viewSizeFlash.value,
        flash_min_pct: viewFlashPct.value,
        flash_min_shares: viewFlashShares.value,
      });
    });
  }
}
