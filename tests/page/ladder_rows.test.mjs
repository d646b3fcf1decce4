// The ladder's rows from a depth update's levels (page/ladder_rows.js), with the size flashes
// noted between updates (page/size_flashes.js).
import test from 'node:test';
import assert from 'node:assert/strict';

import { barStep, foldedSize, ladderRows } from '../../page/ladder_rows.js';
import {
  ASK, BID, SIZE_FLASH_MS, drawingAt, noteSizeChanges, priceKey, resetSizeFlashes,
} from '../../page/size_flashes.js';

const level = (price, ...exchanges) => ({
  price, total_size: exchanges.reduce((sum, [, size]) => sum + size, 0), exchanges,
});

function freshLadder() {
  resetSizeFlashes();
  drawingAt(0);
}

test('a level takes as many rows as its longer side; prices only in its first row', () => {
  freshLadder();
  const rows = ladderRows([level(10, ['NSDQ', 100], ['ARCA', 200], ['', 50])],
    [level(10.01, ['IEX', 300])]);
  assert.deepEqual(rows.map((r) => r.texts), [
    ['100', 'NSDQ', '10.00', '\u2502', '10.01', 'IEX', '300'],
    ['200', 'ARCA', '', '\u2502', '', '', ''],
    ['50', 'L1', '', '\u2502', '', '', ''],
  ]);
  assert.deepEqual(rows.map((r) => r.cls), ['price-color-0', 'price-color-0', 'price-color-0']);
});

test('levels cycle through six row colours', () => {
  freshLadder();
  const bids = Array.from({ length: 8 }, (_, i) => level(10 - i / 100, ['NSDQ', 100]));
  assert.deepEqual(ladderRows(bids, []).map((r) => r.cls), [0, 1, 2, 3, 4, 5, 0, 1]
    .map((i) => 'price-color-' + i));
});

test('a level without exchanges still takes one row; an empty ladder has none', () => {
  freshLadder();
  assert.deepEqual(ladderRows([{ price: 0.5, total_size: 0 }], []).map((r) => r.texts),
    [['', '', '0.5000', '\u2502', '', '', '']]);
  assert.deepEqual(ladderRows([], []), []);
});

test('depth bars: each level\'s first size cell, against the largest level of both sides', () => {
  freshLadder();
  const rows = ladderRows([level(10, ['NSDQ', 400], ['ARCA', 100])], [level(10.01, ['IEX', 250])]);
  assert.equal(rows[0].bidSize, 'bid-size depth-bar bar-20');
  assert.equal(rows[0].askSize, 'ask-size depth-bar bar-10');
  assert.equal(rows[1].bidSize, 'bid-size');
  assert.equal(barStep(1, 0), 21);
  assert.equal(barStep(5, 4), 20);
});

test('sizes flash when a level grows, shrinks or appears, until the flash is over', () => {
  freshLadder();
  noteSizeChanges(BID, [level(10, ['NSDQ', 100]), level(9.99, ['NSDQ', 100])], 0);
  noteSizeChanges(ASK, [level(10.01, ['IEX', 100])], 0);
  const t = 1000;
  noteSizeChanges(BID, [level(10, ['NSDQ', 150]), level(9.99, ['NSDQ', 50]),
    level(9.98, ['NSDQ', 10])], t);
  noteSizeChanges(ASK, [level(10.01, ['IEX', 100])], t);
  const bids = [level(10, ['NSDQ', 150]), level(9.99, ['NSDQ', 50]), level(9.98, ['NSDQ', 10])];
  const asks = [level(10.01, ['IEX', 100])];
  drawingAt(t);
  const flashes = (rows) => rows.map((r) => [r.bidSize.split(' ')[1] || '', r.askSize.split(' ')[1] || '']);
  assert.deepEqual(flashes(ladderRows(bids, asks)),
    [['size-up', 'depth-bar'], ['size-down', ''], ['size-up', '']]);
  drawingAt(t + SIZE_FLASH_MS);
  assert.deepEqual(flashes(ladderRows(bids, asks)), [['depth-bar', 'depth-bar'], ['depth-bar', ''], ['depth-bar', '']]);
});

test('the first update after a reset flashes nothing', () => {
  freshLadder();
  noteSizeChanges(BID, [level(10, ['NSDQ', 100])], 0);
  drawingAt(0);
  assert.equal(ladderRows([level(10, ['NSDQ', 100])], [])[0].bidSize, 'bid-size depth-bar bar-20');
});

test('with volume at price a column at each end holds the level\'s traded volume', () => {
  freshLadder();
  const rows = ladderRows([level(10, ['NSDQ', 100], ['ARCA', 100])], [level(10.01, ['IEX', 100])],
    { bid: [1234567], ask: [0] });
  assert.deepEqual(rows.map((r) => r.texts), [
    ['1.2M', '100', 'NSDQ', '10.00', '\u2502', '10.01', 'IEX', '100', ''],
    ['', '100', 'ARCA', '', '\u2502', '', '', '', ''],
  ]);
  assert.equal(rows[0].bidVap, 'bid-vap depth-bar bar-20');
  assert.equal(rows[0].askVap, 'ask-vap');
});

test('folded, each level takes one row with its total under its venue count', () => {
  freshLadder();
  const rows = ladderRows(
    [level(10, ['NSDQ', 100], ['ARCA', 200], ['', 50]), level(9.99, ['', 1234567]),
      { price: 9.98, total_size: 0 }],
    [level(10.01, ['IEX', 300])], { bid: [900], ask: [] }, true);
  assert.deepEqual(rows.map((r) => r.texts), [
    ['900', '350', '3 venues', '10.00', '│', '10.01', 'IEX', '300', ''],
    ['', '1.2M', 'L1', '9.99', '│', '', '', '', ''],
    ['', '', '', '9.98', '│', '', '', '', ''],
  ]);
  assert.deepEqual(rows.map((r) => r.cls), ['price-color-0', 'price-color-1', 'price-color-2']);
  assert.equal(rows[1].bidSize, 'bid-size depth-bar bar-20');
});

test('a folded total is whole up to six digits, else abbreviated', () => {
  const cases = [[0, '0'], [950, '950'], [22000, '22000'], [999999, '999999'],
    [1000000, '1.0M'], [23249999, '23.2M'], [1234567890, '1.2B']];
  for (const [total, text] of cases) assert.equal(foldedSize(total), text, String(total));
});

test('price keys match prices to a ten-thousandth', () => {
  assert.equal(priceKey(10.01), priceKey(10.010000000001));
  assert.notEqual(priceKey(0.5123), priceKey(0.5124));
  assert.equal(priceKey(0.1 + 0.2), priceKey(0.3));
});
