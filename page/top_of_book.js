// The top-of-book block: best bid and ask with the shares at each, the spread between them, and
// on a band of its own below them the shares on all the levels shown each side ("15 lvls 23.2K",
// never under a column header, so that no one reads it as the best level's size) and the bar of
// how they split. Dimmed while the data is not current.

import { $, setCellText, setText } from './dom.js';
import { abbreviate, formatPrice, wholeOrAbbreviated } from './format.js';
import { totalOf } from './ladder_rows.js';

const tobBid = $('tob-bid');
const tobSpread = $('tob-spread');
const tobAsk = $('tob-ask');
const tobArea = $('tob-area');
const tobTotals = $('tob-totals');
const tobBidBestSize = $('tob-bid-best-size');
const tobAskBestSize = $('tob-ask-best-size');
const tobBidSize = $('tob-bid-size');
const tobAskSize = $('tob-ask-size');
const tobImbalanceBid = $('tob-imbalance-bid');

// A best level's size is written whole up to this many digits (its box holds seven characters).
const BEST_SIZE_DIGITS = 5;

// The size of a side's best level: its first level's total when that level is at the best price.
function bestSize(levels, best) {
  const first = levels && levels[0];
  if (best == null || !first || first.price !== best) return '';
  const size = totalOf(first);
  return wholeOrAbbreviated(size, BEST_SIZE_DIGITS);
}

export function showTopOfBook(p) {
  const spread = p.spread;
  setCellText(tobBidBestSize, bestSize(p.bids, p.best_bid));
  setCellText(tobAskBestSize, bestSize(p.asks, p.best_ask));
  setText(tobBid, p.best_bid == null ? '--' : formatPrice(p.best_bid));
  setText(tobAsk, p.best_ask == null ? '--' : formatPrice(p.best_ask));
  setText(tobSpread, spread == null ? '--' : spread.toFixed(4));
}

// The shares on the levels shown, each side, and the bar of how they split.
export function showBookTotals(bids, asks) {
  let bidTotal = 0;
  let askTotal = 0;
  for (const level of bids) bidTotal += totalOf(level);
  for (const level of asks) askTotal += totalOf(level);
  setCellText(tobBidSize, bids.length ? totalText(bids.length, bidTotal) : '');
  setCellText(tobAskSize, asks.length ? totalText(asks.length, askTotal) : '');
  setTotalTitle(tobBidSize, bids.length, bidTotal, 'bid');
  setTotalTitle(tobAskSize, asks.length, askTotal, 'offered');
  const sum = bidTotal + askTotal;
  // A scale rather than a width: the bar is repainted, nothing is laid out again.
  const share = sum > 0 ? Math.round((bidTotal / sum) * 1000) / 1000 : 0.5;
  if (tobImbalanceBid.bidShare !== share) {
    tobImbalanceBid.bidShare = share;
    tobImbalanceBid.style.transform = 'scaleX(' + share + ')';
  }
}

// "15 lvls 23.2K": how many levels the sum covers, and the sum.
function totalText(levels, total) {
  return levels + (levels === 1 ? ' lvl ' : ' lvls ') + abbreviate(total);
}

function setTotalTitle(el, levels, total, verb) {
  const title = levels
    ? total.toLocaleString('en-US') + ' shares ' + verb + ' on the ' + levels +
      (levels === 1 ? ' level' : ' levels') + ' shown, all together (not the best level\'s size)'
    : '';
  if (el.title !== title) el.title = title;
}

// Dims the block while what it shows is not current.
export function setTopOfBookStale(stale) {
  tobArea.classList.toggle('stale', stale);
  tobTotals.classList.toggle('stale', stale);
}
