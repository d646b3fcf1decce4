// The connection part of the toolbar: the symbol field, the Connect/Disconnect button, the status
// dot and text, and the relay feed's state (the dot amber with the reason while the feed is not
// live, the ladder and the tape dimmed while their data is not current). In a replay the status
// text names the replay and the button stays disabled.

import { COMMANDS, EVENTS } from './contract.js';
import { errorText, invoke, listen } from './bridge.js';
import { currentDepth } from './depth_control.js';
import { $ } from './dom.js';
import { setLadderStale } from './ladder.js';
import { showLuldDot } from './luld_bar.js';
import { resetSizeFlashes } from './size_flashes.js';
import { resetStats } from './stats_bar.js';
import { clearTape, setTapeStale } from './tape.js';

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

// Dims the ladder and the tape while what they show is not current.
export function markDataStale(stale) {
  setLadderStale(stale);
  setTapeStale(stale);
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

export async function connect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) return;
  symbolInput.value = symbol;
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  clearTape();
  resetStats();
  resetSizeFlashes();
  try {
    await invoke(COMMANDS.CONNECT, { symbol: symbol, depth: currentDepth() });
    // The button stays disabled until "connection-status" arrives.
  } catch (err) {
    statusText.textContent = 'Error: ' + errorText(err);
    connectBtn.disabled = false;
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
    showConnection(p.connected === true, p.symbol);
    connectBtn.disabled = false;
  });
  listen(EVENTS.FEED_STATUS, onRelayFeedStatus);
}

// Disconnect from the keyboard, as the button does while connected (never during a replay).
export function disconnectFromKeyboard() {
  if (connected && !replayMode && !connectBtn.disabled) disconnect();
}
