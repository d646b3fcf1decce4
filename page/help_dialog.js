// The list of keyboard shortcuts and the legend of the window's marks (F1, ? or the ? button).
// While it is open everything outside it is inert.

import { $ } from './dom.js';

const helpBtn = $('help-btn');
const helpOverlay = $('help-overlay');
const helpClose = $('help-close');

export function helpIsOpen() {
  return !helpOverlay.classList.contains('hidden');
}

// Everything outside the list is inert while it is open: it cannot be focused or clicked, and
// assistive technology does not read it.
function setBackgroundInert(inert) {
  for (const el of document.body.children) {
    if (el === helpOverlay || el.tagName === 'SCRIPT') continue;
    el.inert = inert;
    if (inert) el.setAttribute('aria-hidden', 'true');
    else el.removeAttribute('aria-hidden');
  }
}

export function openHelp() {
  helpOverlay.classList.remove('hidden');
  setBackgroundInert(true);
  helpClose.focus();
}

export function closeHelp() {
  helpOverlay.classList.add('hidden');
  setBackgroundInert(false);
  if (helpOverlay.contains(document.activeElement)) document.activeElement.blur();
}

export function wireHelpDialog() {
  helpBtn.addEventListener('click', () => openHelp());
  helpClose.addEventListener('click', () => closeHelp());
  helpOverlay.addEventListener('click', (e) => {
    if (e.target === helpOverlay) closeHelp();
  });
}
