// The time-and-sales tape (#tas-table): prints wait in a queue and are drawn in batches, at most
// one draw per animation frame and TAPE_DRAWS_PER_SECOND a second, newest on top, the newest
// `maxRows` kept. Owns the last trade price (the tick of the next print is taken against it).

import { EVENTS } from './contract.js';
import { listen, perf } from './bridge.js';
import { FALLBACK_CONSTANTS } from './constants.js';
import { $, appendCell, setCellText } from './dom.js';
import { printClass, printOf, tapeOptionsChanged, tickClass } from './tape_rows.js';
import { VIEW_DEFAULTS } from './view_options.js';

const tasTable = $('tas-table');
const tasBody = $('tas-body');

// The rows the tape holds; the backend says how many in get_state.
let maxRows = FALLBACK_CONSTANTS.tape_rows;
// The view options the tape is drawn with.
let options = VIEW_DEFAULTS;
// The price of the last print, or null (none since the tape was emptied).
export let lastTradePrice = null;
// Called after each draw and each clearing of the tape (the LULD distances follow the price).
let onPriceMoved = () => {};

// Prints wait here until the next tape draw: at most one draw per animation frame, and at
// most TAPE_DRAWS_PER_SECOND of them, each inserting everything that arrived since the last one
// at once. Only the newest maxRows can still be seen, so no more are kept.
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

function queuePrint(print) {
  if (print.size < options.min_print_size) return;
  pendingTrades.push({ cls: printClass(print, options), texts: print.texts });
  if (pendingTrades.length > 2 * maxRows) pendingTrades = pendingTrades.slice(-maxRows);
  if (!tapeFrameRequested) {
    tapeFrameRequested = true;
    requestAnimationFrame(onTapeFrame);
  }
}

// Each print's tick is taken against the print before it, in arrival order.
function queueTrade(t) {
  const price = t.price;
  const tick = tickClass(price, lastTradePrice);
  lastTradePrice = price;
  // Formatted now, so that a print that cannot be shown fails in its own listener call.
  const print = printOf(t, tick);
  recentPrints.push(print);
  if (recentPrints.length > 2 * maxRows) recentPrints = recentPrints.slice(-maxRows);
  queuePrint(print);
}

// Draws the tape anew from the prints kept, under the current view options.
function redrawTape() {
  const prints = recentPrints.slice(-maxRows);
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
  const trades = pendingTrades.length > maxRows
    ? pendingTrades.slice(-maxRows) : pendingTrades;
  pendingTrades = [];
  if (trades.length === 0) return;
  const spare = Math.max(0, tasBody.rows.length + trades.length - maxRows);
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
  onPriceMoved();
  if (perf) perf.tapeDraws = (perf.tapeDraws || 0) + 1;
}

// Empties the tape, with the prints still waiting for it, and forgets the last price (the LULD
// distances clear with the next ladder draw).
export function clearTape() {
  lastTradePrice = null;
  onPriceMoved();
  pendingTrades = [];
  recentPrints = [];
  tasBody.replaceChildren();
}

// Draws the tape with `next` view options, anew when they change what it shows.
export function useTapeOptions(next) {
  const changed = tapeOptionsChanged(options, next);
  options = next;
  if (changed) redrawTape();
}

// The number of rows the tape keeps, as the backend gives it.
export function setTapeRows(rows) {
  maxRows = rows;
}

// Dims the tape while what it shows is not current.
export function setTapeStale(stale) {
  tasTable.classList.toggle('stale', stale);
}

// `handler` runs after each draw and each clearing of the tape.
export function whenPriceMoves(handler) {
  onPriceMoved = handler;
}

export function wireTape() {
  listen(EVENTS.TRADE_UPDATE, queueTrade);
}
