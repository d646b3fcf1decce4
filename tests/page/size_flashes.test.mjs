// Which size changes flash (page/size_flashes.js): the rule of the View options, and the flashes
// it leaves on a ladder's levels from one update to the next.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  ASK, BID, drawingAt, flashAt, flashWorthy, noteSizeChanges, resetSizeFlashes, setFlashRule,
} from '../../page/size_flashes.js';

const LARGE = { mode: 'large', minShares: 0, minPct: 20 };
const LARGE_OR_SHARES = { mode: 'large', minShares: 5000, minPct: 20 };

const cases = [
  // [name, size before, size after, rule, flashes]
  ['no change never flashes', 400, 400, { mode: 'all', minShares: 0, minPct: 0 }, false],
  ['every change under all', 400, 401, { mode: 'all', minShares: 0, minPct: 0 }, true],
  ['nothing under off', 100, 10000, { mode: 'off', minShares: 0, minPct: 20 }, false],
  ['a 10 % growth is too small', 1000, 1100, LARGE, false],
  ['a 20 % growth is enough', 1000, 1200, LARGE, true],
  ['a 19.9 % shrink is too small', 1000, 801, LARGE, false],
  ['a 20 % shrink is enough', 1000, 800, LARGE, true],
  ['a new level changed by all of its size', 0, 100, LARGE, true],
  ['a level that empties', 300, 0, LARGE, true],
  ['a small share of a big level, but many shares', 100000, 105000, LARGE_OR_SHARES, true],
  ['a few shares more on a big level', 100000, 104999, LARGE_OR_SHARES, false],
];

for (const [name, was, now, rule, expected] of cases) {
  test(name, () => assert.equal(flashWorthy(was, now, rule), expected));
}

const level = (price, size) => ({ price: price, total_size: size });

test('a small change keeps no flash, a large one flashes by its direction', () => {
  resetSizeFlashes();
  setFlashRule(LARGE);
  noteSizeChanges(BID, [level(10.5, 1000), level(10.49, 1000)], 0);
  noteSizeChanges(ASK, [level(10.52, 1000)], 0);
  noteSizeChanges(BID, [level(10.5, 1050), level(10.49, 700)], 100);
  noteSizeChanges(ASK, [level(10.52, 2000)], 100);
  drawingAt(150);
  assert.deepEqual([flashAt(BID, 0), flashAt(BID, 1), flashAt(ASK, 0)], [0, 2, 1]);
  // A later small change leaves a going flash as it is; it ends 600 ms after its start.
  noteSizeChanges(BID, [level(10.5, 1050), level(10.49, 710)], 200);
  drawingAt(650);
  assert.equal(flashAt(BID, 1), 2);
  drawingAt(701);
  assert.equal(flashAt(BID, 1), 0);
});
