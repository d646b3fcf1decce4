// Number and time formatting of the page (page/format.js).
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  abbreviate, formatPrice, formatVolume, signed, signedPercent, spanText, wallTime,
  wholeOrAbbreviated,
} from '../../page/format.js';

const cases = [
  ['price of at least 1: two decimals', () => formatPrice(12.3), '12.30'],
  ['price of exactly 1', () => formatPrice(1), '1.00'],
  ['price under 1: four decimals', () => formatPrice(0.5123), '0.5123'],
  ['volume in millions', () => formatVolume(1234567), '1.2M'],
  ['volume in thousands, rounded', () => formatVolume(45600), '46K'],
  ['volume under a thousand', () => formatVolume(999), '999'],
  ['signed zero', () => signed(0, 2), '+0.00'],
  ['signed negative', () => signed(-0.3, 1), '-0.3'],
  ['percent above', () => signedPercent(4.94), '+4.9%'],
  ['percent below uses the minus sign', () => signedPercent(-4.7), '\u22124.7%'],
  ['wall clock of an ISO time', () => wallTime('2026-03-02T14:30:00.001523Z'), '14:30:00'],
  ['no wall clock', () => wallTime(null), '--'],
  ['abbreviated: under a thousand as it is', () => abbreviate(950), '950'],
  ['abbreviated: zero', () => abbreviate(0), '0'],
  ['abbreviated: thousands with one decimal', () => abbreviate(23200), '23.2K'],
  ['abbreviated: a fraction that rounds to a thousand', () => abbreviate(999.6), '1.0K'],
  ['abbreviated: just under a million stays in thousands', () => abbreviate(999949), '999.9K'],
  ['abbreviated: rounding up to a million moves the unit', () => abbreviate(999960), '1.0M'],
  ['abbreviated: millions', () => abbreviate(1234567), '1.2M'],
  ['abbreviated: billions', () => abbreviate(3400000000), '3.4B'],
  ['abbreviated: negative', () => abbreviate(-23200), '-23.2K'],
  ['whole while the digits fit', () => wholeOrAbbreviated(99999, 5), '99999'],
  ['abbreviated past the digits', () => wholeOrAbbreviated(100000, 5), '100.0K'],
  ['span in m:ss', () => spanText(754999), '12:34'],
  ['negative span is zero', () => spanText(-5), '0:00'],
];

for (const [name, run, expected] of cases) {
  test(name, () => assert.equal(run(), expected));
}
