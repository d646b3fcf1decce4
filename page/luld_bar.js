// The LULD band: the bar under the top of book (limits, the last price's distance to each, amber
// or red near a limit), the LULD dot of the toolbar and the LULD switch.

import { COMMANDS, EVENTS } from './contract.js';
import { fireAndForget, listen } from './bridge.js';
import { $, setCellText } from './dom.js';
import { formatPrice, signedPercent } from './format.js';
import { lastTradePrice } from './tape.js';
import { VIEW_DEFAULTS } from './view_options.js';

const luldCheckbox = $('luld-checkbox');
const luldDot = $('luld-dot');
const luldBar = $('luld-bar');
const luldUp = $('luld-up');
const luldDown = $('luld-down');
const luldUpDist = $('luld-up-dist');
const luldDownDist = $('luld-down-dist');

// The band last received: {up, down}, or null while none shows.
let luldBand = null;
// The view options the bar is drawn with (its two thresholds).
let options = VIEW_DEFAULTS;
// True while the book and the tape are not current: the last price may be anywhere by now, so
// its distances are dimmed and no warning is taken from them.
let priceStale = false;

export function hideLuldBar() {
  luldBar.style.display = 'none';
  luldUp.textContent = '--';
  luldDown.textContent = '--';
  luldBand = null;
  showLuldDistance();
}

// New prints move the distances, but a tape draw leaves them to the next ladder draw (ten a
// second) or, when none comes, to a timer: the LULD bar lies across the window from the tape, and
// a frame that changes both repaints everything between them.
const LULD_DISTANCE_WAIT_MS = 150;
let luldDistanceTimer = null;

export function showLuldDistanceSoon() {
  if (luldDistanceTimer === null) {
    luldDistanceTimer = setTimeout(showLuldDistance, LULD_DISTANCE_WAIT_MS);
  }
}

// A ladder draw shows what prints left waiting; with none waiting the distances are current.
export function showWaitingLuldDistance() {
  if (luldDistanceTimer !== null) showLuldDistance();
}

// The distance of the last trade price to each limit, and the bar amber or red when it is
// within the view options' thresholds of either.
function showLuldDistance() {
  if (luldDistanceTimer !== null) {
    clearTimeout(luldDistanceTimer);
    luldDistanceTimer = null;
  }
  const last = lastTradePrice;
  let upText = '';
  let downText = '';
  let level = '';
  if (luldBand !== null && typeof last === 'number' && last > 0) {
    const toUp = ((luldBand.up - last) / last) * 100;
    const toDown = ((luldBand.down - last) / last) * 100;
    upText = signedPercent(toUp);
    downText = signedPercent(toDown);
    const nearest = Math.min(toUp, -toDown);
    if (priceStale) level = '';
    else if (nearest <= options.luld_alert_pct) level = 'luld-critical';
    else if (nearest <= options.luld_warn_pct) level = 'luld-near';
  }
  setCellText(luldUpDist, upText);
  setCellText(luldDownDist, downText);
  luldBar.classList.toggle('luld-near', level === 'luld-near');
  luldBar.classList.toggle('luld-critical', level === 'luld-critical');
}

function showLuldBand(p) {
  luldUp.textContent = formatPrice(p.limit_up);
  luldDown.textContent = formatPrice(p.limit_down);
  luldBand = { up: Number(p.limit_up), down: Number(p.limit_down) };
  luldBar.title = p.indicator ? 'Indicator: ' + String(p.indicator) : '';
  luldBar.style.display = 'flex';
  showLuldDistance();
}

export function showLuldDot(live) {
  luldDot.className = 'luld-dot ' + (live ? 'connected' : 'disconnected');
}

// The last price is current or not (the L2 feed's data); the distances follow at once.
export function setLuldStale(stale) {
  if (stale === priceStale) return;
  priceStale = stale;
  luldBar.classList.toggle('stale', stale);
  showLuldDistance();
}

// Draws the bar with `next` view options (its thresholds).
export function useLuldOptions(next) {
  options = next;
  showLuldDistance();
}

// The LULD switch as the backend last stored it.
export function showLuldSwitch(enabled) {
  luldCheckbox.checked = enabled;
}

export function wireLuldBar() {
  luldCheckbox.addEventListener('change', () => {
    const enabled = luldCheckbox.checked;
    fireAndForget(COMMANDS.SET_LULD_ENABLED, { enabled: enabled });
    if (!enabled) hideLuldBar();
  });
  listen(EVENTS.LULD_CONNECTION_STATUS, (p) => {
    const isConnected = p.connected === true;
    showLuldDot(isConnected);
    if (!isConnected) hideLuldBar();
  });
  listen(EVENTS.FEED_STATUS, (p) => {
    if (p.feed !== 'luld') return;
    const state = String(p.state);
    showLuldDot(state === 'live');
    if (state === 'down' || state === 'stopped') hideLuldBar();
  });
  listen(EVENTS.LULD_UPDATE, showLuldBand);
}
