// The Depth slider of the toolbar and its value: a change redraws the ladder at once and is sent
// to the backend once the slider rests (DEPTH_DEBOUNCE_MS after the last change).

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import { $ } from './dom.js';
import { showFirstLevels } from './ladder.js';

const depthSlider = $('depth-slider');
const depthValue = $('depth-value');

const DEPTH_DEBOUNCE_MS = 300;
let depthDebounceTimer = null;

function applyDepth(depth) {
  depthValue.textContent = String(depth);
  showFirstLevels(depth);
  if (depthDebounceTimer !== null) clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    fireAndForget(COMMANDS.SET_DEPTH, { depth: depth });
  }, DEPTH_DEBOUNCE_MS);
}

// One more (+1) or one fewer (-1) level, held to the slider's range; nothing when it is at the end.
export function stepDepth(delta) {
  const min = parseInt(depthSlider.min, 10);
  const max = parseInt(depthSlider.max, 10);
  const current = parseInt(depthSlider.value, 10);
  const next = Math.min(max, Math.max(min, current + delta));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

// Sends a depth change still waiting for the slider to rest at once, so that it is remembered
// when the window closes right after it.
export function sendPendingDepth() {
  if (depthDebounceTimer === null) return;
  clearTimeout(depthDebounceTimer);
  depthDebounceTimer = null;
  fireAndForget(COMMANDS.SET_DEPTH, { depth: currentDepth() });
}

export function currentDepth() {
  return parseInt(depthSlider.value, 10);
}

// The slider's range, as the backend gives it.
export function setDepthRange(min, max) {
  depthSlider.min = String(min);
  depthSlider.max = String(max);
}

// The depth the backend holds. The slider holds it to its range; the label shows what the slider
// holds.
export function showDepth(depth) {
  depthSlider.value = String(depth);
  depthValue.textContent = depthSlider.value;
}

export function wireDepthControl() {
  depthSlider.addEventListener('input', () => applyDepth(parseInt(depthSlider.value, 10)));
}
