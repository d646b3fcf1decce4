"""Measurements of the rendered page, taken in the page itself: text that does not fit its cell,
toolbar controls that are off screen, hidden or overlapping, and the WCAG 2 contrast of every
visible text against the background it is drawn on (from the computed styles)."""

from __future__ import annotations

# Cells whose text does not fit: in the tape the text is cut, in the ladder it runs into the
# next cell. Each entry: table, row index, cell index, text, content and box widths.
OVERFLOWING_CELLS = r"""
const out = [];
for (const sel of ['#book-fixed-table th', '#book-body td', '#tas-table th', '#tas-body td']) {
  document.querySelectorAll(sel).forEach((cell) => {
    if (cell.getClientRects().length === 0) return;  // a dropped column
    if (cell.scrollWidth > cell.clientWidth) {
      out.push({sel: sel, row: cell.parentElement.rowIndex, cell: cell.cellIndex,
                text: cell.textContent, scroll: cell.scrollWidth, client: cell.clientWidth});
    }
  });
}
for (const [table, box] of [['book-table', 'book-container'], ['tas-table', 'tas-scroll']]) {
  const t = document.getElementById(table), b = document.getElementById(box);
  if (t.offsetWidth > b.clientWidth) out.push({sel: table, scroll: t.offsetWidth, client: b.clientWidth});
}
return out;
"""

# Which of the tape's and the ladder's columns are shown (by header text).
SHOWN_COLUMNS = r"""
const shown = (sel) => Array.from(document.querySelectorAll(sel))
  .filter((th) => th.getClientRects().length > 0).map((th) => th.textContent);
return {tape: shown('#tas-table th'), ladder: shown('#book-fixed-table th')};
"""

# Every toolbar control: whether it lies wholly inside the window, whether a click at its centre
# reaches it, and the controls whose boxes overlap.
TOOLBAR_REPORT = r"""
const ids = ['symbol-input', 'connect-btn', 'status-dot', 'status-text', 'depth-slider',
             'depth-value', 'stats-checkbox', 'aot-checkbox', 'luld-checkbox', 'luld-dot',
             'settings-btn'];
const boxes = ['symbol-input', 'connect-btn', 'status-dot', 'status-text', 'luld-dot',
               'settings-btn'].map((id) => document.getElementById(id))
  .concat(Array.from(document.querySelectorAll('#toolbar .depth-label, #toolbar .aot-label')));
const problems = [];
for (const id of ids) {
  const el = document.getElementById(id);
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) { problems.push(id + ' has no size'); continue; }
  if (r.left < 0 || r.top < 0 || r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5) {
    problems.push(id + ' is outside the window: ' + JSON.stringify(r));
    continue;
  }
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  if (!(hit === el || el.contains(hit) || (hit && hit.contains(el) && hit.tagName === 'LABEL'))) {
    problems.push(id + ' is covered by ' + (hit ? hit.id || hit.className || hit.tagName : 'nothing'));
  }
}
for (let i = 0; i < boxes.length; i++) {
  for (let j = i + 1; j < boxes.length; j++) {
    const a = boxes[i].getBoundingClientRect(), b = boxes[j].getBoundingClientRect();
    if (a.width === 0 || b.width === 0) continue;
    const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
                    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
    if (overlap) problems.push((boxes[i].id || boxes[i].textContent.trim()) + ' overlaps ' +
                               (boxes[j].id || boxes[j].textContent.trim()));
  }
}
return problems;
"""

# The contrast ratio of every visible text: each element with text of its own (and every input
# with a value), its computed colour over the backgrounds composited from the root down, with a
# translucent ancestor group blended over what lies behind it.
CONTRAST_REPORT = r"""
function parse(c) {
  const m = /rgba?\(([^)]*)\)/.exec(c || '');
  if (!m) return {r: 0, g: 0, b: 0, a: 0};
  const p = m[1].split(',').map(parseFloat);
  return {r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1};
}
function over(top, under) {
  const a = top.a + under.a * (1 - top.a);
  if (a === 0) return {r: 0, g: 0, b: 0, a: 0};
  const mix = (t, u) => (t * top.a + u * under.a * (1 - top.a)) / a;
  return {r: mix(top.r, under.r), g: mix(top.g, under.g), b: mix(top.b, under.b), a: a};
}
function luminance(c) {
  const lin = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * lin(c.r) + 0.7152 * lin(c.g) + 0.0722 * lin(c.b);
}
function ratio(a, b) {
  const la = luminance(a), lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
function measure(el) {
  const chain = [];
  for (let e = el; e; e = e.parentElement) chain.unshift(e);
  let bg = {r: 255, g: 255, b: 255, a: 1};  // the canvas
  let behind = null, opacity = 1;
  for (const e of chain) {
    const style = getComputedStyle(e);
    const o = parseFloat(style.opacity);
    if (o < 1 && behind === null) { behind = bg; opacity = o; }
    else if (o < 1) opacity *= o;
    bg = over(parse(style.backgroundColor), bg);
  }
  let fg = over(parse(getComputedStyle(el).color), bg);
  if (behind !== null) {
    fg = over(Object.assign({}, fg, {a: opacity}), behind);
    bg = over(Object.assign({}, bg, {a: opacity}), behind);
  }
  return {ratio: ratio(fg, bg), fg: fg, bg: bg};
}
function kind(el) {
  const row = el.closest('tr');
  // Several classes are joined with dots, so that the kind splits into its five parts at blanks.
  const classes = (c) => c.trim().split(/\s+/).join('.');
  return [el.closest('[id]') ? el.closest('[id]').id : '', row ? classes(row.className) : '',
          el.tagName.toLowerCase(), classes(el.className), el.cellIndex === undefined ? '' : 'col' + el.cellIndex].join(' ');
}
const results = [];
const visible = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility === 'visible';
for (const el of document.body.querySelectorAll('*')) {
  if (['SCRIPT', 'STYLE', 'svg', 'path', 'circle'].includes(el.tagName)) continue;
  if (el.disabled || !visible(el)) continue;
  const own = Array.from(el.childNodes).some((n) => n.nodeType === 3 && n.textContent.trim() !== '');
  const value = el.tagName === 'INPUT' && ['text', 'password'].includes(el.type) && el.value !== '';
  if (!own && !value) continue;
  const m = measure(el);
  results.push({kind: kind(el), text: (value ? el.value : el.textContent).slice(0, 20),
                ratio: Math.round(m.ratio * 100) / 100,
                fg: [m.fg.r, m.fg.g, m.fg.b].map(Math.round), bg: [m.bg.r, m.bg.g, m.bg.b].map(Math.round)});
}
return results;
"""

# Every visible text with a digit in it, measured against the boxes that hold it: the box of its
# own element (text running into the next cell) and every ancestor that clips (overflow other
# than visible, or paint containment), and the window. A text lying wholly outside a clipping
# ancestor's height is not visible there (scrolled away, or a group that gave way onto a hidden
# row) and is left out. The status notes in the footer are messages, not figures, and may end
# in an ellipsis (their whole text is their tooltip).
CUT_NUMBERS = r"""
const roots = ['toolbar', 'replay-bar', 'stats-bar', 'volume-bar', 'book-fixed', 'book-body',
               'tas-table', 'footer'].map((id) => document.getElementById(id));
const skip = document.getElementById('footer-notes');
const clips = (st) => st.overflowX !== 'visible' || st.overflowY !== 'visible' ||
  /strict|content|paint/.test(st.contain);
const out = [];
let checked = 0;
for (const root of roots) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!/\d/.test(node.data)) continue;
    const el = node.parentElement;
    if (skip.contains(el) || el.getClientRects().length === 0) continue;
    if (getComputedStyle(el).visibility !== 'visible') continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const r = range.getBoundingClientRect();
    if (r.width === 0) continue;
    let cut = null;
    let hidden = false;
    const own = el.getBoundingClientRect();
    if (r.left < own.left - 0.5 || r.right > own.right + 0.5) cut = 'its box';
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      if (!clips(getComputedStyle(a))) continue;
      const b = a.getBoundingClientRect();
      if (r.bottom <= b.top + 0.5 || r.top >= b.bottom - 0.5) { hidden = true; break; }
      if (cut === null && (r.left < b.left - 0.5 || r.right > b.right + 0.5)) cut = a.id || a.tagName;
    }
    if (hidden) continue;
    if (cut === null && (r.left < -0.5 || r.right > window.innerWidth + 0.5)) cut = 'the window';
    checked++;
    if (cut !== null) {
      out.push({text: node.data, in: el.id || el.className || el.tagName, cut: cut,
                text_box: [Math.round(r.left), Math.round(r.right)],
                box: [Math.round(own.left), Math.round(own.right)]});
    }
  }
}
return {checked: checked, cut: out};
"""

# The toolbar's rows (its visible controls grouped by their vertical centre), the ladder rows
# wholly visible in its box, whether the footer's hint about more levels shows, the ladder's
# columns shown, and the rows that show a size without a price or an exchange (a level split
# into several rows while the exchange column is not shown).
LADDER_AND_TOOLBAR = r"""
const centres = [];
for (const el of document.getElementById('toolbar').children) {
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const c = r.top + r.height / 2;
  if (!centres.some((x) => Math.abs(x - c) < 8)) centres.push(c);
}
const box = document.getElementById('book-container').getBoundingClientRect();
const rows = Array.from(document.querySelectorAll('#book-body tr'));
const visibleRows = rows.filter((tr) => {
  const r = tr.getBoundingClientRect();
  return r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5;
}).length;
const hint = document.getElementById('ladder-hint');
const headers = Array.from(document.querySelectorAll('#book-fixed-table th'))
  .filter((th) => th.getClientRects().length > 0).map((th) => th.textContent);
const shown = (td) => td && td.getClientRects().length > 0;
const unlabelled = rows.filter((tr) => {
  const cells = Array.from(tr.cells);
  const price = cells.some((td) => /price/.test(td.className) && td.textContent !== '');
  const exch = cells.some((td, i) => td.className === '' && shown(td) && /[A-Z]/.test(td.textContent));
  return !price && !exch;
}).length;
return {toolbar_rows: centres.length, visible_rows: visibleRows,
        hint: hint.getClientRects().length > 0, headers: headers, unlabelled: unlabelled};
"""
