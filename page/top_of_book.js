// The top-of-book block: best bid and ask, the spread between them, the shares on the levels
// shown each side and the bar of how they split.

import { $, setCellText, setText } from './dom.js';
import { formatPrice } from './format.js';
import { totalOf } from './ladder_rows.js';

const tobBid = $('tob-bid');
const tobSpread = $('tob-spread');
const tobAsk = $('tob-ask');
const tobBidSize = $('tob-bid-size');
const tobAskSize = $('tob-ask-size');
const tobImbalanceBid = $('tob-imbalance-bid');

export function showTopOfBook(p) {
  const spread = p.spread;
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
