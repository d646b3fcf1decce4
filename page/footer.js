// The footer: the spread and the count of depth updates.

import { $, setText } from './dom.js';
import { formatPrice } from './format.js';

const spreadDisplay = $('spread-display');
const updateCount = $('update-count');

export function showFooter(p) {
  const spread = p.spread;
  setText(updateCount, 'Updates: ' + p.update_count);
  setText(spreadDisplay, spread == null ? 'Spread: --' : 'Spread: $' + formatPrice(spread));
}
