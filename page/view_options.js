// The view options: how the ladder, the tape and the LULD bar are drawn beyond the book itself,
// kept in the view file. Their defaults, their ranges and the rule that makes stored or typed
// options usable. Pure: no DOM.

export const VIEW_DEFAULTS = Object.freeze({
  tape_coloring: 'tick',  // 'tick': against the print before; 'side': the side it traded at
  block_size: 10000,      // prints of at least this size are blocks
  min_print_size: 0,      // smaller prints are not put on the tape
  luld_warn_pct: 1,       // the LULD bar turns amber this close to a limit (% of the price)
  luld_alert_pct: 0.25,   // and red this close
  vap_visible: false,     // the volume-at-price columns
  size_flash: 'large',    // which size changes flash: 'off', 'large' (the two below) or 'all'
  flash_min_pct: 100,     // 'large': a change of at least this % of the level's size
  flash_min_shares: 0,    // or of at least this many shares (0: by % only)
});

// The values each numeric option may take. Above them the option would hide every print or
// colour the LULD bar all the time, so a value outside is taken for a mistake.
export const VIEW_RANGES = Object.freeze({
  block_size: Object.freeze({ min: 0, max: 10000000 }),
  min_print_size: Object.freeze({ min: 0, max: 1000000 }),
  luld_warn_pct: Object.freeze({ min: 0, max: 100 }),
  luld_alert_pct: Object.freeze({ min: 0, max: 100 }),
  flash_min_pct: Object.freeze({ min: 0, max: 1000 }),
  flash_min_shares: Object.freeze({ min: 0, max: 10000000 }),
});
export const TAPE_COLORINGS = Object.freeze(['tick', 'side']);
export const SIZE_FLASHES = Object.freeze(['off', 'large', 'all']);

// A number as stored (a number) or typed (text), or NaN.
function numberOf(v) {
  return typeof v === 'number' ? v : parseFloat(v);
}

// Stored or typed options with every value usable: a value that is missing takes the default,
// and so does one outside its option's range or of the wrong kind, which is also named in
// `rejected` (in the order of VIEW_DEFAULTS).
export function usableViewOptions(o) {
  const src = o && typeof o === 'object' ? o : {};
  const options = {};
  const rejected = [];
  for (const name of Object.keys(VIEW_DEFAULTS)) {
    const given = src[name];
    let value;
    if (name === 'tape_coloring') {
      value = TAPE_COLORINGS.includes(given) ? given : undefined;
    } else if (name === 'size_flash') {
      value = SIZE_FLASHES.includes(given) ? given : undefined;
    } else if (name === 'vap_visible') {
      value = typeof given === 'boolean' ? given : undefined;
    } else {
      const n = numberOf(given);
      const range = VIEW_RANGES[name];
      value = Number.isFinite(n) && n >= range.min && n <= range.max ? n : undefined;
    }
    if (value === undefined) {
      if (given !== undefined) rejected.push(name);
      value = VIEW_DEFAULTS[name];
    }
    options[name] = value;
  }
  return { options: options, rejected: rejected };
}

// The size flash rule (size_flashes.js) of usable options.
export function flashRuleOf(options) {
  return { mode: options.size_flash, minShares: options.flash_min_shares,
    minPct: options.flash_min_pct };
}
