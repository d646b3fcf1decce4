// Small DOM helpers shared by the panels. Nothing here runs at import time.

export const $ = (id) => document.getElementById(id);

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
