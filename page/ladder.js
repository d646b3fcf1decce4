// The depth ladder (#book-table): draws the rows of the last depth update in place, the size
// flashes and their end, the volume-at-price columns and their switch (VAP), and the dimming
// while the data is not current. The top-of-book totals are redrawn with every ladder draw.

import { perf } from './bridge.js';
import { $, appendCell, setCellText } from './dom.js';
import {
  LADDER_CELL_CLASSES, NO_VOLUMES, VAP_LADDER_CELL_CLASSES, ladderRows,
} from './ladder_rows.js';
import {
  ASK, BID, SIZE_FLASH_MS, anyFlash, drawingAt, endAllFlashes, noteSizeChanges, resetSizeFlashes,
} from './size_flashes.js';
import { showBookTotals } from './top_of_book.js';

const bookFixedTable = $('book-fixed-table');
const bookTable = $('book-table');
const bookBody = $('book-body');
const vapCheckbox = $('vap-checkbox');
const ladderHint = $('ladder-hint');
const chProbe = $('ladder-ch');
const bookSide = $('book-side');

// The last depth update's levels (the backend cut them to the requested depth) and volumes.
let lastBids = [];
let lastAsks = [];
let lastVap = { bid: NO_VOLUMES, ask: NO_VOLUMES };
let vapVisible = false;

// Where the ladder has no room for its exchange columns, each level is folded into one row with
// its total and the exchange columns give way (the class "ladder-folded" on the book side). The
// room is measured in the ladder's own characters: at a small zoom the engine draws text no
// smaller than its minimum size, so a width in CSS pixels alone would not tell.
let ladderFolded = false;

// The width the ladder needs with its exchange columns, in characters and pixels: the column
// widths of styles.css (size, exchange and price of 8, 7.5 and 7 characters, the separator 2,
// each but the separator with 8 px of padding; the volume columns 4.5).
function ladderFits(box) {
  const ch = chProbe.getBoundingClientRect().width / 10;
  const need = 47 * ch + 48 + (vapVisible ? 9 * ch + 16 : 0);
  return box.clientWidth >= need;
}

// Where the ladder's box holds fewer than ten rows (a small window or a large zoom), the footer
// says how to see the other levels. A row is 17 px high (15 px line and 2 px padding).
const ROW_PX = 17;
const ROWS_WANTED = 10;

function measureLadderRoom() {
  const box = bookTable.parentElement;
  ladderHint.hidden = box.clientHeight >= ROWS_WANTED * ROW_PX;
  const folded = !ladderFits(box);
  if (folded === ladderFolded) return;
  ladderFolded = folded;
  bookSide.classList.toggle('ladder-folded', folded);
  renderBook(lastBids, lastAsks);
}

// While depth updates come (ten a second), each drawing leaves out the flashes that are over. A
// timer ends them when the updates stop: it fires at the earliest SIZE_FLASH_MS after the last
// update, when every flash drawn so far is over, so that costs one more drawing of the ladder and
// none while updates flow. It is armed once, not at every update: when it fires too soon it waits
// out the rest.
let flashTimer = null;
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

// Makes `body` show `rows`, keeping the row elements it has and writing only the texts and
// classes that differ; rows are added or removed at the end. The result is the DOM a build
// from scratch would give. All of it runs in one task, so no half-written ladder is drawn.
export function drawLadder(body, rows) {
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

// Draws the ladder from a bid list and an ask list (the last update's or the first levels of
// them, as its sizes were noted).
function renderBook(bids, asks, now = performance.now()) {
  drawingAt(now);
  drawLadder(bookBody, ladderRows(bids, asks, vapVisible ? lastVap : null, ladderFolded));
  showBookTotals(bids, asks);
}

// Draws a "depth-update": notes the size changes, draws the ladder, and arms the end of the
// flashes.
export function showDepthUpdate(p, now) {
  lastBids = Array.isArray(p.bids) ? p.bids : [];
  lastAsks = Array.isArray(p.asks) ? p.asks : [];
  lastVap = {
    bid: Array.isArray(p.bid_vap) ? p.bid_vap : NO_VOLUMES,
    ask: Array.isArray(p.ask_vap) ? p.ask_vap : NO_VOLUMES,
  };
  noteSizeChanges(BID, lastBids, now);
  noteSizeChanges(ASK, lastAsks, now);
  renderBook(lastBids, lastAsks, now);
  armFlashEnd(now);
}

// Redraws the ladder at once with the first `depth` levels of the last update (the depth
// changed); levels coming into view have not grown.
export function showFirstLevels(depth) {
  resetSizeFlashes();
  renderBook(lastBids.slice(0, depth), lastAsks.slice(0, depth));
}

// The volume-at-price columns: a column at each end of the ladder and its header.
export function setVapColumns(visible) {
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
  ladderFolded = !ladderFits(bookTable.parentElement);
  bookSide.classList.toggle('ladder-folded', ladderFolded);
  bookBody.replaceChildren();
  renderBook(lastBids, lastAsks);
}

// Folds or unfolds the ladder and keeps the footer's hint in step whenever the ladder's box
// changes size (the window, the zoom, the tape's columns).
export function wireLadder() {
  new ResizeObserver(measureLadderRoom).observe(bookTable.parentElement);
}

// Calls `handler` with the VAP switch's state each time the user flips it.
export function onVapSwitch(handler) {
  vapCheckbox.addEventListener('change', () => handler(vapCheckbox.checked));
}

// Dims the ladder while what it shows is not current.
export function setLadderStale(stale) {
  bookTable.classList.toggle('stale', stale);
}

// Scrolls the ladder a page down (1) or up (-1), or back to the inside (0).
export function scrollLadder(direction) {
  const box = bookTable.parentElement;
  if (direction === 0) box.scrollTop = 0;
  else box.scrollTop += direction * Math.max(1, box.clientHeight - 30);
}
