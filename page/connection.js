// The connection part of the toolbar: the symbol field, the Connect/Disconnect button, the status
// dot and text, and the relay feed's state (the dot amber with the reason while the feed is not
// live, every figure from it dimmed while its data is not current). In a replay the status
// text names the replay and the button stays disabled.

import { COMMANDS, EVENTS } from './contract.js';
import { errorText, invoke, listen } from './bridge.js';
import { currentDepth } from './depth_control.js';
import { $ } from './dom.js';
import { setLadderStale } from './ladder.js';
import { setLuldStale, showLuldDot } from './luld_bar.js';
import { resetSizeFlashes } from './size_flashes.js';
import { resetStats, setStatsStale } from './stats_bar.js';
import { clearTape, setTapeStale } from './tape.js';
import { setTopOfBookStale } from './top_of_book.js';

export const symbolInput = $('symbol-input');
const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const statusText = $('status-text');
const feedError = $('feed-error');

let connected = false;
let sessionSymbol = '';  // the symbol of the last "connection-status"
// Set once the backend reports a replay: the window shows a recording, not a relay.
let replayMode = false;

// The relay feed as the last "feed-status" told it: its state, whether it has failed or gone
// quiet since it was last live, and why.
let relayState = 'stopped';
let relayLost = false;
let relayReason = '';

export function isConnected() {
  return connected;
}

export function relayLive() {
  return relayState === 'live';
}

// Dims every figure taken from the L2 feed while what it shows is not current: the ladder, the
// tape, the top of book, the statistics and volume bars and the LULD distances (which then raise
// no warning).
export function markDataStale(stale) {
  setLadderStale(stale);
  setTapeStale(stale);
  setTopOfBookStale(stale);
  setStatsStale(stale);
  setLuldStale(stale);
}

// A session runs, but its relay feed is down, quiet, or reconnecting after a loss.
function relayStale() {
  return connected && (relayState === 'down' || relayState === 'quiet' ||
                       (relayState === 'connecting' && relayLost));
}

function showFeedState() {
  const stale = relayStale();
  statusDot.classList.toggle('stale', stale);
  const reason = stale ? relayReason : '';
  feedError.textContent = reason;
  feedError.title = reason;
  feedError.hidden = !stale;
}

function onRelayFeedStatus(p) {
  if (p.feed !== 'l2') return;
  const state = String(p.state);
  relayState = state;
  if (state === 'live' || state === 'stopped') {
    relayLost = false;
    relayReason = '';
  } else if (state === 'down' || state === 'quiet') {
    relayLost = true;
    relayReason = p.error == null ? state : String(p.error);
  }
  if (state !== 'live') markDataStale(true);
  showFeedState();
}

// "REPLAY" and the symbol shown.
function replayStatusText() {
  return 'REPLAY' + (sessionSymbol ? ' ' + sessionSymbol : '');
}

export function showConnection(isConnected, symbol) {
  connected = isConnected;
  statusDot.className = isConnected ? 'connected' : 'disconnected';
  sessionSymbol = symbol || '';
  statusText.textContent = isConnected ? symbol || 'Connected' : 'Disconnected';
  if (replayMode) statusText.textContent = replayStatusText();
  connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
  connectBtn.className = isConnected ? 'connected' : '';
  if (!isConnected) {
    // What is still on screen belongs to a session that has ended.
    markDataStale(true);
    showLuldDot(false);
  }
  showFeedState();
}

// True from a Connect until its session's "connection-status": that event, which comes before
// any data of the new session, empties the tape and the statistics. A refused Connect sends no
// such event, so nothing on screen is lost.
let freshSessionDue = false;

// Empties what belonged to the last session.
function startFresh() {
  clearTape();
  resetStats();
  resetSizeFlashes();
}

export async function connect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) {
    // Say what to type, in the field (still as a hint) and, while nothing else is shown, beside it.
    symbolInput.value = '';
    symbolInput.placeholder = 'e.g. ABAT';
    symbolInput.focus();
    if (!connected && !replayMode) statusText.textContent = 'Type a symbol, then Enter';
    return;
  }
  symbolInput.value = symbol;
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  freshSessionDue = true;
  try {
    await invoke(COMMANDS.CONNECT, { symbol: symbol, depth: currentDepth() });
    // The button stays disabled until "connection-status" arrives.
  } catch (err) {
    freshSessionDue = false;
    statusText.textContent = 'Error: ' + errorText(err);
    // The field names what is shown again (the replayed symbol, or the last session's).
    if (sessionSymbol) symbolInput.value = sessionSymbol;
    connectBtn.disabled = replayMode;
  }
}

async function disconnect() {
  connectBtn.disabled = true;
  try {
    await invoke(COMMANDS.DISCONNECT, {});
  } catch (err) {
    statusText.textContent = 'Error: ' + errorText(err);
  }
  connectBtn.disabled = false;
}

// The window shows a recording: Connect and Disconnect are refused.
export function enterReplayMode() {
  replayMode = true;
  connectBtn.disabled = true;
}

// The status text of a replay: "REPLAY" and the symbol, or `problem` when the replay failed.
export function showReplayStatusText(problem) {
  statusText.textContent = problem === undefined ? replayStatusText() : 'REPLAY: ' + problem;
}

// The symbol the backend names at start (it wins over the remembered one).
export function showSymbol(symbol) {
  if (symbol) symbolInput.value = symbol;
}

// The remembered last symbol, filled in (not connected) when the field is still empty.
export function offerLastSymbol(symbol) {
  if (!symbolInput.value && symbol) symbolInput.value = symbol;
}

export function focusSymbolField() {
  symbolInput.focus();
  symbolInput.select();
}

// Starts typing a new symbol with `letter`.
export function startSymbol(letter) {
  symbolInput.value = letter;
  symbolInput.focus();
  symbolInput.setSelectionRange(1, 1);
}

export function wireConnection() {
  connectBtn.addEventListener('click', () => (connected ? disconnect() : connect()));
  listen(EVENTS.CONNECTION_STATUS, (p) => {
    if (p.connected === true && freshSessionDue) {
      freshSessionDue = false;
      startFresh();
    }
    showConnection(p.connected === true, p.symbol);
    connectBtn.disabled = replayMode;
  });
  listen(EVENTS.FEED_STATUS, onRelayFeedStatus);
}

// Disconnect from the keyboard, as the button does while connected (never during a replay).
export function disconnectFromKeyboard() {
  if (connected && !replayMode && !connectBtn.disabled) disconnect();
}
