// The keyboard: one handler on the document and one on the symbol field. Zoom, the shortcuts
// list, the settings dialog, the symbol field, the depth keys, the switches (Alt+letter), the
// ladder's scrolling, the replay's keys and closing the window.

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import {
  connect, disconnectFromKeyboard, focusSymbolField, startSymbol, symbolInput,
} from './connection.js';
import { sendPendingDepth, stepDepth } from './depth_control.js';
import { $ } from './dom.js';
import { closeHelp, helpIsOpen, openHelp } from './help_dialog.js';
import { scrollLadder } from './ladder.js';
import { replayKeysActive, seekBy, togglePlay } from './replay_bar.js';
import {
  closeSettings, isSettingsField, openSettings, settingsIsOpen, trapTab,
} from './settings_dialog.js';

// Closes the window after handing the backend what is still pending.
function closeWindow() {
  sendPendingDepth();
  fireAndForget(COMMANDS.CLOSE_WINDOW, {});
}

function isCtrlW(e) {
  return e.ctrlKey && (e.key === 'w' || e.key === 'W');
}

// Ctrl+W and Ctrl+Q close the window.
function isCloseKey(e) {
  return isCtrlW(e) || (e.ctrlKey && (e.key === 'q' || e.key === 'Q'));
}

function hasCommandModifier(e) {
  return e.ctrlKey || e.altKey || e.metaKey;
}

const NON_TEXT_INPUTS = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset'];

// A field that takes typed text (check boxes, the slider and buttons do not).
function isTextField(el) {
  if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.includes(el.type);
  return el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement ||
    Boolean(el && el.isContentEditable);
}

// A control with keys of its own (Space presses a button, arrows move a slider).
function isControl(el) {
  return isTextField(el) || el instanceof HTMLInputElement || el instanceof HTMLButtonElement;
}

// Alt with a letter flips a switch or disconnects: it types nothing, so it works wherever the
// focus is, the symbol field included.
const SWITCH_KEYS = { s: 'stats-checkbox', a: 'aot-checkbox', l: 'luld-checkbox', v: 'vap-checkbox' };

function altLetter(e) {
  if (!e.altKey || e.ctrlKey || e.metaKey || e.key.length !== 1) return null;
  return e.key.toLowerCase();
}

// Handles Alt+S/A/L/V (the switches) and Alt+D (Disconnect); false for other keys.
function onAltKey(e) {
  const letter = altLetter(e);
  if (letter === null) return false;
  if (letter === 'd') {
    e.preventDefault();
    disconnectFromKeyboard();
    return true;
  }
  const id = SWITCH_KEYS[letter];
  if (id === undefined) return false;
  e.preventDefault();
  $(id).click();
  return true;
}

// PageUp/PageDown scroll the ladder a page, Home back to the inside; Space and the arrows
// play/pause and seek a replay (5 s, with Shift 60 s). None of them while a text field or a
// slider (or, for Space and the arrows, any control) has the focus; false for other keys.
const SEEK_MS = 5000;
const LONG_SEEK_MS = 60000;

function onViewKey(e) {
  if (hasCommandModifier(e)) return false;
  const el = document.activeElement;
  if (isTextField(el) || (el instanceof HTMLInputElement && el.type === 'range')) return false;
  if (e.key === 'PageDown' || e.key === 'PageUp' || e.key === 'Home') {
    e.preventDefault();
    scrollLadder(e.key === 'Home' ? 0 : e.key === 'PageDown' ? 1 : -1);
    return true;
  }
  if (isControl(el) || !replayKeysActive()) return false;
  if (e.key === ' ') {
    e.preventDefault();
    togglePlay();
    return true;
  }
  if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    e.preventDefault();
    const step = e.shiftKey ? LONG_SEEK_MS : SEEK_MS;
    seekBy(e.key === 'ArrowLeft' ? -step : step);
    return true;
  }
  return false;
}

// A letter typed while no text field and no dialog has the focus starts a new symbol.
function startsSymbolEntry(e) {
  if (hasCommandModifier(e) || !/^[A-Za-z]$/.test(e.key)) return false;
  if (settingsIsOpen() || helpIsOpen()) return false;
  return !isTextField(document.activeElement);
}

// Ctrl with =/+ zooms in, with - out, with 0 back to normal; null for other keys.
function zoomDirection(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '=' || e.key === '+') return 'in';
  if (e.key === '-' || e.key === '_') return 'out';
  if (e.key === '0') return 'reset';
  return null;
}

function onDocumentKeyDown(e) {
  if (e.key === 'Tab' && settingsIsOpen()) {
    trapTab(e);
    return;
  }
  const zoom = zoomDirection(e);
  if (zoom !== null) {
    e.preventDefault();
    fireAndForget(COMMANDS.ZOOM, { direction: zoom });
    return;
  }
  const helpKey = e.key === '?' && !e.ctrlKey && !e.altKey && !e.metaKey &&
    !isTextField(document.activeElement) && !settingsIsOpen();
  if (e.key === 'F1' || helpKey) {
    e.preventDefault();
    if (helpIsOpen()) closeHelp();
    else openHelp();
    return;
  }
  if (helpIsOpen()) {
    if (e.key === 'Escape') closeHelp();
    if (isCloseKey(e)) {
      e.preventDefault();
      closeWindow();
    }
    return;
  }
  if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    openSettings();
    return;
  }
  if (e.key === 'Escape') {
    if (settingsIsOpen()) closeSettings();
    else openSettings();
    return;
  }
  if (!settingsIsOpen() && (onAltKey(e) || onViewKey(e))) return;
  if (e.ctrlKey && (e.key === 'l' || e.key === 'L') && !settingsIsOpen()) {
    e.preventDefault();
    focusSymbolField();
    return;
  }
  if (document.activeElement === symbolInput) return;
  if (startsSymbolEntry(e)) {
    e.preventDefault();
    startSymbol(e.key);
    return;
  }

  const inSettingsField = isSettingsField(document.activeElement);
  // With Ctrl (or Alt, Meta) these keys are not the depth (Ctrl with them zooms, above).
  if (!inSettingsField && !hasCommandModifier(e)) {
    if (e.key === '+' || e.key === '=') {
      stepDepth(1);
      return;
    }
    if (e.key === '-') {
      stepDepth(-1);
      return;
    }
  }
  if (isCloseKey(e)) {
    e.preventDefault();
    closeWindow();
  }
}

function onSymbolKeyDown(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    connect();
  } else if (isCloseKey(e)) {
    e.preventDefault();
    closeWindow();
  }
}

export function wireKeyboard() {
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
  document.addEventListener('keydown', onDocumentKeyDown);
}
