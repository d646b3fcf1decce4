// The statistics bar (pressure, its z-score, cumulative imbalance, ticks) and the volume bar
// (volume, VWAP), with the Stats switch that shows or hides both.

import { COMMANDS } from './contract.js';
import { fireAndForget } from './bridge.js';
import { $, setText } from './dom.js';
import { formatPrice, formatVolume, signed } from './format.js';

const statsCheckbox = $('stats-checkbox');
const statsBar = $('stats-bar');
const volumeBar = $('volume-bar');
const statPressure = $('stat-pressure');
const statZscore = $('stat-zscore');
const statDelta = $('stat-delta');
const statTicks = $('stat-ticks');
const statVol = $('stat-vol');
const statVwap = $('stat-vwap');

function setStat(el, text, cls) {
  setText(el, text);
  const className = cls ? 'stat-value ' + cls : 'stat-value';
  if (el.className !== className) el.className = className;
}

export function resetStats() {
  for (const el of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setStat(el, '--', '');
  }
}

// The statistics of a "depth-update".
export function showStats(p) {
  const pressure = p.pressure;
  setStat(statPressure, pressure.toFixed(2),
    pressure > 1.05 ? 'stat-bull' : pressure < 0.95 ? 'stat-bear' : '');

  const z = p.pressure_z;
  if (z == null) {
    setStat(statZscore, '--', '');
  } else {
    setStat(statZscore, signed(z, 2), z > 1 ? 'stat-bull' : z < -1 ? 'stat-bear' : '');
  }

  const delta = p.cumulative_delta;
  setStat(statDelta, signed(delta, 1),
    delta > 0.5 ? 'stat-bull' : delta < -0.5 ? 'stat-bear' : '');

  const up = p.upticks;
  const down = p.downticks;
  setStat(statTicks, '\u2191' + up + ' \u2193' + down,
    up - down > 2 ? 'stat-bull' : down - up > 2 ? 'stat-bear' : '');

  if (p.total_volume > 0) setText(statVol, formatVolume(p.total_volume));
  if (p.vwap > 0) setText(statVwap, formatPrice(p.vwap));
}

// Dims both bars while what they show is not current.
export function setStatsStale(stale) {
  statsBar.classList.toggle('stale', stale);
  volumeBar.classList.toggle('stale', stale);
}

function setStatsBarsVisible(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

// The Stats switch as the backend last stored it.
export function showStatsSwitch(visible) {
  statsCheckbox.checked = visible;
  setStatsBarsVisible(statsCheckbox.checked);
}

export function wireStatsBar() {
  statsCheckbox.addEventListener('change', () => {
    const visible = statsCheckbox.checked;
    setStatsBarsVisible(visible);
    fireAndForget(COMMANDS.SET_STATS_VISIBLE, { visible: visible });
  });
}
