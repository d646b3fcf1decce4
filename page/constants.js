// Facts the page shares with the backend: the depth range and default, and the tape's length.
// The backend sends them in get_state's `constants`; until it does, the fallback below holds
// them (the one place the page writes them).

export const FALLBACK_CONSTANTS = Object.freeze({ depth_min: 10, depth_max: 50, depth_default: 15, tape_rows: 200 });

function positiveInteger(v) {
  return Number.isInteger(v) && v > 0 ? v : null;
}

// The constants of a get_state reply: each usable value sent, else the fallback's. A depth
// range that does not hold its default is not used at all.
export function sharedConstants(state) {
  const sent = state && typeof state.constants === 'object' && state.constants !== null
    ? state.constants : {};
  const pick = (name) => positiveInteger(sent[name]) ?? FALLBACK_CONSTANTS[name];
  const out = {
    depth_min: pick('depth_min'),
    depth_max: pick('depth_max'),
    depth_default: pick('depth_default'),
    tape_rows: pick('tape_rows'),
  };
  if (!(out.depth_min <= out.depth_default && out.depth_default <= out.depth_max)) {
    out.depth_min = FALLBACK_CONSTANTS.depth_min;
    out.depth_max = FALLBACK_CONSTANTS.depth_max;
    out.depth_default = FALLBACK_CONSTANTS.depth_default;
  }
  return Object.freeze(out);
}
