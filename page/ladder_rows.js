// The ladder's rows as plain records, made from a depth update's levels: row class, cell texts and
// the classes of the cells that follow the data (size flashes, depth bars, volume at price).
// Pure: no DOM; ladder.js writes the records into the table.

import { formatPrice, formatVolume, wholeOrAbbreviated } from './format.js';
import { ASK, BID, flashAt } from './size_flashes.js';

export const NUM_PRICE_COLORS = 6;
const PRICE_COLOR_CLASSES = Array.from({ length: NUM_PRICE_COLORS }, (_, i) => 'price-color-' + i);
const NO_EXCHANGES = [];
export const NO_VOLUMES = [];

// The ladder's columns: bid size, bid exchange, bid price, separator, ask price, ask exchange,
// ask size; with the volume-at-price switch on, the volume traded at each level's price on
// either side of them. Each column's cells keep its class; the size and volume cells add the
// size flashes and the bars.
export const LADDER_CELL_CLASSES = ['bid-size', '', 'bid-price', '', 'ask-price', '', 'ask-size'];
export const VAP_LADDER_CELL_CLASSES = ['bid-vap', ...LADDER_CELL_CLASSES, 'ask-vap'];
const LADDER_SEPARATOR = '\u2502';

function largestOf(values, pick) {
  let largest = 0;
  for (const v of values) {
    const n = pick(v);
    if (n > largest) largest = n;
  }
  return largest;
}

export const totalOf = (level) => (level && level.total_size > 0 ? level.total_size : 0);
const volumeOf = (v) => (v > 0 ? v : 0);

// A bar's length in steps of 5 %: `part` of `whole` as a step 0 to 20 (the class "bar-0" to
// "bar-20"), or NO_BAR.
const BAR_STEPS = 20;
const NO_BAR = BAR_STEPS + 1;
const BAR_CLASSES = Array.from({ length: BAR_STEPS + 1 }, (_, i) => ' depth-bar bar-' + i);

export function barStep(part, whole) {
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

// A level's total in a folded row: whole up to six digits, else abbreviated ("12.3M").
const FOLDED_DIGITS = 6;
export function foldedSize(total) {
  return wholeOrAbbreviated(total, FOLDED_DIGITS);
}

// A level folded into one row: its total as the only pair, under the venue count ("3 venues",
// or the one venue's name). Used where the exchange columns have no room, so that a level never
// reads as a stack of sizes without their venues.
function foldLevel(level) {
  if (!level) return level;
  const exchanges = level.exchanges || NO_EXCHANGES;
  if (exchanges.length === 0) return level;
  const venue = exchanges.length === 1 ? exchanges[0][0] : exchanges.length + ' venues';
  return { price: level.price, total_size: level.total_size,
    exchanges: [[venue, foldedSize(totalOf(level))]] };
}

// One record per drawn row: its class, its cell texts, and the classes of the cells that change
// with the data (the sizes and the volumes at price); every other cell keeps its column's class.
// `vap` holds the volumes at price of each side ({bid, ask}) while those columns are shown, and is
// null (or left out) while they are not. With `folded`, each level takes one row showing its
// total. Size flashes are those noted in size_flashes.js.
export function ladderRows(bids, asks, vap, folded = false) {
  if (folded) {
    bids = bids.map(foldLevel);
    asks = asks.map(foldLevel);
  }
  const out = [];
  const withVap = vap != null;
  const levels = Math.max(bids.length, asks.length);
  const largest = Math.max(largestOf(bids, totalOf), largestOf(asks, totalOf));
  const bidVap = (withVap && vap.bid) || NO_VOLUMES;
  const askVap = (withVap && vap.ask) || NO_VOLUMES;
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
      if (withVap) {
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
