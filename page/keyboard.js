// The keyboard: one handler on the document and one on the symbol field. Zoom, the shortcuts
// list, the settings dialog, the symbol field, the depth keys and closing the window.

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import { connect, focusSymbolField, startSymbol, symbolInput } from './connection.js';
import { stepDepth } from './depth_control.js';
import { closeHelp, helpIsOpen, openHelp } from './help_dialog.js';
import {
  closeSettings, isSettingsField, openSettings, settingsIsOpen, trapTab,
} from './settings_dialog.js';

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
  if (e.key === 'F1') {
    e.preventDefault();
    if (helpIsOpen()) closeHelp();
    else openHelp();
    return;
  }
  if (helpIsOpen()) {
    if (e.key === 'Escape') closeHelp();
    if (isCloseKey(e)) {
      e.preventDefault();
      fireAndForget(COMMANDS.CLOSE_WINDOW, {});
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
    fireAndForget(COMMANDS.CLOSE_WINDOW, {});
  }
}

function onSymbolKeyDown(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    connect();
  } else if (isCloseKey(e)) {
    e.preventDefault();
    fireAndForget(COMMANDS.CLOSE_WINDOW, {});
  }
}

export function wireKeyboard() {
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
  document.addEventListener('keydown', onDocumentKeyDown);
}
