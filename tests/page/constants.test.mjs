// The facts the page takes from get_state's `constants` (page/constants.js).
import test from 'node:test';
import assert from 'node:assert/strict';

import { FALLBACK_CONSTANTS, sharedConstants } from '../../page/constants.js';

const cases = [
  ['no reply', null, FALLBACK_CONSTANTS],
  ['a reply without constants', { depth: 15 }, FALLBACK_CONSTANTS],
  ['constants sent', { constants: { depth_min: 5, depth_max: 80, depth_default: 20, tape_rows: 300 } },
    { depth_min: 5, depth_max: 80, depth_default: 20, tape_rows: 300 }],
  ['unusable values fall back one by one',
    { constants: { depth_min: 12, depth_max: 'many', depth_default: 1.5, tape_rows: -1 } },
    { depth_min: 12, depth_max: 50, depth_default: 15, tape_rows: 200 }],
  ['a range that does not hold its default is not used',
    { constants: { depth_min: 30, depth_max: 20, depth_default: 25, tape_rows: 100 } },
    { depth_min: 10, depth_max: 50, depth_default: 15, tape_rows: 100 }],
];

for (const [name, reply, expected] of cases) {
  test(name, () => assert.deepEqual({ ...sharedConstants(reply) }, { ...expected }));
}

test('the fallback is today\'s range, default and tape length', () => {
  assert.deepEqual({ ...FALLBACK_CONSTANTS },
    { depth_min: 10, depth_max: 50, depth_default: 15, tape_rows: 200 });
});
