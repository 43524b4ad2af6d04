// The alert table: a window onto the model's rows. Only the blocks on screen and a small
// overscan are in the body; the space above and below them is the body's padding, so the
// scroll bar spans the whole filtered list. Every block kind has a fixed height, so where a
// block sits is arithmetic, never a layout read.
//
// The cursor, the stats bar and the table's controls are modules of their own; the window
// tells whoever listens when its rows are laid out, painted, rebuilt or clicked.

import { byId, hideKeepingFocus } from './dom.js';
import { isFiniteNumber } from './format.js';
import { state } from './state.js';
import { registerRenderer, scheduleLiveRender, scheduleRender, setTableFiguresSource } from './render.js';
import { createAlertRows, createGroupChildRows, createGroupedAlertRows, emptyStateRow } from './rows.js';
import { groupKeyOf } from './filters.js';
import { countEvent } from './diagnostics.js';
import { addLive, alertById, counts, dropRows, idOf, listedAlerts, onChange, tableRows, takeChange } from './model.js';
import { endFlash, flash } from './flash.js';

export { sortAlerts } from './model.js';

// Blocks built beyond the screen, each side, in pixels.
const OVERSCAN_PX = 300;
// Scrolled less than this from the top counts as at the top: new rows come in on screen.
const TOP_SLACK_PX = 4;

// Block heights in pixels; the style sheet gives every row kind the same heights.
export const ROW_PX = { row1: 36, row1Vwap: 50, row2: 30, row3: 22, child: 28, childVwap: 42 };

let tbody = null;
function body() {
  if (!tbody) tbody = byId('alert-tbody');
  return tbody;
}

// Who listens to the window: the cursor follows the layout and marks its rows once they
// are painted; a rebuild refreshes the float banner; a clicked row takes the cursor and
// opens its symbol's dossier.
const listeners = { relayout: [], painted: [], rebuilt: [], rowClick: [] };
export function onRelayout(fn) {
  listeners.relayout.push(fn);
}
export function onPainted(fn) {
  listeners.painted.push(fn);
}
export function onRebuilt(fn) {
  listeners.rebuilt.push(fn);
}
export function onRowClick(fn) {
  listeners.rowClick.push(fn);
}
function tell(kind, arg) {
  for (const fn of listeners[kind]) fn(arg);
}

// ---- the window ----

function hasVwap(alert) {
  return isFiniteNumber(alert.vwap_distance_pct);
}

function hasHeadline(alert) {
  return alert.has_breaking_news === true && !!alert.news_headline;
}

function blockPx(alert) {
  return (hasVwap(alert) ? ROW_PX.row1Vwap : ROW_PX.row1) + ROW_PX.row2 + (hasHeadline(alert) ? ROW_PX.row3 : 0);
}

function childPx(alert) {
  return hasVwap(alert) ? ROW_PX.childVwap : ROW_PX.child;
}

// The items of the window, in order: alert blocks, or group heads and their open members.
// An alert's item is keyed by its id, a group's by 'g:' and the group's key.
// `tops[i]` is where item i starts, `tops[n]` the whole height.
let items = [];
let tops = new Float64Array(1);

function itemsFrom(rows) {
  const out = [];
  if (rows.groups) {
    for (const group of rows.groups) {
      out.push({ kind: 'group', key: 'g:' + group.key, alert: group.head, group });
      if (group.count > 1 && state.expandedGroups.has(group.key)) {
        for (const m of group.members.slice(1)) out.push({ kind: 'child', key: idOf(m), alert: m, group });
      }
    }
  } else {
    for (const a of rows.alerts) out.push({ kind: 'alert', key: idOf(a), alert: a });
  }
  return out;
}

// Where each item is in `items`, by its key: the cursor finds its row without a search.
let indexOfKey = new Map();

function layoutItems() {
  tops = new Float64Array(items.length + 1);
  indexOfKey = new Map();
  let y = 0;
  for (let i = 0; i < items.length; i++) {
    tops[i] = y;
    indexOfKey.set(items[i].key, i);
    y += items[i].kind === 'child' ? childPx(items[i].alert) : blockPx(items[i].alert);
  }
  tops[items.length] = y;
}

// First item whose block reaches below `y`.
function indexAt(y) {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// The viewport, kept from the container's own events so a frame never asks the layout.
const view = { height: 600, scrollTop: 0, bodyTop: 40, theadPx: 40, bannerPx: 0 };
let container = null;

// Built blocks by item key, with the epoch of what they were built from: a page-wide mark
// (the watched symbols' stars), a colour scheme change or the next minute (the marks that
// follow the clock) makes the blocks on screen again, and a changed record its own block;
// anything else keeps them as they are.
let built = new Map();
let epoch = '';
function currentEpoch(now) {
  return `${state.blocksEpoch}|${state.colorSchemes.float}|${state.colorSchemes.volume}|${Math.floor(now / 60000)}`;
}

function forgetBlocks(ids) {
  for (const id of ids) {
    built.delete(id);
    const a = alertById(id);
    if (a) built.delete('g:' + groupKeyOf(a));
  }
}

let emptyShowing = null; // the empty row's kind while it shows: 'empty' or 'filtered'
const keyOfRow = new WeakMap(); // a built row -> its item's key
let newAbove = 0; // live rows that went in above a scrolled view, for the marker

function buildBlock(item, isNew, now) {
  if (item.kind === 'alert') return createAlertRows(item.alert, isNew, now);
  if (item.kind === 'group') return createGroupedAlertRows(item.group, now);
  return createGroupChildRows({ ...item.group, members: [item.group.head, item.alert] }, now);
}

function sameBlock(prev, item) {
  if (!prev || prev.epoch !== epoch || prev.kind !== item.kind) return false;
  if (item.kind !== 'group') return true;
  const expanded = item.group.count > 1 && state.expandedGroups.has(item.group.key);
  return prev.head === item.group.head && prev.count === item.group.count && prev.expanded === expanded;
}

// Puts the blocks of items [first, last) into the body, keeping those already built.
function paintWindow(first, last, freshKeys, now) {
  const tb = body();
  const flashRows = [];
  if (emptyShowing) {
    tb.textContent = '';
    emptyShowing = null;
  }
  const next = new Map();
  const wanted = [];
  const viewEnd = view.scrollTop - view.bodyTop + view.height;
  for (let i = first; i < last; i++) {
    const item = items[i];
    let block = built.get(item.key);
    if (!sameBlock(block, item)) {
      // A fresh row flashes only when it is on screen.
      const isNew = freshKeys.has(item.key) && tops[i] < viewEnd;
      block = {
        epoch, kind: item.kind, rows: buildBlock(item, isNew, now), head: item.group ? item.group.head : null,
        count: item.group ? item.group.count : 0,
        expanded: item.group ? item.group.count > 1 && state.expandedGroups.has(item.group.key) : false,
      };
      if (isNew) flashRows.push(...block.rows);
      for (const r of block.rows) keyOfRow.set(r, item.key);
    }
    next.set(item.key, block);
    for (const r of block.rows) wanted.push(r);
  }
  // Out first, then in, in order, moving only what is out of place.
  const keep = new Set(wanted);
  for (let r = tb.firstElementChild; r;) {
    const nextRow = r.nextElementSibling;
    if (!keep.has(r)) r.remove();
    r = nextRow;
  }
  let cursor = tb.firstElementChild;
  for (const r of wanted) {
    if (r === cursor) cursor = cursor.nextElementSibling;
    else tb.insertBefore(r, cursor);
  }
  built = next;
  flash(flashRows);
  const padTop = `${tops[first]}px`;
  const padBottom = `${tops[items.length] - tops[last]}px`;
  if (tb.style.paddingTop !== padTop) tb.style.paddingTop = padTop;
  if (tb.style.paddingBottom !== padBottom) tb.style.paddingBottom = padBottom;
}

function showEmpty() {
  const tb = body();
  built = new Map();
  const kind = listedAlerts().length ? 'filtered' : 'empty';
  if (emptyShowing !== kind) {
    tb.replaceChildren(emptyStateRow(kind === 'filtered'));
    emptyShowing = kind;
  }
  tb.style.paddingTop = '';
  tb.style.paddingBottom = '';
}

function windowRange() {
  const top = view.scrollTop - view.bodyTop;
  const first = indexAt(Math.max(0, top - OVERSCAN_PX));
  let last = indexAt(top + view.height + OVERSCAN_PX);
  if (last < items.length) last += 1;
  return [first, Math.min(last, items.length)];
}

// The reader's place: the first item wholly in view below the head, held by its key and
// its record, with where it was and its offset from the top of the view.
function anchor() {
  if (view.scrollTop <= TOP_SLACK_PX || items.length === 0) return null;
  const i = firstInView();
  if (i < 0) return null;
  return { key: items[i].key, alert: items[i].alert, index: i, offset: view.bodyTop + tops[i] - view.scrollTop };
}

// The window's scroll position is decided first and written to the container last, after
// every other write of the frame: writing it makes the engine lay out, and it then lays out
// once, not once for the scroll and again for the rows.
let scrollTo = null;
function setScrollTop(y) {
  const v = Math.max(0, Math.round(y));
  if (v === view.scrollTop) return;
  view.scrollTop = v;
  scrollTo = v;
}

function applyScroll() {
  if (scrollTo === null) return;
  if (container) container.scrollTop = scrollTo;
  scrollTo = null;
}

// Live rows that went in above a scrolled view and are not laid out yet. Laying them out
// would move the body's padding and the scroll position together: nothing on screen would
// move, yet the engine would repaint the whole table. So the window stays exactly as it
// is, only the marker counts them, until the reader moves the view or the rows are made
// again.
const heldBack = { inserted: new Set(), removed: false, above: 0 };
// The view the window was last laid out for.
const laidOutFor = { scrollTop: -1, height: -1, bodyTop: -1 };

function viewMoved() {
  return view.scrollTop !== laidOutFor.scrollTop || view.height !== laidOutFor.height || view.bodyTop !== laidOutFor.bodyTop;
}

// One frame of the table: take what the model changed and bring the window up to date.
// The reader's row stays where it is on screen through every change; what came in above
// it is counted by the marker.
function renderWindow({ forceRebuild = false } = {}) {
  const c = takeChange();
  const now = Date.now();
  const rows = tableRows(now);
  const atTop = view.scrollTop <= TOP_SLACK_PX;
  const rebuild = c.rebuild || forceRebuild;
  const live = c.inserted.length > 0 || c.removed.length > 0;
  if (!atTop && !rebuild && !rows.groups && live && !c.updated.length && !viewMoved() &&
      currentEpoch(now) === epoch && items.length) {
    for (const id of c.inserted) heldBack.inserted.add(id);
    heldBack.removed = heldBack.removed || c.removed.length > 0;
    // The marker counts the held rows that went in at the top of the rows.
    let above = 0;
    while (above < rows.alerts.length && heldBack.inserted.has(idOf(rows.alerts[above]))) above += 1;
    newAbove += above - heldBack.above;
    heldBack.above = above;
    tell('painted');
    updateMarker();
    return;
  }
  // Rows held back go in now; only those that came since the last look are new.
  const heldIds = heldBack.inserted;
  const held = heldIds.size > 0 || heldBack.removed;
  heldBack.inserted = new Set();
  heldBack.removed = false;
  heldBack.above = 0;
  epoch = currentEpoch(now);
  if (c.updated.length) forgetBlocks(c.updated);
  const fresh = new Set();
  if (rebuild || rows.groups || held || c.inserted.length || c.removed.length || c.updated.length) {
    if (!rebuild && !rows.groups) {
      // Live rows go in at the top of the rows until the next rebuild.
      const inserted = new Set(c.inserted);
      for (let i = 0; i < rows.alerts.length; i++) {
        const id = idOf(rows.alerts[i]);
        if (inserted.has(id)) fresh.add(id);
        else if (!heldIds.has(id)) break;
      }
    }
    const keep = atTop ? null : anchor();
    const prev = items;
    relayout(rows);
    if (keep) {
      const i = locate(keep, prev);
      if (i >= 0) {
        setScrollTop(view.bodyTop + tops[i] - keep.offset);
        newAbove += countAbove(c.inserted, i);
      }
    }
  }
  if (items.length === 0) {
    showEmpty();
  } else {
    const [first, last] = windowRange();
    paintWindow(first, last, fresh, now);
  }
  tell('painted');
  updateMarker();
  applyScroll();
  laidOutFor.scrollTop = view.scrollTop;
  laidOutFor.height = view.height;
  laidOutFor.bodyTop = view.bodyTop;
}

function relayout(rows) {
  const prev = items;
  items = itemsFrom(rows);
  layoutItems();
  tell('relayout', prev);
}

// Where a held item (the cursor, the anchor) is now: by its key, else by its record (a
// group's head shown alone once grouping is off, an alert folded into its group), else
// the nearest row of the old layout still shown, the one below first.
export function locate(held, prev) {
  let i = indexOfKey.get(held.key);
  if (i === undefined) i = indexOfKey.get(idOf(held.alert));
  if (i === undefined && state.groupingEnabled) i = indexOfKey.get('g:' + groupKeyOf(held.alert));
  if (i !== undefined) return i;
  return nearestSurvivor(prev, held.index);
}

// Rows that went in above item `at`, each counted once: an alert, or the group it joined.
function countAbove(ids, at) {
  let n = 0;
  for (const id of ids) {
    let i = indexOfKey.get(id);
    if (i === undefined && state.groupingEnabled) {
      const a = alertById(id);
      if (a) i = indexOfKey.get('g:' + groupKeyOf(a));
    }
    if (i !== undefined && i < at) n += 1;
  }
  return n;
}

// A held row left the rows (muted, filtered, trimmed, cleared): the nearest row of the old
// layout that is still shown, the one below first, as lists do after a removal.
function nearestSurvivor(prev, at) {
  for (let d = 1; d < prev.length; d++) {
    const below = at + d < prev.length ? indexOfKey.get(prev[at + d].key) : undefined;
    if (below !== undefined) return below;
    const above = at - d >= 0 ? indexOfKey.get(prev[at - d].key) : undefined;
    if (above !== undefined) return above;
  }
  return items.length ? Math.min(at, items.length - 1) : -1;
}

// The first item wholly below the head, where a cursor starts when there was none.
export function firstInView() {
  if (items.length === 0) return -1;
  const y = Math.max(0, view.scrollTop + view.theadPx - view.bodyTop);
  const i = indexAt(y);
  return tops[i] < y - 0.5 && i + 1 < items.length ? i + 1 : Math.min(i, items.length - 1);
}

// Scrolls only when item i's block is not wholly in view; the top row brings the view
// back to the top, where new rows come in on screen.
export function revealItem(i) {
  const top = view.bodyTop + tops[i];
  const bottom = view.bodyTop + tops[i + 1];
  const viewTop = view.scrollTop + view.theadPx;
  const viewBottom = view.scrollTop + view.height;
  if (top < viewTop) setScrollTop(i === 0 ? 0 : top - view.theadPx);
  else if (bottom > viewBottom) setScrollTop(Math.min(top - view.theadPx, bottom - view.height));
}

// What the cursor reads of the window: the items as laid out and the rows built for them.
export function itemCount() {
  return items.length;
}
export function itemAt(i) {
  return items[i];
}
export function indexOfItem(key) {
  return indexOfKey.get(key);
}
export function builtRows(key) {
  const block = built.get(key);
  return block ? block.rows : null;
}
export function tableContainer() {
  return container;
}

// ---- the marker of new rows above a scrolled view ----

// Its count changes at most every MARKER_GAP_MS: a fast feed would otherwise repaint it at
// every update of the table.
const MARKER_GAP_MS = 300;
let marker = null;
let markerWritten = -Infinity;
let markerTimer = null;
function updateMarker() {
  if (!marker) marker = byId('new-alerts-marker');
  if (!marker) return;
  const atTop = view.scrollTop <= TOP_SLACK_PX;
  if (atTop) newAbove = 0;
  const show = newAbove > 0;
  const text = `\u25b2 ${newAbove} new`;
  if (show && marker.textContent !== text) {
    const wait = marker.hidden ? 0 : markerWritten + MARKER_GAP_MS - performance.now();
    if (wait <= 0) {
      marker.textContent = text;
      markerWritten = performance.now();
    } else if (markerTimer === null) {
      markerTimer = setTimeout(() => {
        markerTimer = null;
        updateMarker();
      }, wait);
    }
  }
  if (show) marker.hidden = false;
  else hideKeepingFocus(marker);
}

function backToTop() {
  newAbove = 0;
  setScrollTop(0);
  renderWindow();
}

// ---- rebuild ----

// The rows made again from the model, at once (user actions) or in a frame.
export function renderAlerts() {
  dropRows();
  // A rebuild shows nothing as new; blocks still on screen are kept.
  const shown = [];
  for (const b of built.values()) shown.push(...b.rows);
  endFlash(shown);
  renderWindow({ forceRebuild: true });
  tell('rebuilt');
}

// ---- live alerts ----

export function addAlert(alert) {
  if (!alert || typeof alert !== 'object') return false;
  countEvent();
  return addLive(alert);
}

// ---- wiring ----

export function setupTable() {
  const table = byId('alert-table');
  body().addEventListener('click', (e) => {
    const expander = e.target.closest('.group-expand-icon');
    if (expander) {
      e.stopPropagation();
      const key = expander.dataset.groupKey;
      if (state.expandedGroups.has(key)) state.expandedGroups.delete(key);
      else state.expandedGroups.add(key);
      renderAlerts();
      return;
    }
    const row = e.target.closest('tr[data-symbol]');
    if (row) {
      const price = parseFloat(row.dataset.alertPrice);
      tell('rowClick', {
        key: keyOfRow.get(row), symbol: row.dataset.symbol, timestamp: row.dataset.alertTimestamp || null,
        price: Number.isFinite(price) ? price : null,
      });
    }
  });

  container = byId('table-container');
  container.addEventListener('scroll', () => {
    view.scrollTop = container.scrollTop;
    scheduleRender('rows');
  }, { passive: true });
  const banner = byId('active-filter-banner');
  const thead = table.querySelector('thead');
  new ResizeObserver((entries) => {
    for (const e of entries) view.height = e.contentRect.height;
    scheduleRender('rows');
  }).observe(container);
  const ro = new ResizeObserver((entries) => {
    for (const e of entries) {
      const px = e.borderBoxSize?.[0]?.blockSize ?? e.contentRect.height;
      if (e.target === thead) view.theadPx = px;
      else view.bannerPx = px;
    }
    view.bodyTop = view.theadPx + view.bannerPx;
    scheduleRender('rows');
  });
  ro.observe(thead);
  ro.observe(banner);

  const m = byId('new-alerts-marker');
  if (m) m.addEventListener('click', backToTop);
}

// Every change of the model's rows is shown at the table's next update.
onChange((c) => {
  if (c.rebuild) scheduleLiveRender('alerts');
  else if (c.rows) scheduleLiveRender('rows');
});

registerRenderer('alerts', renderAlerts);
registerRenderer('rows', () => renderWindow());
setTableFiguresSource(() => ({ alertCount: counts().total, rowCount: body() ? body().rows.length : 0 }));
