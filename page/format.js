// How numbers and times are written on the page. Pure functions: no DOM.

export function formatPrice(v) {
  return v >= 1 ? v.toFixed(2) : v.toFixed(4);
}

export function formatVolume(v) {
  if (v >= 1000000) return (v / 1000000).toFixed(1) + 'M';
  if (v >= 1000) return (v / 1000).toFixed(0) + 'K';
  return v.toFixed(0);
}

export function signed(v, decimals) {
  return (v >= 0 ? '+' : '') + v.toFixed(decimals);
}

// "+4.9%" / "−4.7%": how far a limit lies from the last price.
export function signedPercent(v) {
  return (v < 0 ? '\u2212' : '+') + Math.abs(v).toFixed(1) + '%';
}

// "HH:MM:SS" of a recorded ISO-8601 wall clock ("--" when there is none).
export function wallTime(iso) {
  const match = /T(\d\d:\d\d:\d\d)/.exec(String(iso || ''));
  return match ? match[1] : '--';
}

// A span of milliseconds as "m:ss".
export function spanText(ms) {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0');
}

// A count of shares in at most five characters: "950", "23.2K", "1.2M", "3.4B". One decimal above
// a thousand, rounded, and moved to the next unit when rounding reaches a thousand of the
// current one (999,960 is "1.0M", never "1000.0K").
const ABBREVIATIONS = [[1e9, 'B'], [1e6, 'M'], [1e3, 'K']];

export function abbreviate(n) {
  const sign = n < 0 ? '-' : '';
  const v = Math.abs(n);
  if (Math.round(v) < 1000) return sign + Math.round(v).toFixed(0);
  for (let i = ABBREVIATIONS.length - 1; i >= 0; i--) {
    const [unit, suffix] = ABBREVIATIONS[i];
    const scaled = Math.round((v / unit) * 10) / 10;
    if (scaled < 1000 || i === 0) return sign + scaled.toFixed(1) + suffix;
  }
  return '';  // not reached: the largest unit always answers
}

// A count of shares written whole while it has at most `digits` digits, else abbreviated.
export function wholeOrAbbreviated(n, digits) {
  const whole = String(n);
  return whole.length <= digits ? whole : abbreviate(n);
}
