// The settings dialog (gear button, Ctrl+, and Escape): the connection settings, saved to the
// settings file by the backend, with where each URL in use came from and a refused URL's reason
// beside its field. Its View section belongs to view_settings.js: its changes show at once, and
// closing the dialog without Save takes them back. While the dialog is open everything outside
// it is inert and Tab cycles through its controls.

import { COMMANDS } from './contract.js';
import { errorText, invoke } from './bridge.js';
import { $, setBackgroundInert } from './dom.js';
import { keepViewOptions, takeBackViewOptions } from './view_settings.js';

const settingsBtn = $('settings-btn');
const settingsOverlay = $('settings-overlay');
const settingsRemote = $('settings-remote');
const settingsLuld = $('settings-luld');
const settingsApikey = $('settings-apikey');
const apikeyToggle = $('apikey-toggle');
const settingsSave = $('settings-save');
const settingsCancel = $('settings-cancel');
const remoteSource = $('settings-remote-source');
const luldSource = $('settings-luld-source');
const remoteError = $('settings-remote-error');
const luldError = $('settings-luld-error');

// A URL field, the element that shows a refusal of it, the label that a refusal starts with, and
// the command-line option that gives it.
const URL_FIELDS = [
  { input: settingsRemote, error: remoteError, label: 'L2 WebSocket URL', option: '--remote' },
  { input: settingsLuld, error: luldError, label: 'LULD WebSocket URL', option: '--luld-ws-url' },
];

// Where the URL in use came from, as get_settings names it; nothing when it does not say.
function sourceText(source, field) {
  switch (source) {
    case 'default': return 'In use: the default';
    case 'command line': return 'In use: from the command line (' + field.option + ')';
    case 'settings file': return 'In use: from the settings file (it wins over ' + field.option + ')';
    case 'settings dialog': return 'In use: saved here for this run only (no settings file)';
    default: return source ? 'In use: from ' + String(source) : '';
  }
}

function showUrlError(field, text) {
  field.error.textContent = text;
  field.error.hidden = !text;
  field.input.classList.toggle('invalid', !!text);
  if (text) field.input.setAttribute('aria-invalid', 'true');
  else field.input.removeAttribute('aria-invalid');
}

// A save refused for a URL is shown beside its field; true when `text` named one.
function showRefusedUrl(text) {
  const field = URL_FIELDS.find((f) => text.startsWith(f.label + ':'));
  if (!field) return false;
  showUrlError(field, text.slice(field.label.length + 1).trim());
  field.input.focus();
  return true;
}

let settingsOpening = false;

export function settingsIsOpen() {
  return !settingsOverlay.classList.contains('hidden');
}

// An input or select of the dialog: there the depth keys are typed as text.
export function isSettingsField(el) {
  return (el instanceof HTMLInputElement || el instanceof HTMLSelectElement) &&
    settingsOverlay.contains(el);
}

// The dialog's controls that take the focus, in tab order.
function dialogFocusables() {
  return Array.from(settingsOverlay.querySelectorAll('input, select, button'))
    .filter((el) => !el.disabled && el.offsetParent !== null);
}

// Tab and Shift+Tab cycle through the dialog's controls and never leave it.
export function trapTab(e) {
  const items = dialogFocusables();
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (at < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (e.shiftKey && at === 0) next = items[items.length - 1];
  else if (!e.shiftKey && at === items.length - 1) next = items[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

export async function openSettings() {
  if (settingsOpening) return;
  settingsOpening = true;
  try {
    const s = await invoke(COMMANDS.GET_SETTINGS, {});
    settingsRemote.value = (s && s.remote) || '';
    settingsLuld.value = (s && s.luld_ws_url) || '';
    settingsApikey.value = (s && s.api_key) || '';
    remoteSource.textContent = sourceText(s && s.remote_source, URL_FIELDS[0]);
    luldSource.textContent = sourceText(s && s.luld_ws_url_source, URL_FIELDS[1]);
  } catch (err) {
    console.error('get_settings failed:', err);
  }
  settingsOpening = false;
  for (const field of URL_FIELDS) showUrlError(field, '');
  keepViewOptions();
  settingsOverlay.classList.remove('hidden');
  setBackgroundInert(settingsOverlay, true);
  settingsApikey.focus();
}

// Closes the dialog; without Save the View changes made in it are taken back.
export function closeSettings(saved = false) {
  if (!settingsIsOpen()) return;
  if (!saved) takeBackViewOptions();
  settingsOverlay.classList.add('hidden');
  setBackgroundInert(settingsOverlay, false);
  // Do not leave the focus inside the hidden dialog: the depth keys are ignored there.
  if (settingsOverlay.contains(document.activeElement)) document.activeElement.blur();
}

async function saveSettings() {
  settingsSave.disabled = true;
  for (const field of URL_FIELDS) showUrlError(field, '');
  try {
    await invoke(COMMANDS.SAVE_SETTINGS, {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApikey.value,
      luldWsUrl: settingsLuld.value.trim(),
    });
    closeSettings(true);
  } catch (err) {
    const text = errorText(err);
    if (!showRefusedUrl(text)) alert('Failed to save settings: ' + text);
  }
  settingsSave.disabled = false;
}

function toggleApiKeyVisibility() {
  const show = settingsApikey.type === 'password';
  settingsApikey.type = show ? 'text' : 'password';
  apikeyToggle.title = show ? 'Hide key' : 'Show key';
}

export function wireSettingsDialog() {
  settingsBtn.addEventListener('click', () => openSettings());
  settingsCancel.addEventListener('click', () => closeSettings());
  settingsSave.addEventListener('click', () => saveSettings());
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);
  settingsOverlay.addEventListener('click', (e) => {
    if (e.target === settingsOverlay) closeSettings();
  });
}
