// The AOT switch of the toolbar: keeps the window above the others.

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import { $ } from './dom.js';

const aotCheckbox = $('aot-checkbox');

// The switch as the backend last stored it.
export function showAlwaysOnTop(enabled) {
  aotCheckbox.checked = enabled;
}

export function wireAotSwitch() {
  aotCheckbox.addEventListener('change', () => {
    fireAndForget(COMMANDS.SET_ALWAYS_ON_TOP, { enabled: aotCheckbox.checked });
  });
}
