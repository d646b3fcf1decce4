// The time-and-sales tape's row model: a print's tick against the print before, its cell texts,
// and its row class under the view options. Pure: no DOM; tape.js draws the rows.

import { formatPrice } from './format.js';

const SIDE_CLASSES = { ask: 'tas-at-ask', bid: 'tas-at-bid', mid: 'tas-at-mid' };

// "tas-flat" for the first print or one at the last price, else "tas-up" or "tas-down".
export function tickClass(price, lastPrice) {
  if (lastPrice !== null && price !== lastPrice) {
    return price > lastPrice ? 'tas-up' : 'tas-down';
  }
  return 'tas-flat';
}

// A "trade-update" as the tape keeps it: its tick, the side it traded at, its size and its four
// cell texts (time, price, size, exchange).
export function printOf(t, tick) {
  return {
    tick: tick,
    side: t.side,
    size: Number(t.size),
    texts: [t.time == null ? '' : String(t.time), formatPrice(t.price), String(t.size),
      t.exchange ? String(t.exchange) : ''],
  };
}

// A print's row class under the view options: its colouring, and whether it is a block.
export function printClass(print, options) {
  const colour = options.tape_coloring === 'side'
    ? SIDE_CLASSES[print.side] || 'tas-flat' : print.tick;
  return print.size >= options.block_size ? colour + ' tas-block' : colour;
}

// Whether the tape must be drawn anew when the view options change from `before` to `after`.
export function tapeOptionsChanged(before, after) {
  return after.tape_coloring !== before.tape_coloring ||
    after.block_size !== before.block_size ||
    after.min_print_size !== before.min_print_size;
}
