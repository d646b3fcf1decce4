// The size flashes of the ladder: which levels' totals grew or shrank since the last depth
// update, and until when each flash shows. Pure bookkeeping, no DOM; the ladder asks it per level.

export const BID = 0;
export const ASK = 1;
export const SIZE_FLASH_MS = 600;

// Which size changes flash, from the view options: `mode` 'off' (none), 'all' (every change) or
// 'large' (a change of at least `minPct` % of the level's size before, or of at least
// `minShares` shares when that is above 0). A level that appears changed by all of its size.
export const ALL_CHANGES = Object.freeze({ mode: 'all', minShares: 0, minPct: 0 });
let flashRule = ALL_CHANGES;

export function flashWorthy(was, now, rule) {
  if (now === was || rule.mode === 'off') return false;
  if (rule.mode === 'all') return true;
  const change = Math.abs(now - was);
  if (rule.minShares > 0 && change >= rule.minShares) return true;
  return was > 0 ? (change * 100) / was >= rule.minPct : true;
}

// The rule the next updates are noted with.
export function setFlashRule(rule) {
  flashRule = rule;
}

// Levels are matched across updates by price key: the price in ten-thousandths.
export function priceKey(price) {
  return Math.round(price * 10000);
}

// What each side's levels were at the last update, in their order: price key, total size, and
// when the level's size flash ends (positive when it grew, negative when it shrank, 0 none). A
// flash is over once that time has passed: a drawing compares it with the drawing's time, so
// nothing has to remove it. Two records per side, swapped at each update, so that an update
// allocates nothing; `compared` is false until there is a last update to compare with.
function levelSizes() {
  return { keys: [], totals: [], flashes: [], count: 0 };
}
const shownSizes = [levelSizes(), levelSizes()];
const spareSizes = [levelSizes(), levelSizes()];
const compared = [false, false];
// The time the ladder was last drawn at, against which its flashes are over or not.
let drawnAt = 0;

// Where `key` is among `sizes`' levels, or -1. The book is sorted, so the level after the last
// one found is tried first.
function indexOfKey(sizes, key, hint) {
  if (hint < sizes.count && sizes.keys[hint] === key) return hint;
  for (let j = 0; j < sizes.count; j++) if (sizes.keys[j] === key) return j;
  return -1;
}

// Starts a flash for each level of `levels` whose total differs from the last update's, by price
// key, as much as the flash rule asks; a level that was not there flashes as grown. A level
// unchanged (or changed too little) keeps a flash that has not ended.
export function noteSizeChanges(side, levels, now) {
  const before = shownSizes[side];
  const after = spareSizes[side];
  const until = now + SIZE_FLASH_MS;
  let hint = 0;
  for (let i = 0; i < levels.length; i++) {
    const level = levels[i];
    const total = level.total_size;
    let key = NaN;
    let flash = 0;
    if (level.price != null) {
      key = priceKey(level.price);
      const j = indexOfKey(before, key, hint);
      if (j < 0) {
        if (compared[side] && flashWorthy(0, total, flashRule)) flash = until;
      } else {
        hint = j + 1;
        const was = before.totals[j];
        const going = before.flashes[j];
        flash = !flashWorthy(was, total, flashRule)
          ? (going > now || -going > now ? going : 0)
          : total > was ? until : -until;
      }
    }
    after.keys[i] = key;
    after.totals[i] = total;
    after.flashes[i] = flash;
  }
  after.count = levels.length;
  shownSizes[side] = after;
  spareSizes[side] = before;
  compared[side] = true;
}

// The ladder is being drawn at `now`: flashes that end by then are not shown.
export function drawingAt(now) {
  drawnAt = now;
}

// The flash of the size cells of a side's level `i` (as last noted) at the last drawing: 0 none,
// 1 grown (size-up), 2 shrunk (size-down).
export function flashAt(side, i) {
  const sizes = shownSizes[side];
  if (i >= sizes.count) return 0;
  const until = sizes.flashes[i];
  return until > drawnAt ? 1 : -until > drawnAt ? 2 : 0;
}

// True when a level had a flash going at the last update (it may have ended since).
export function anyFlash() {
  for (const sizes of shownSizes) {
    for (let i = 0; i < sizes.count; i++) if (sizes.flashes[i] !== 0) return true;
  }
  return false;
}

// Ends every flash: they are all over once no update came for SIZE_FLASH_MS.
export function endAllFlashes() {
  for (const sizes of shownSizes) sizes.flashes.fill(0);
}

// Forgets the sizes seen so far: the next update starts the comparison afresh.
export function resetSizeFlashes() {
  compared[BID] = false;
  compared[ASK] = false;
  shownSizes[BID].count = 0;
  shownSizes[ASK].count = 0;
}
