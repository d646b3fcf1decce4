// The list of keyboard shortcuts (F1 or the ? button).

import { $ } from './dom.js';

const helpBtn = $('help-btn');
const helpOverlay = $('help-overlay');
const helpClose = $('help-close');

export function helpIsOpen() {
  return !helpOverlay.classList.contains('hidden');
}

export function openHelp() {
  helpOverlay.classList.remove('hidden');
  helpClose.focus();
}

export function closeHelp() {
  helpOverlay.classList.add('hidden');
  if (helpOverlay.contains(document.activeElement)) document.activeElement.blur();
}

export function wireHelpDialog() {
  helpBtn.addEventListener('click', () => openHelp());
  helpClose.addEventListener('click', () => closeHelp());
  helpOverlay.addEventListener('click', (e) => {
    if (e.target === helpOverlay) closeHelp();
  });
}
