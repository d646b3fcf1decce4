// Depthdeck page script: turns user actions into backend commands and renders backend events.
// Text that comes from the relay reaches the DOM only through textContent.
'use strict';

// ---- Page state ----

let connected = false;
let lastTradePrice = null;
let lastBids = [];
let lastAsks = [];
let depthDebounceTimer = null;
let settingsOpening = false;
// Set once the backend reports a replay: the window shows a recording, not a relay.
let replayMode = false;
let replayPlaying = true;
let replaySeeking = false;  // the user is dragging the position slider
let replayPositionMs = 0;
let sessionSymbol = '';  // the symbol of the last "connection-status"

// The relay feed as the last "feed-status" told it: its state, whether it has failed or gone
// quiet since it was last live, and why.
let relayState = 'stopped';
let relayLost = false;
let relayReason = '';

const MAX_TAS_ROWS = 200;
const NUM_PRICE_COLORS = 6;
const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
const DEPTH_DEBOUNCE_MS = 300;
const MAX_PERF_SAMPLES = 1000;
const NO_EXCHANGES = [];
const NO_VOLUMES = [];

// Render timings of "depth-update" handling, read by benchmarks. The shell defines the hook
// only when timing is on (DEPTHDECK_TIMING=1); otherwise nothing is recorded.
const perf = window.__depthdeckPerf || null;

// ---- Bridge ----

// The shell defines window.depthdeck before this script runs. Without it (page opened outside
// the application) commands fail and no events arrive, but the page still loads.
const bridge = window.depthdeck || {
  invoke: () => Promise.reject('backend bridge unavailable'),
  listen: () => {},
};

function invoke(cmd, args) {
  try {
    return Promise.resolve(bridge.invoke(cmd, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Commands whose result nobody waits for; a failure is only logged.
function fireAndForget(cmd, args) {
  invoke(cmd, args).catch((err) => console.error(cmd + ' failed:', err));
}

function listen(event, handler) {
  bridge.listen(event, (e) => {
    try {
      handler(e && e.payload !== undefined ? e.payload : {});
    } catch (err) {
      console.error(event + ' handler failed:', err);
    }
  });
}

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

// ---- Elements ----

const $ = (id) => document.getElementById(id);

const symbolInput = $('symbol-input');
const connectBtn = $('connect-btn');
const statusDot = $('status-dot');
const statusText = $('status-text');
const feedError = $('feed-error');
const recMarker = $('rec-marker');
const replayBar = $('replay-bar');
const replayPlay = $('replay-play');
const replaySpeed = $('replay-speed');
const replayPosition = $('replay-position');
const replaySlider = $('replay-slider');
const replaySpan = $('replay-span');
const replayMessage = $('replay-message');
const recordingNotice = $('recording-notice');
const depthSlider = $('depth-slider');
const depthValue = $('depth-value');
const statsCheckbox = $('stats-checkbox');
const aotCheckbox = $('aot-checkbox');
const luldCheckbox = $('luld-checkbox');
const vapCheckbox = $('vap-checkbox');
const luldDot = $('luld-dot');
const settingsBtn = $('settings-btn');
const helpBtn = $('help-btn');
const helpOverlay = $('help-overlay');
const helpClose = $('help-close');

const settingsOverlay = $('settings-overlay');
const settingsRemote = $('settings-remote');
const settingsLuld = $('settings-luld');
const settingsApikey = $('settings-apikey');
const apikeyToggle = $('apikey-toggle');
const settingsSave = $('settings-save');
const settingsCancel = $('settings-cancel');

const companyInfo = $('company-info');
const statsBar = $('stats-bar');
const volumeBar = $('volume-bar');
const statPressure = $('stat-pressure');
const statZscore = $('stat-zscore');
const statDelta = $('stat-delta');
const statTicks = $('stat-ticks');
const statVol = $('stat-vol');
const statVwap = $('stat-vwap');

const tobBid = $('tob-bid');
const tobSpread = $('tob-spread');
const tobAsk = $('tob-ask');
const tobBidSize = $('tob-bid-size');
const tobAskSize = $('tob-ask-size');
const tobImbalanceBid = $('tob-imbalance-bid');
const luldBar = $('luld-bar');
const luldUp = $('luld-up');
const luldDown = $('luld-down');
const luldUpDist = $('luld-up-dist');
const luldDownDist = $('luld-down-dist');
const bookFixedTable = $('book-fixed-table');
const bookTable = $('book-table');
const bookBody = $('book-body');
const tasTable = $('tas-table');
const tasBody = $('tas-body');
const spreadDisplay = $('spread-display');
const updateCount = $('update-count');

const viewTapeColoring = $('view-tape-coloring');
const viewBlockSize = $('view-block-size');
const viewMinSize = $('view-min-size');
const viewLuldWarn = $('view-luld-warn');
const viewLuldAlert = $('view-luld-alert');

// ---- View options ----

// How the ladder and the tape are drawn beyond the book itself; kept in the view file's options.
const VIEW_DEFAULTS = Object.freeze({
  tape_coloring: 'tick',  // 'tick': against the print before; 'side': the side it traded at
  block_size: 10000,      // prints of at least this size are blocks
  min_print_size: 0,      // smaller prints are not put on the tape
  luld_warn_pct: 1,       // the LULD bar turns amber this close to a limit (% of the price)
  luld_alert_pct: 0.25,   // and red this close
  vap_visible: false,     // the volume-at-price columns
});
let viewOptions = Object.assign({}, VIEW_DEFAULTS);

function nonNegative(v, fallback) {
  const n = typeof v === 'number' ? v : parseFloat(v);
  return Number.isFinite(n) && n >= 0 ? n : fallback;
}

// Stored or typed options with every value usable; what is missing or wrong takes the default.
function usableViewOptions(o) {
  const src = o && typeof o === 'object' ? o : {};
  return {
    tape_coloring: src.tape_coloring === 'side' ? 'side' : 'tick',
    block_size: nonNegative(src.block_size, VIEW_DEFAULTS.block_size),
    min_print_size: nonNegative(src.min_print_size, VIEW_DEFAULTS.min_print_size),
    luld_warn_pct: nonNegative(src.luld_warn_pct, VIEW_DEFAULTS.luld_warn_pct),
    luld_alert_pct: nonNegative(src.luld_alert_pct, VIEW_DEFAULTS.luld_alert_pct),
    vap_visible: src.vap_visible === true,
  };
}

// ---- Formatting ----

function formatPrice(v) {
  return v >= 1 ? v.toFixed(2) : v.toFixed(4);
}

function formatVolume(v) {
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

function signed(v, decimals) {
  return (v >= 0 ? '+' : '') + v.toFixed(decimals);
}

// Writes an element's text only when it differs: setting textContent replaces the text node, and
// the element is laid out again, even when the text is the same. An empty text leaves no node.
function setText(el, text) {
  const node = el.firstChild;
  if (text && node !== null && node.nextSibling === null && node.nodeType === Node.TEXT_NODE) {
    if (node.data !== text) node.data = text;
  } else if (node !== null || text) {
    el.textContent = text;
  }
}

function setStat(el, text, cls) {
  setText(el, text);
  const className = cls ? 'stat-value ' + cls : 'stat-value';
  if (el.className !== className) el.className = className;
}

function resetStats() {
  for (const el of [statPressure, statZscore, statDelta, statTicks, statVol, statVwap]) {
    setStat(el, '--', '');
  }
}

function setStatsBarsVisible(visible) {
  const display = visible ? 'flex' : 'none';
  statsBar.style.display = display;
  volumeBar.style.display = display;
}

// The band last received: {up, down}, or null while none shows.
let luldBand = null;

function hideLuldBar() {
  luldBar.style.display = 'none';
  luldUp.textContent = '--';
  luldDown.textContent = '--';
  luldBand = null;
  showLuldDistance();
}

// "+4.9%" / "−4.7%": how far a limit lies from the last price.
function signedPercent(v) {
  return (v < 0 ? '\u2212' : '+') + Math.abs(v).toFixed(1) + '%';
}

// New prints move the distances, but a tape draw leaves them to the next ladder draw (ten a
// second) or, when none comes, to a timer: the LULD bar lies across the window from the tape, and
// a frame that changes both repaints everything between them.
const LULD_DISTANCE_WAIT_MS = 150;
let luldDistanceTimer = null;

function showLuldDistanceSoon() {
  if (luldDistanceTimer === null) {
    luldDistanceTimer = setTimeout(showLuldDistance, LULD_DISTANCE_WAIT_MS);
  }
}

// A ladder draw shows what prints left waiting; with none waiting the distances are current.
function showWaitingLuldDistance() {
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
    if (nearest <= viewOptions.luld_alert_pct) level = 'luld-critical';
    else if (nearest <= viewOptions.luld_warn_pct) level = 'luld-near';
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

// ---- Ladder ----

function appendCell(tr, cls, text) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  if (text) td.textContent = text;
  tr.appendChild(td);
}

// The ladder's columns: bid size, bid exchange, bid price, separator, ask price, ask exchange,
// ask size; with the volume-at-price switch on, the volume traded at each level's price on
// either side of them. Each column's cells keep its class; the size and volume cells add the
// size flashes and the bars.
const LADDER_CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
const VAP_LADDER_CELL_CLASSES = ['bid-vap', ...LADDER_CELL_CLASSES, 'ask-vap'];
const LADDER_SEPARATOR = '\u2502';
const SIZE_FLASH_MS = 600;
const BID = 0;
const ASK = 1;

let vapVisible = false;
let lastVap = { bid: NO_VOLUMES, ask: NO_VOLUMES };

// What each side's levels were at the last update, in their order: price key, total size, and
// when the level's size flash ends (positive when it grew, negative when it shrank, 0 none). A
// flash is over once that time has passed: a drawing compares it with the drawing's time, so
// nothing has to remove it. Two records per side, swapped at each update, so that an update
// allocates nothing; `compared` is false until there is a last update to compare with.
function levelSizes() {
  return { keys: [], totals: [], flashes: [], count: 0 };
}
const shownSizes = [levelSizes(), levelSizes()];
const spareSizes = [levelSizes(), levelSizes()];
const compared = [false, false];
let flashTimer = null;
// The time the ladder was last drawn at, against which its flashes are over or not.
let ladderDrawnAt = 0;

function priceKey(price) {
  return Math.round(price * 10000);
}

// Where `key` is among `sizes`' levels, or -1. The book is sorted, so the level after the last
// one found is tried first.
function indexOfKey(sizes, key, hint) {
  if (hint < sizes.count && sizes.keys[hint] === key) return hint;
  for (let j = 0; j < sizes.count; j++) if (sizes.keys[j] === key) return j;
  return -1;
}

// Starts a flash for each level of `levels` whose total differs from the last update's, by price
// key; a level that was not there flashes as grown. An unchanged level keeps a flash that has
// not ended.
function noteSizeChanges(side, levels, now) {
  const before = shownSizes[side];
  const after = spareSizes[side];
  const until = now + SIZE_FLASH_MS;
  let hint = 0;
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i];
    const total = level.total_size;
    let key = NaN;
    let flash = 0;
    if (level.price != null) {
      key = priceKey(level.price);
      const j = indexOfKey(before, key, hint);
      if (j < 0) {
        if (compared[side]) flash = until;
      } else {
        hint = j + 1;
        const was = before.totals[j];
        const going = before.flashes[j];
        flash = total > was ? until : total < was ? -until
          : going > now || -going > now ? going : 0;
      }
    }
    after.keys[i] = key;
    after.totals[i] = total;
    after.flashes[i] = flash;
  }
  after.count = levels.length;
  shownSizes[side] = after;
  spareSizes[side] = before;
  compared[side] = true;
}

// The flash of the size cells of a side's level `i` (as last noted) at the last drawing: 0 none,
// 1 grown (size-up), 2 shrunk (size-down).
function flashAt(side, i) {
  const sizes = shownSizes[side];
  if (i >= sizes.count) return 0;
  const until = sizes.flashes[i];
  return until > ladderDrawnAt ? 1 : -until > ladderDrawnAt ? 2 : 0;
}

// True when a level had a flash going at the last update (it may have ended since).
function anyFlash() {
  for (const sizes of shownSizes) {
    for (let i = 0; i < sizes.count; i++) if (sizes.flashes[i] !== 0) return true;
  }
  return false;
}

// While depth updates come (ten a second), each drawing leaves out the flashes that are over. A
// timer ends them when the updates stop: it fires at the earliest SIZE_FLASH_MS after the last
// update, when every flash drawn so far is over, so that costs one more drawing of the ladder and
// none while updates flow. It is armed once, not at every update: when it fires too soon it waits
// out the rest.
let lastDepthAt = 0;

function armFlashEnd(now) {
  lastDepthAt = now;
  if (flashTimer !== null) return;
  if (!anyFlash()) return;
  flashTimer = setTimeout(flashEndDue, SIZE_FLASH_MS);
}

function flashEndDue() {
  flashTimer = null;
  const now = performance.now();
  const quiet = now - lastDepthAt;
  if (quiet < SIZE_FLASH_MS) {
    flashTimer = setTimeout(flashEndDue, SIZE_FLASH_MS - quiet);
  } else if (anyFlash()) {
    endAllFlashes();
    renderBook(lastBids, lastAsks);
  }
}

// Ends every flash: they are all over once no update came for SIZE_FLASH_MS.
function endAllFlashes() {
  for (const sizes of shownSizes) sizes.flashes.fill(0);
}

// Forgets the sizes seen so far: the next update starts the comparison afresh.
function resetSizeFlashes() {
  compared[BID] = false;
  compared[ASK] = false;
  shownSizes[BID].count = 0;
  shownSizes[ASK].count = 0;
}

function largestOf(values, pick) {
  let largest = 0;
  for (const v of values) {
    const n = pick(v);
    if (n > largest) largest = n;
  }
  return largest;
}

const totalOf = (level) => (level && level.total_size > 0 ? level.total_size : 0);
const volumeOf = (v) => (v > 0 ? v : 0);

// A bar's length in steps of 5 %: `part` of `whole` as a step 0 to 20 (the class "bar-0" to
// "bar-20"), or NO_BAR.
const BAR_STEPS = 20;
const NO_BAR = BAR_STEPS + 1;
const BAR_CLASSES = Array.from({ length: BAR_STEPS + 1 }, (_, i) => ' depth-bar bar-' + i);

function barStep(part, whole) {
  if (!(whole > 0)) return NO_BAR;
  return Math.round(Math.min(1, part / whole) * BAR_STEPS);
}

// Every class a size or volume cell can have, made once: CLASSES[flash][bar step], so that
// drawing a row joins no strings.
function cellClasses(base) {
  return ['', ' size-up', ' size-down'].map((flash) =>
    [...BAR_CLASSES, ''].map((bar) => base + flash + bar));
}
const BID_SIZE_CLASSES = cellClasses('bid-size');
const ASK_SIZE_CLASSES = cellClasses('ask-size');
const BID_VAP_CLASSES = cellClasses('bid-vap')[0];
const ASK_VAP_CLASSES = cellClasses('ask-vap')[0];

// The ladder's rows as plain records, one per drawn row: its class, its cell texts, and the
// classes of the cells that change with the data (the sizes and the volumes at price); every
// other cell keeps its column's class.
function ladderRows(bids, asks, vap) {
  const out = [];
  const levels = Math.max(bids.length, asks.length);
  const largest = Math.max(largestOf(bids, totalOf), largestOf(asks, totalOf));
  const bidVap = (vapVisible && vap && vap.bid) || NO_VOLUMES;
  const askVap = (vapVisible && vap && vap.ask) || NO_VOLUMES;
  const largestVap = Math.max(largestOf(bidVap, volumeOf), largestOf(askVap, volumeOf));
  for (let i = 0; i < levels; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const bidExch = (bid && bid.exchanges) || NO_EXCHANGES;
    const askExch = (ask && ask.exchanges) || NO_EXCHANGES;
    const rows = Math.max(bidExch.length, askExch.length, 1);
    const rowClass = PRICE_COLOR_CLASSES[i % NUM_PRICE_COLORS];
    const bidFlash = flashAt(BID, i);
    const askFlash = flashAt(ASK, i);
    const bidBar = bid ? barStep(totalOf(bid), largest) : NO_BAR;
    const askBar = ask ? barStep(totalOf(ask), largest) : NO_BAR;
    for (let s = 0; s < rows; s++) {
      const b = bidExch[s];
      const a = askExch[s];
      const first = s === 0;
      const texts = [
        b ? String(b[1]) : '',
        b ? b[0] || 'L1' : '',
        first && bid ? formatPrice(bid.price) : '',
        LADDER_SEPARATOR,
        first && ask ? formatPrice(ask.price) : '',
        a ? a[0] || 'L1' : '',
        a ? String(a[1]) : ''];
      const row = {
        cls: rowClass,
        texts: texts,
        bidSize: BID_SIZE_CLASSES[b ? bidFlash : 0][first ? bidBar : NO_BAR],
        askSize: ASK_SIZE_CLASSES[a ? askFlash : 0][first ? askBar : NO_BAR],
        bidVap: '',
        askVap: '',
      };
      if (vapVisible) {
        const bv = first && bid ? volumeOf(bidVap[i]) : 0;
        const av = first && ask ? volumeOf(askVap[i]) : 0;
        texts.unshift(bv > 0 ? formatVolume(bv) : '');
        texts.push(av > 0 ? formatVolume(av) : '');
        row.bidVap = BID_VAP_CLASSES[bv > 0 ? barStep(bv, largestVap) : NO_BAR];
        row.askVap = ASK_VAP_CLASSES[av > 0 ? barStep(av, largestVap) : NO_BAR];
      }
      out.push(row);
    }
  }
  return out;
}

// The class a ladder row or data cell was last given is kept on the element too, so that the
// comparison reads a plain property instead of the attribute.
function setCellClass(td, cls) {
  if (td.dataClass === cls) return;
  td.className = cls;
  td.dataClass = cls;
}

// The cells of a row whose class follows the data, in the row's cell order.
function writeDataClasses(cells, row) {
  const last = cells.length - 1;
  if (row.texts.length === VAP_LADDER_CELL_CLASSES.length) {
    setCellClass(cells[0], row.bidVap);
    setCellClass(cells[1], row.bidSize);
    setCellClass(cells[last - 1], row.askSize);
    setCellClass(cells[last], row.askVap);
  } else {
    setCellClass(cells[0], row.bidSize);
    setCellClass(cells[last], row.askSize);
  }
}

function newLadderRow(row) {
  const tr = document.createElement('tr');
  setCellClass(tr, row.cls);
  const classes = row.texts.length === VAP_LADDER_CELL_CLASSES.length
    ? VAP_LADDER_CELL_CLASSES : LADDER_CELL_CLASSES;
  for (let c = 0; c < row.texts.length; c++) appendCell(tr, classes[c], row.texts[c]);
  writeDataClasses(tr.cells, row);
  return tr;
}

// A cell holds one text node or none (as appendCell leaves it). The text last written is kept on
// the element, so an unchanged cell costs one property read; only this function writes the texts
// of the cells it is given.
function setCellText(td, text) {
  if (td.dataText === text) return;
  td.dataText = text;
  setText(td, text);
}

// Makes `body` show `rows`, keeping the row elements it has and writing only the texts and
// classes that differ; rows are added or removed at the end. The result is the DOM a build
// from scratch would give. All of it runs in one task, so no half-written ladder is drawn.
function drawLadder(body, rows) {
  const kept = body.rows;
  const reuse = Math.min(kept.length, rows.length);
  for (let r = 0; r < reuse; r++) {
    const tr = kept[r];
    const row = rows[r];
    const cells = tr.cells;
    if (cells.length !== row.texts.length) {  // the columns changed
      body.replaceChild(newLadderRow(row), tr);
      continue;
    }
    setCellClass(tr, row.cls);
    writeDataClasses(cells, row);
    for (let c = 0; c < cells.length; c++) setCellText(cells[c], row.texts[c]);
  }
  if (rows.length > reuse) {
    const frag = document.createDocumentFragment();
    for (let r = reuse; r < rows.length; r++) frag.appendChild(newLadderRow(rows[r]));
    body.appendChild(frag);
  }
  while (body.rows.length > rows.length) body.lastElementChild.remove();
  if (perf && body === bookBody) perf.ladderDraws = (perf.ladderDraws || 0) + 1;
}

// The shares on the levels shown, each side, and the bar of how they split.
function showBookTotals(bids, asks) {
  let bidTotal = 0;
  let askTotal = 0;
  for (const level of bids) bidTotal += totalOf(level);
  for (const level of asks) askTotal += totalOf(level);
  setCellText(tobBidSize, bids.length ? String(bidTotal) : '');
  setCellText(tobAskSize, asks.length ? String(askTotal) : '');
  const sum = bidTotal + askTotal;
  // A scale rather than a width: the bar is repainted, nothing is laid out again.
  const share = sum > 0 ? Math.round((bidTotal / sum) * 1000) / 1000 : 0.5;
  if (tobImbalanceBid.bidShare !== share) {
    tobImbalanceBid.bidShare = share;
    tobImbalanceBid.style.transform = 'scaleX(' + share + ')';
  }
}

// Draws the ladder from a bid list and an ask list (the last update's or the first levels of
// them, as its sizes were noted).
function renderBook(bids, asks, now = performance.now()) {
  ladderDrawnAt = now;
  drawLadder(bookBody, ladderRows(bids, asks, lastVap));
  showBookTotals(bids, asks);
}

// The volume-at-price columns: a column at each end of the ladder and its header.
function setVapColumns(visible) {
  if (visible === vapVisible) return;
  vapVisible = visible;
  for (const table of [bookFixedTable, bookTable]) {
    table.classList.toggle('with-vap', visible);
    const cols = table.querySelector('colgroup');
    if (visible) {
      for (const at of ['prepend', 'append']) {
        const col = document.createElement('col');
        col.className = 'cg-vap';
        cols[at](col);
      }
    } else {
      for (const col of cols.querySelectorAll('.cg-vap')) col.remove();
    }
  }
  const head = bookFixedTable.querySelector('thead tr');
  if (visible) {
    for (const [at, side] of [['prepend', 'bid-side'], ['append', 'ask-side']]) {
      const th = document.createElement('th');
      th.className = side + ' vap-col';
      th.textContent = 'VAP';
      head[at](th);
    }
  } else {
    for (const th of head.querySelectorAll('.vap-col')) th.remove();
  }
  vapCheckbox.checked = visible;
  bookBody.replaceChildren();
  renderBook(lastBids, lastAsks);
}

function onDepthUpdate(p) {
  const started = performance.now();
  if (relayState === 'live') markDataStale(false);

  lastBids = Array.isArray(p.bids) ? p.bids : [];
  lastAsks = Array.isArray(p.asks) ? p.asks : [];
  lastVap = {
    bid: Array.isArray(p.bid_vap) ? p.bid_vap : NO_VOLUMES,
    ask: Array.isArray(p.ask_vap) ? p.ask_vap : NO_VOLUMES,
  };
  noteSizeChanges(BID, lastBids, started);
  noteSizeChanges(ASK, lastAsks, started);
  renderBook(lastBids, lastAsks, started);
  armFlashEnd(started);
  showWaitingLuldDistance();

  const spread = p.spread;
  setText(tobBid, p.best_bid == null ? '--' : formatPrice(p.best_bid));
  setText(tobAsk, p.best_ask == null ? '--' : formatPrice(p.best_ask));
  setText(tobSpread, spread == null ? '--' : spread.toFixed(4));

  setText(updateCount, 'Updates: ' + p.update_count);
  setText(spreadDisplay, spread == null ? 'Spread: --' : 'Spread: $' + formatPrice(spread));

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

  if (perf) {
    perf.renderSamples.push(performance.now() - started);
    if (perf.renderSamples.length > MAX_PERF_SAMPLES) perf.renderSamples.shift();
  }
}

// ---- Depth control ----

function applyDepth(depth) {
  depthValue.textContent = String(depth);
  resetSizeFlashes();  // levels coming into view have not grown
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
  if (depthDebounceTimer !== null) clearTimeout(depthDebounceTimer);
  depthDebounceTimer = setTimeout(() => {
    depthDebounceTimer = null;
    fireAndForget('set_depth', { depth: depth });
  }, DEPTH_DEBOUNCE_MS);
}

function stepDepth(delta) {
  const min = parseInt(depthSlider.min, 10);
  const max = parseInt(depthSlider.max, 10);
  const current = parseInt(depthSlider.value, 10);
  const next = Math.min(max, Math.max(min, current + delta));
  if (next === current) return;
  depthSlider.value = String(next);
  applyDepth(next);
}

// ---- Time and sales ----

// Prints wait here until the next tape draw: at most one draw per animation frame, and at
// most TAPE_DRAWS_PER_SECOND of them, each inserting everything that arrived since the last one
// at once. Only the newest MAX_TAS_ROWS can still be seen, so no more are kept.
// Twenty a second keeps a fast tape moving smoothly; each draw costs the page a whole rendering
// update, however few prints it brings.
const TAPE_DRAWS_PER_SECOND = 20;
// Animation frame times may be whole milliseconds: the 1 ms of slack lets every third frame
// of a 60-Hz display draw (50 or 51 ms apart).
const TAPE_MIN_INTERVAL_MS = 1000 / TAPE_DRAWS_PER_SECOND - 1;
let pendingTrades = [];
let tapeFrameRequested = false;
let lastTapeDraw = -Infinity;

// The newest prints as they arrived, whether shown or filtered out, so that a change of the
// view options can redraw the tape.
let recentPrints = [];

const SIDE_CLASSES = { ask: 'tas-at-ask', bid: 'tas-at-bid', mid: 'tas-at-mid' };

// A print's row class under the view options: its colouring, and whether it is a block.
function printClass(print) {
  const colour = viewOptions.tape_coloring === 'side'
    ? SIDE_CLASSES[print.side] || 'tas-flat' : print.tick;
  return print.size >= viewOptions.block_size ? colour + ' tas-block' : colour;
}

function queuePrint(print) {
  if (print.size < viewOptions.min_print_size) return;
  pendingTrades.push({ cls: printClass(print), texts: print.texts });
  if (pendingTrades.length > 2 * MAX_TAS_ROWS) pendingTrades = pendingTrades.slice(-MAX_TAS_ROWS);
  if (!tapeFrameRequested) {
    tapeFrameRequested = true;
    requestAnimationFrame(onTapeFrame);
  }
}

// Each print's tick is taken against the print before it, in arrival order.
function queueTrade(t) {
  const price = t.price;
  let tick = 'tas-flat';
  if (lastTradePrice !== null && price !== lastTradePrice) {
    tick = price > lastTradePrice ? 'tas-up' : 'tas-down';
  }
  lastTradePrice = price;
  // Formatted now, so that a print that cannot be shown fails in its own listener call.
  const print = {
    tick: tick,
    side: t.side,
    size: Number(t.size),
    texts: [t.time == null ? '' : String(t.time), formatPrice(price), String(t.size),
      t.exchange ? String(t.exchange) : ''],
  };
  recentPrints.push(print);
  if (recentPrints.length > 2 * MAX_TAS_ROWS) recentPrints = recentPrints.slice(-MAX_TAS_ROWS);
  queuePrint(print);
}

// Draws the tape anew from the prints kept, under the current view options.
function redrawTape() {
  const prints = recentPrints.slice(-MAX_TAS_ROWS);
  tasBody.replaceChildren();
  pendingTrades = [];
  for (const print of prints) queuePrint(print);
}

function onTapeFrame(now) {
  if (now - lastTapeDraw < TAPE_MIN_INTERVAL_MS) {
    requestAnimationFrame(onTapeFrame);
    return;
  }
  tapeFrameRequested = false;
  lastTapeDraw = now;
  drawPendingTrades();
}

// Tape columns: time, price, size, exchange; price and size take the row's colour class.
function writeTradeRow(tr, cls, texts) {
  const cells = tr.cells;
  if (tr.className !== cls) {
    tr.className = cls;
    cells[1].className = cls;
    cells[2].className = cls;
  }
  for (let c = 0; c < 4; c++) setCellText(cells[c], texts[c]);
}

function newTradeRow(cls, texts) {
  const tr = document.createElement('tr');
  tr.className = cls;
  appendCell(tr, '', texts[0]);
  appendCell(tr, cls, texts[1]);
  appendCell(tr, cls, texts[2]);
  appendCell(tr, '', texts[3]);
  return tr;
}

// Puts the waiting prints on top of the tape, newest first, in one insertion. Rows that fall off
// the bottom are rewritten and moved to the top instead of being replaced by new ones.
function drawPendingTrades() {
  const trades = pendingTrades.length > MAX_TAS_ROWS
    ? pendingTrades.slice(-MAX_TAS_ROWS) : pendingTrades;
  pendingTrades = [];
  if (trades.length === 0) return;
  const spare = Math.max(0, tasBody.rows.length + trades.length - MAX_TAS_ROWS);
  const frag = document.createDocumentFragment();
  for (let i = trades.length - 1; i >= 0; i--) {
    const { cls, texts } = trades[i];
    const recycled = trades.length - 1 - i < spare ? tasBody.lastElementChild : null;
    if (recycled) {
      writeTradeRow(recycled, cls, texts);
      frag.appendChild(recycled);
    } else {
      frag.appendChild(newTradeRow(cls, texts));
    }
  }
  tasBody.insertBefore(frag, tasBody.firstChild);
  showLuldDistanceSoon();
  if (perf) perf.tapeDraws = (perf.tapeDraws || 0) + 1;
}

// Empties the tape, with the prints still waiting for it, and forgets the last price (the LULD
// distances clear with the next ladder draw).
function clearTape() {
  lastTradePrice = null;
  showLuldDistanceSoon();
  pendingTrades = [];
  recentPrints = [];
  tasBody.replaceChildren();
}

// ---- Feed state ----

// Dims the ladder and the tape while what they show is not current.
function markDataStale(stale) {
  bookTable.classList.toggle('stale', stale);
  tasTable.classList.toggle('stale', stale);
}

// A session runs, but its relay feed is down, quiet, or reconnecting after a loss.
function relayStale() {
  return connected && (relayState === 'down' || relayState === 'quiet' ||
                       (relayState === 'connecting' && relayLost));
}

function showFeedState() {
  const stale = relayStale();
  statusDot.classList.toggle('stale', stale);
  const reason = stale ? relayReason : '';
  feedError.textContent = reason;
  feedError.title = reason;
  feedError.hidden = !stale;
}

function showLuldDot(live) {
  luldDot.className = 'luld-dot ' + (live ? 'connected' : 'disconnected');
}

function onFeedStatus(p) {
  const state = String(p.state);
  if (p.feed === 'luld') {
    showLuldDot(state === 'live');
    if (state === 'down' || state === 'stopped') hideLuldBar();
    return;
  }
  if (p.feed !== 'l2') return;
  relayState = state;
  if (state === 'live' || state === 'stopped') {
    relayLost = false;
    relayReason = '';
  } else if (state === 'down' || state === 'quiet') {
    relayLost = true;
    relayReason = p.error == null ? state : String(p.error);
  }
  if (state !== 'live') markDataStale(true);
  showFeedState();
}

// ---- Connection ----

function showConnection(isConnected, symbol) {
  connected = isConnected;
  statusDot.className = isConnected ? 'connected' : 'disconnected';
  sessionSymbol = symbol || '';
  statusText.textContent = isConnected ? symbol || 'Connected' : 'Disconnected';
  if (replayMode) statusText.textContent = replayStatusText();
  connectBtn.textContent = isConnected ? 'Disconnect' : 'Connect';
  connectBtn.className = isConnected ? 'connected' : '';
  if (!isConnected) {
    // What is still on screen belongs to a session that has ended.
    markDataStale(true);
    showLuldDot(false);
  }
  showFeedState();
}

async function connect() {
  const symbol = symbolInput.value.trim().toUpperCase();
  if (!symbol) return;
  symbolInput.value = symbol;
  statusText.textContent = 'Connecting\u2026';
  connectBtn.disabled = true;
  clearTape();
  resetStats();
  resetSizeFlashes();
  try {
    await invoke('connect', { symbol: symbol, depth: parseInt(depthSlider.value, 10) });
    // The button stays disabled until "connection-status" arrives.
  } catch (err) {
    statusText.textContent = 'Error: ' + errorText(err);
    connectBtn.disabled = false;
  }
}

async function disconnect() {
  connectBtn.disabled = true;
  try {
    await invoke('disconnect', {});
  } catch (err) {
    statusText.textContent = 'Error: ' + errorText(err);
  }
  connectBtn.disabled = false;
}

function renderCompanyInfo(info) {
  let text = info.long_name || '';
  if (info.industry || info.category) {
    text += ' | ' + (info.industry || '') + ' / ' + (info.category || '');
  }
  companyInfo.textContent = text;
}

// ---- Settings dialog ----

function settingsIsOpen() {
  return !settingsOverlay.classList.contains('hidden');
}

// Everything outside the dialog is inert while it is open: it cannot be focused or clicked.
function setBackgroundInert(inert) {
  for (const el of document.body.children) {
    if (el === settingsOverlay || el.tagName === 'SCRIPT') continue;
    el.inert = inert;
    if (inert) el.setAttribute('aria-hidden', 'true');
    else el.removeAttribute('aria-hidden');
  }
}

// The dialog's controls that take the focus, in tab order.
function dialogFocusables() {
  return Array.from(settingsOverlay.querySelectorAll('input, select, button'))
    .filter((el) => !el.disabled && el.offsetParent !== null);
}

// Tab and Shift+Tab cycle through the dialog's controls and never leave it.
function trapTab(e) {
  const items = dialogFocusables();
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (at < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (e.shiftKey && at === 0) next = items[items.length - 1];
  else if (!e.shiftKey && at === items.length - 1) next = items[0];
  if (next) {
    e.preventDefault();
    next.focus();
  }
}

async function openSettings() {
  if (settingsOpening) return;
  settingsOpening = true;
  try {
    const s = await invoke('get_settings', {});
    settingsRemote.value = (s && s.remote) || '';
    settingsLuld.value = (s && s.luld_ws_url) || '';
    settingsApikey.value = (s && s.api_key) || '';
  } catch (err) {
    console.error('get_settings failed:', err);
  }
  settingsOpening = false;
  settingsOverlay.classList.remove('hidden');
  setBackgroundInert(true);
  settingsApikey.focus();
}

function closeSettings() {
  settingsOverlay.classList.add('hidden');
  setBackgroundInert(false);
  // Do not leave the focus inside the hidden dialog: the depth keys are ignored there.
  if (settingsOverlay.contains(document.activeElement)) document.activeElement.blur();
}

async function saveSettings() {
  settingsSave.disabled = true;
  try {
    await invoke('save_settings', {
      remote: settingsRemote.value.trim(),
      apiKey: settingsApikey.value,
      luldWsUrl: settingsLuld.value.trim(),
    });
    closeSettings();
  } catch (err) {
    alert('Failed to save settings: ' + errorText(err));
  }
  settingsSave.disabled = false;
}

function toggleApiKeyVisibility() {
  const show = settingsApikey.type === 'password';
  settingsApikey.type = show ? 'text' : 'password';
  apikeyToggle.title = show ? 'Hide key' : 'Show key';
}

// ---- Keyboard shortcuts list ----

function helpIsOpen() {
  return !helpOverlay.classList.contains('hidden');
}

function openHelp() {
  helpOverlay.classList.remove('hidden');
  helpClose.focus();
}

function closeHelp() {
  helpOverlay.classList.add('hidden');
  if (helpOverlay.contains(document.activeElement)) document.activeElement.blur();
}

// ---- Keyboard ----

function isCtrlW(e) {
  return e.ctrlKey && (e.key === 'w' || e.key === 'W');
}

// Ctrl+W and Ctrl+Q close the window.
function isCloseKey(e) {
  return isCtrlW(e) || (e.ctrlKey && (e.key === 'q' || e.key === 'Q'));
}

function hasCommandModifier(e) {
  return e.ctrlKey || e.altKey || e.metaKey;
}

function focusSymbolField() {
  symbolInput.focus();
  symbolInput.select();
}

const NON_TEXT_INPUTS = ['checkbox', 'radio', 'range', 'button', 'submit', 'reset'];

// A field that takes typed text (check boxes, the slider and buttons do not).
function isTextField(el) {
  if (el instanceof HTMLInputElement) return !NON_TEXT_INPUTS.includes(el.type);
  return el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement ||
    Boolean(el && el.isContentEditable);
}

// A letter typed while no text field and no dialog has the focus starts a new symbol.
function startsSymbolEntry(e) {
  if (hasCommandModifier(e) || !/^[A-Za-z]$/.test(e.key)) return false;
  if (settingsIsOpen() || helpIsOpen()) return false;
  return !isTextField(document.activeElement);
}

// Ctrl with =/+ zooms in, with - out, with 0 back to normal; null for other keys.
function zoomDirection(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return null;
  if (e.key === '=' || e.key === '+') return 'in';
  if (e.key === '-' || e.key === '_') return 'out';
  if (e.key === '0') return 'reset';
  return null;
}

function onDocumentKeyDown(e) {
  if (e.key === 'Tab' && settingsIsOpen()) {
    trapTab(e);
    return;
  }
  const zoom = zoomDirection(e);
  if (zoom !== null) {
    e.preventDefault();
    fireAndForget('zoom', { direction: zoom });
    return;
  }
  if (e.key === 'F1') {
    e.preventDefault();
    if (helpIsOpen()) closeHelp();
    else openHelp();
    return;
  }
  if (helpIsOpen()) {
    if (e.key === 'Escape') closeHelp();
    if (isCloseKey(e)) {
      e.preventDefault();
      fireAndForget('close_window', {});
    }
    return;
  }
  if (e.ctrlKey && e.key === ',') {
    e.preventDefault();
    openSettings();
    return;
  }
  if (e.key === 'Escape') {
    if (settingsIsOpen()) closeSettings();
    else openSettings();
    return;
  }
  if (e.ctrlKey && (e.key === 'l' || e.key === 'L') && !settingsIsOpen()) {
    e.preventDefault();
    focusSymbolField();
    return;
  }
  if (document.activeElement === symbolInput) return;
  if (startsSymbolEntry(e)) {
    e.preventDefault();
    symbolInput.value = e.key;
    symbolInput.focus();
    symbolInput.setSelectionRange(1, 1);
    return;
  }

  const focused = document.activeElement;
  const inSettingsField = (focused instanceof HTMLInputElement || focused instanceof HTMLSelectElement) &&
    settingsOverlay.contains(focused);
  // With Ctrl (or Alt, Meta) these keys are not the depth (Ctrl with them zooms, above).
  if (!inSettingsField && !hasCommandModifier(e)) {
    if (e.key === '+' || e.key === '=') {
      stepDepth(1);
      return;
    }
    if (e.key === '-') {
      stepDepth(-1);
      return;
    }
  }
  if (isCloseKey(e)) {
    e.preventDefault();
    fireAndForget('close_window', {});
  }
}

function onSymbolKeyDown(e) {
  if (e.key === 'Enter') {
    e.preventDefault();
    connect();
  } else if (isCloseKey(e)) {
    e.preventDefault();
    fireAndForget('close_window', {});
  }
}

// ---- Wiring ----

function wireControls() {
  connectBtn.addEventListener('click', () => (connected ? disconnect() : connect()));
  symbolInput.addEventListener('keydown', onSymbolKeyDown);
  document.addEventListener('keydown', onDocumentKeyDown);

  depthSlider.addEventListener('input', () => applyDepth(parseInt(depthSlider.value, 10)));

  statsCheckbox.addEventListener('change', () => {
    const visible = statsCheckbox.checked;
    setStatsBarsVisible(visible);
    fireAndForget('set_stats_visible', { visible: visible });
  });
  aotCheckbox.addEventListener('change', () => {
    fireAndForget('set_always_on_top', { enabled: aotCheckbox.checked });
  });
  vapCheckbox.addEventListener('change', () => {
    setVapColumns(vapCheckbox.checked);
    saveViewOptions({ vap_visible: vapCheckbox.checked });
  });
  for (const control of [viewTapeColoring, viewBlockSize, viewMinSize, viewLuldWarn, viewLuldAlert]) {
    control.addEventListener('change', () => {
      saveViewOptions({
        tape_coloring: viewTapeColoring.value,
        block_size: viewBlockSize.value,
        min_print_size: viewMinSize.value,
        luld_warn_pct: viewLuldWarn.value,
        luld_alert_pct: viewLuldAlert.value,
      });
    });
  }
  luldCheckbox.addEventListener('change', () => {
    const enabled = luldCheckbox.checked;
    fireAndForget('set_luld_enabled', { enabled: enabled });
    if (!enabled) hideLuldBar();
  });

  settingsBtn.addEventListener('click', () => openSettings());
  settingsCancel.addEventListener('click', () => closeSettings());
  settingsSave.addEventListener('click', () => saveSettings());
  apikeyToggle.addEventListener('click', toggleApiKeyVisibility);
  settingsOverlay.addEventListener('click', (e) => {
    if (e.target === settingsOverlay) closeSettings();
  });
  helpBtn.addEventListener('click', () => openHelp());
  helpClose.addEventListener('click', () => closeHelp());
  helpOverlay.addEventListener('click', (e) => {
    if (e.target === helpOverlay) closeHelp();
  });
}

// ---- Replay ----

// "HH:MM:SS" of a recorded ISO-8601 wall clock ("--" when there is none).
function wallTime(iso) {
  const match = /T(\d\d:\d\d:\d\d)/.exec(String(iso || ''));
  return match ? match[1] : '--';
}

// A span of milliseconds as "m:ss".
function spanText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

// "REPLAY" and the symbol shown.
function replayStatusText() {
  return 'REPLAY' + (sessionSymbol ? ' ' + sessionSymbol : '');
}

function onReplayStatus(p) {
  replayMode = true;
  replayBar.hidden = false;
  connectBtn.disabled = true;
  const state = String(p.state);
  if (state === 'failed') {
    replayMessage.textContent = String(p.error || 'Replay refused');
    statusText.textContent = 'REPLAY: ' + replayMessage.textContent;
    replayPlay.disabled = true;
    replaySpeed.disabled = true;
    replaySlider.disabled = true;
    return;
  }
  if (p.position_ms < replayPositionMs) {
    // Seeking back replays from the start: what is on screen is redrawn from there.
    clearTape();
    resetStats();
  }
  replayPositionMs = p.position_ms;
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
    state === 'finished' ? 'Replay finished' : state === 'seeking' ? 'Seeking\u2026' : '';
  statusText.textContent = replayStatusText();
}

function wireReplay() {
  replayPlay.addEventListener('click', () => {
    fireAndForget('replay_control', { action: replayPlaying ? 'pause' : 'play' });
  });
  replaySpeed.addEventListener('change', () => {
    fireAndForget('replay_control', { action: 'speed', speed: replaySpeed.value });
  });
  replaySlider.addEventListener('input', () => {
    replaySeeking = true;
  });
  replaySlider.addEventListener('change', () => {
    replaySeeking = false;
    fireAndForget('replay_control', { action: 'seek', positionMs: parseInt(replaySlider.value, 10) });
  });
}

// The red REC marker while the run is recorded; why it stopped or never started otherwise.
function showRecording(p) {
  recMarker.hidden = p.recording !== true;
  const notice = typeof p.error === 'string' ? p.error : '';
  recordingNotice.textContent = notice;
  recordingNotice.title = notice;
  recordingNotice.hidden = notice === '';
}

function wireEvents() {
  listen('depth-update', onDepthUpdate);
  listen('trade-update', queueTrade);
  listen('connection-status', (p) => {
    showConnection(p.connected === true, p.symbol);
    connectBtn.disabled = false;
  });
  listen('company-info', renderCompanyInfo);
  listen('luld-connection-status', (p) => {
    const isConnected = p.connected === true;
    showLuldDot(isConnected);
    if (!isConnected) hideLuldBar();
  });
  listen('feed-status', onFeedStatus);
  listen('recording-status', showRecording);
  listen('replay-status', onReplayStatus);
  listen('luld-update', showLuldBand);
}

async function init() {
  performance.mark('depthdeck-init');
  wireControls();
  wireReplay();
  wireEvents();
  try {
    const state = await invoke('get_state', {});
    if (state.symbol) symbolInput.value = state.symbol;
    // The slider holds the depth to its range; the label shows what the slider holds.
    depthSlider.value = String(state.depth);
    depthValue.textContent = depthSlider.value;
    if (state.connected === true) showConnection(true, state.symbol);
    if (state.company_info) renderCompanyInfo(state.company_info);
    statsCheckbox.checked = state.stats_visible !== false;
    setStatsBarsVisible(statsCheckbox.checked);
    aotCheckbox.checked = state.always_on_top === true;
    luldCheckbox.checked = state.luld_enabled === true;
  } catch (err) {
    console.error('init failed:', err);
  }
  await restoreView();
  if (!connected) focusSymbolField();
}

// What the window remembers beyond get_state: the last symbol (filled in, not connected), the
// LULD switch and the view options.
async function restoreView() {
  try {
    const view = await invoke('get_view', {});
    if (!symbolInput.value && view.last_symbol) symbolInput.value = view.last_symbol;
    luldCheckbox.checked = view.luld_enabled === true;
    applyViewOptions(usableViewOptions(view.options));
  } catch (err) {
    console.error('get_view failed:', err);
  }
}

// Shows `options` in the View section and draws the ladder, the tape and the LULD bar with them.
function applyViewOptions(options) {
  const tapeChanged = options.tape_coloring !== viewOptions.tape_coloring ||
    options.block_size !== viewOptions.block_size ||
    options.min_print_size !== viewOptions.min_print_size;
  viewOptions = options;
  viewTapeColoring.value = options.tape_coloring;
  viewBlockSize.value = String(options.block_size);
  viewMinSize.value = String(options.min_print_size);
  viewLuldWarn.value = String(options.luld_warn_pct);
  viewLuldAlert.value = String(options.luld_alert_pct);
  setVapColumns(options.vap_visible);
  if (tapeChanged) redrawTape();
  showLuldDistance();
}

// Applies a change of some view options at once and stores all of them in the view file.
function saveViewOptions(change) {
  applyViewOptions(usableViewOptions(Object.assign({}, viewOptions, change)));
  fireAndForget('set_view', { options: Object.assign({}, viewOptions) });
}

init();
