// The start-up warning under the toolbar: why the command line was not used (the viewer then
// started with the defaults), as get_state tells it, until the user dismisses it.

import { $ } from './dom.js';

const startupWarning = $('startup-warning');
const startupWarningText = $('startup-warning-text');
const startupWarningClose = $('startup-warning-close');

// Shows `warning` (text), or nothing when it is null or empty.
export function showStartupWarning(warning) {
  const text = warning ? String(warning) : '';
  startupWarningText.textContent = text;
  startupWarning.hidden = !text;
}

export function wireStartupWarning() {
  startupWarningClose.addEventListener('click', () => showStartupWarning(null));
}
