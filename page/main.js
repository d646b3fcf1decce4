// Depthdeck page: turns user actions into backend commands and renders backend events. This file
// only wires the panels together; each module owns its elements, its state and its handlers, and
// text that comes from the relay reaches the DOM only through textContent.
//
// Modules (page/):
//   contract.js         the names of every backend event and command (shared with the backend)
//   bridge.js           invoke/listen over the shell's bridge; the benchmarks' timing hook
//   constants.js        facts shared with the backend (depth range, tape rows) and their fallback
//   format.js           number and time formatting (pure)
//   dom.js              setText/setCellText/appendCell: write only what changed
//   connection.js       symbol field, Connect button, status dot and text, relay feed state
//   depth_control.js    Depth slider: immediate redraw, debounced set_depth
//   stats_bar.js        statistics and volume bars, Stats switch
//   aot_switch.js       AOT switch
//   recording_marker.js REC marker and recording notice
//   replay_bar.js       replay bar (play, speed, position, seek)
//   company_line.js     company line
//   top_of_book.js      best bid/ask, spread, shares shown per side and their split bar
//   ladder.js           the ladder drawn in place, flash end timer, VAP columns and switch
//   ladder_rows.js      ladder rows as records from a depth update (pure)
//   size_flashes.js     which levels grew or shrank, by price key (pure)
//   tape.js             time-and-sales tape: queued prints drawn in capped batches
//   tape_rows.js        a print's tick, texts and row class (pure)
//   luld_bar.js         LULD bar, distances and warning colours, LULD dot and switch
//   footer.js           spread and update count
//   view_options.js     view options: defaults, ranges, validation (pure)
//   view_settings.js    View section of the settings dialog; applies and stores the options
//   settings_dialog.js  connection settings dialog
//   startup_warning.js  why the command line was not used, under the toolbar
//   help_dialog.js      keyboard shortcuts list
//   keyboard.js         document and symbol-field key handling
// A new panel fed by a new event is a module of its own that listens for its event (named in
// contract.js), its markup in index.html and its section in styles.css, and one wire call here.

import { COMMANDS, EVENTS } from './contract.js';
import { invoke, listen, recordRenderTime } from './bridge.js';
import { sharedConstants } from './constants.js';
import { showAlwaysOnTop, wireAotSwitch } from './aot_switch.js';
import { renderCompanyInfo, wireCompanyLine } from './company_line.js';
import {
  focusSymbolField, isConnected, markDataStale, offerLastSymbol, relayLive, showConnection,
  showSymbol, wireConnection,
} from './connection.js';
import { setDepthRange, showDepth, wireDepthControl } from './depth_control.js';
import { showFooter } from './footer.js';
import { wireHelpDialog } from './help_dialog.js';
import { wireKeyboard } from './keyboard.js';
import { showDepthUpdate, wireLadder } from './ladder.js';
import { showLuldSwitch, showWaitingLuldDistance, showLuldDistanceSoon, wireLuldBar } from './luld_bar.js';
import { wireRecordingMarker } from './recording_marker.js';
import { wireReplayBar } from './replay_bar.js';
import { wireSettingsDialog } from './settings_dialog.js';
import { showStats, showStatsSwitch, wireStatsBar } from './stats_bar.js';
import { showStartupWarning, wireStartupWarning } from './startup_warning.js';
import { setTapeRows, whenPriceMoves, wireTape } from './tape.js';
import { showTopOfBook } from './top_of_book.js';
import { restoreViewOptions, wireViewSettings } from './view_settings.js';

// A "depth-update" redraws the ladder, the top of book, the footer and the statistics in one
// handler, timed as a whole for the benchmarks.
function onDepthUpdate(p) {
  const started = performance.now();
  if (relayLive()) markDataStale(false);
  showDepthUpdate(p, started);
  showWaitingLuldDistance();
  showTopOfBook(p);
  showFooter(p);
  showStats(p);
  recordRenderTime(performance.now() - started);
}

function wire() {
  wireConnection();
  wireKeyboard();
  wireDepthControl();
  wireLadder();
  wireStatsBar();
  wireAotSwitch();
  wireViewSettings();
  wireLuldBar();
  wireSettingsDialog();
  wireStartupWarning();
  wireHelpDialog();
  wireReplayBar();
  wireTape();
  whenPriceMoves(showLuldDistanceSoon);
  wireCompanyLine();
  wireRecordingMarker();
  listen(EVENTS.DEPTH_UPDATE, onDepthUpdate);
}

async function init() {
  performance.mark('depthdeck-init');
  wire();
  try {
    const state = await invoke(COMMANDS.GET_STATE, {});
    const constants = sharedConstants(state);
    setDepthRange(constants.depth_min, constants.depth_max);
    setTapeRows(constants.tape_rows);
    showSymbol(state.symbol);
    showDepth(Number.isInteger(state.depth) ? state.depth : constants.depth_default);
    if (state.connected === true) showConnection(true, state.symbol);
    if (state.company_info) renderCompanyInfo(state.company_info);
    showStatsSwitch(state.stats_visible !== false);
    showAlwaysOnTop(state.always_on_top === true);
    showLuldSwitch(state.luld_enabled === true);
    showStartupWarning(state.startup_warning);
  } catch (err) {
    console.error('init failed:', err);
  }
  await restoreView();
  if (!isConnected()) focusSymbolField();
}

// What the window remembers beyond get_state: the last symbol (filled in, not connected), the
// LULD switch and the view options.
async function restoreView() {
  try {
    const view = await invoke(COMMANDS.GET_VIEW, {});
    offerLastSymbol(view.last_symbol);
    showLuldSwitch(view.luld_enabled === true);
    restoreViewOptions(view.options);
  } catch (err) {
    console.error('get_view failed:', err);
  }
}

init();
