// The list of keyboard shortcuts and the legend of the window's marks (F1, ? or the ? button).
// While it is open everything outside it is inert.

import { $, setBackgroundInert } from './dom.js';

const helpBtn = $('help-btn');
const helpOverlay = $('help-overlay');
const helpClose = $('help-close');

export function helpIsOpen() {
  return !helpOverlay.classList.contains('hidden');
}

export function openHelp() {
  helpOverlay.classList.remove('hidden');
  setBackgroundInert(helpOverlay, true);
  helpClose.focus();
}

export function closeHelp() {
  helpOverlay.classList.add('hidden');
  setBackgroundInert(helpOverlay, false);
  if (helpOverlay.contains(document.activeElement)) document.activeElement.blur();
}

export function wireHelpDialog() {
  helpBtn.addEventListener('click', () => openHelp());
  helpClose.addEventListener('click', () => closeHelp());
  helpOverlay.addEventListener('click', (e) => {
    if (e.target === helpOverlay) closeHelp();
  });
}
