// The toolbar's red REC marker while the run is recorded, and why recording stopped or never
// started otherwise.

import { EVENTS } from './contract.js';
import { listen } from './bridge.js';
import { $ } from './dom.js';

const recMarker = $('rec-marker');
const recordingNotice = $('recording-notice');

function showRecording(p) {
  recMarker.hidden = p.recording !== true;
  const notice = typeof p.error === 'string' ? p.error : '';
  recordingNotice.textContent = notice;
  recordingNotice.title = notice;
  recordingNotice.hidden = notice === '';
}

export function wireRecordingMarker() {
  listen(EVENTS.RECORDING_STATUS, showRecording);
}
