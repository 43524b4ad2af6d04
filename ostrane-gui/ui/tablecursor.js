// The table's row cursor: what the keyboard is on, held by the item's key through every
// change of the rows. The window tells it when the rows are laid out again and painted.

import { scheduleRender } from './render.js';
import {
  builtRows, firstInView, indexOfItem, itemAt, itemCount, locate, onPainted, onRelayout, onRowClick, revealItem,
  tableContainer,
} from './table.js';

// The keyboard's cursor holds what it is on: the item's key (an alert's id, or a group's
// key) and the alert (a group's head). `index` is only where that was at the last layout,
// so rows coming in above it or a new sort leave it on the same alert.
let cursor = null; // { key, alert, index }
const CURSOR_ROW_ID = 'alert-cursor-row';

function cursorOn(i) {
  const it = itemAt(i);
  cursor = { key: it.key, alert: it.alert, index: i };
}

function followCursor(prev) {
  if (!cursor) return;
  const i = locate(cursor, prev);
  if (i < 0) cursor = null;
  else cursorOn(i);
}

// The cursor's rows carry `row-cursor` while they are built; the container names the first
// of them as its active descendant.
let markedRows = [];
function markCursor() {
  const rows = (cursor ? builtRows(cursor.key) : null) || [];
  if (rows !== markedRows) {
    for (const r of markedRows) {
      r.classList.remove('row-cursor', 'row-cursor-first', 'row-cursor-last');
      if (r.id === CURSOR_ROW_ID) r.removeAttribute('id');
    }
    for (const r of rows) r.classList.add('row-cursor');
    if (rows.length) {
      rows[0].id = CURSOR_ROW_ID;
      rows[0].classList.add('row-cursor-first');
      rows[rows.length - 1].classList.add('row-cursor-last');
    }
    markedRows = rows;
  }
  const container = tableContainer();
  if (!container) return;
  const active = rows.length ? CURSOR_ROW_ID : null;
  if (container.getAttribute('aria-activedescendant') !== active) {
    if (active) container.setAttribute('aria-activedescendant', active);
    else container.removeAttribute('aria-activedescendant');
  }
}

function placeCursor(i) {
  cursorOn(i);
  revealItem(i);
  scheduleRender('rows');
}

// Moves the cursor by `step` shown rows; without a cursor it appears on the first row in
// view. Returns whether there was a row to move to.
export function moveCursor(step) {
  const n = itemCount();
  if (n === 0) return false;
  const i = cursor ? Math.max(0, Math.min(n - 1, cursor.index + step)) : firstInView();
  placeCursor(i);
  return true;
}

// To the first (`top`) or last shown row.
export function cursorToEnd(top) {
  const n = itemCount();
  if (n === 0) return false;
  placeCursor(top ? 0 : n - 1);
  return true;
}

// What the cursor is on: the alert (a group's head for a group) and whether it is a group.
export function cursorTarget() {
  if (!cursor) return null;
  return { alert: cursor.alert, group: typeof cursor.key === 'string' };
}

onRelayout(followCursor);
onPainted(markCursor);
// A clicked row takes the cursor.
onRowClick(({ key }) => {
  const clicked = indexOfItem(key);
  if (clicked !== undefined) {
    cursorOn(clicked);
    markCursor();
  }
});
