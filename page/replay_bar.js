// The replay bar under the toolbar, shown once the backend reports a replay: play/pause, the
// speed, the recorded wall clock of the position and the span, and the slider that seeks.

import { COMMANDS, EVENTS } from './contract.js';
import { fireAndForget, listen } from './bridge.js';
import { enterReplayMode, showReplayStatusText } from './connection.js';
import { $ } from './dom.js';
import { spanText, wallTime } from './format.js';
import { resetStats } from './stats_bar.js';
import { clearTape } from './tape.js';

const replayBar = $('replay-bar');
const replayPlay = $('replay-play');
const replaySpeed = $('replay-speed');
const replayPosition = $('replay-position');
const replaySlider = $('replay-slider');
const replaySpan = $('replay-span');
const replayMessage = $('replay-message');

let replayPlaying = true;
let replaySeeking = false;  // the user is dragging the position slider
let replayPositionMs = 0;
let replaySpanMs = 0;

function onReplayStatus(p) {
  enterReplayMode();
  replayBar.hidden = false;
  const state = String(p.state);
  if (state === 'failed') {
    replayMessage.textContent = String(p.error || 'Replay refused');
    showReplayStatusText(replayMessage.textContent);
    replayPlay.disabled = true;
    replaySpeed.disabled = true;
    replaySlider.disabled = true;
    return;
  }
  // The recording is read before it plays: how far, and nothing to steer yet.
  const reading = state === 'reading';
  replayPlay.disabled = reading;
  replaySpeed.disabled = reading;
  replaySlider.disabled = reading;
  if (reading) {
    const percent = Math.floor(Math.min(1, Math.max(0, Number(p.progress) || 0)) * 100);
    replayMessage.textContent = 'Reading the recording\u2026 ' + percent + '%';
    showReplayStatusText();
    return;
  }
  if (p.position_ms < replayPositionMs) {
    // Seeking back replays from the start: what is on screen is redrawn from there.
    clearTape();
    resetStats();
  }
  replayPositionMs = p.position_ms;
  replaySpanMs = p.span_ms;
  replayPlaying = state === 'playing' || state === 'seeking';
  replayPlay.textContent = replayPlaying ? 'Pause' : 'Play';
  const speed = p.speed == null ? 'max' : String(p.speed);
  if (!Array.from(replaySpeed.options).some((o) => o.value === speed)) {
    const option = document.createElement('option');
    option.value = speed;
    option.textContent = speed + 'x';
    replaySpeed.appendChild(option);
  }
  replaySpeed.value = speed;
  replayPosition.textContent = wallTime(p.position_wall) + ' (' + spanText(p.position_ms) + ')';
  replaySpan.textContent =
    spanText(p.span_ms) + ' \u00b7 ' + wallTime(p.start_wall) + '\u2013' + wallTime(p.end_wall);
  replaySlider.max = String(p.span_ms);
  if (!replaySeeking) replaySlider.value = String(p.position_ms);
  replayMessage.textContent =
    state === 'finished' ? 'Replay finished' : state === 'seeking' ? 'Seeking\u2026' : String(p.note || '');
  showReplayStatusText();
}

// The keys of a replay (Space, arrows) apply while the replay bar works.
export function replayKeysActive() {
  return !replayBar.hidden && !replayPlay.disabled;
}

export function togglePlay() {
  fireAndForget(COMMANDS.REPLAY_CONTROL, { action: replayPlaying ? 'pause' : 'play' });
}

// Seeks `deltaMs` from the position last reported, held inside the recording.
export function seekBy(deltaMs) {
  const target = Math.min(Math.max(0, replayPositionMs + deltaMs), replaySpanMs);
  fireAndForget(COMMANDS.REPLAY_CONTROL, { action: 'seek', positionMs: target });
}

export function wireReplayBar() {
  replayPlay.addEventListener('click', togglePlay);
  replaySpeed.addEventListener('change', () => {
    fireAndForget(COMMANDS.REPLAY_CONTROL, { action: 'speed', speed: replaySpeed.value });
  });
  replaySlider.addEventListener('input', () => {
    replaySeeking = true;
  });
  replaySlider.addEventListener('change', () => {
    replaySeeking = false;
    fireAndForget(COMMANDS.REPLAY_CONTROL,
      { action: 'seek', positionMs: parseInt(replaySlider.value, 10) });
  });
  listen(EVENTS.REPLAY_STATUS, onReplayStatus);
}
