// Small DOM helpers shared by the panels. Nothing here runs at import time.

export const $ = (id) => document.getElementById(id);

// Makes everything in the page but `overlay` inert while a dialog is open (or lively again): it
// cannot be focused or clicked, and assistive technology does not read it.
export function setBackgroundInert(overlay, inert) {
  for (const el of document.body.children) {
    if (el === overlay || el.tagName === 'SCRIPT') continue;
    el.inert = inert;
    if (inert) el.setAttribute('aria-hidden', 'true');
    else el.removeAttribute('aria-hidden');
  }
}

// Writes an element's text only when it differs: setting textContent replaces the text node, and
// the element is laid out again, even when the text is the same. An empty text leaves no node.
export function setText(el, text) {
  const node = el.firstChild;
  if (text && node !== null && node.nextSibling === null && node.nodeType === Node.TEXT_NODE) {
    if (node.data !== text) node.data = text;
  } else if (node !== null || text) {
    el.textContent = text;
  }
}

// A cell holds one text node or none (as appendCell leaves it). The text last written is kept on
// the element, so an unchanged cell costs one property read; only this function writes the texts
// of the cells it is given.
export function setCellText(td, text) {
  if (td.dataText === text) return;
  td.dataText = text;
  setText(td, text);
}

export function appendCell(tr, cls, text) {
  const td = document.createElement('td');
  if (cls) td.className = cls;
  if (text) td.textContent = text;
  tr.appendChild(td);
}
