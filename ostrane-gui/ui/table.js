// The alert table: the page's alert list, rebuilds, live insertion, sorting, pause, clear
// and the stats bar.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { alertIdentity, compareText, tierRank, timestampMs } from './format.js';
import { MAX_RENDERED_ALERTS, maxAlerts, state } from './state.js';
import { registerRenderer, renderNow, scheduleRender, setTableFiguresSource } from './render.js';
import {
  blockSignature, createAlertRows, createGroupChildRows, createGroupedAlertRows, emptyStateRow,
} from './rows.js';
import { floatHiddenCount, groupAlerts, passesFilter } from './filters.js';
import { clearSymbolState } from './symbols.js';
import { countEvent } from './diagnostics.js';
import { applyCachedNewsContext } from './panedata.js';
import { openSymbolDossier } from './dossier.js';

const NEW_ROW_MS = 1000;
const MAX_BODY_ROWS = 3 * MAX_RENDERED_ALERTS;

let tbody = null;
let emptyShowing = false;

function body() {
  if (!tbody) tbody = byId('alert-tbody');
  return tbody;
}

// ---- sorting ----

function sortValue(alert, key) {
  switch (key) {
    case 'time': return timestampMs(alert.timestamp);
    case 'type': return alert.alert_type;
    case 'symbol': return alert.symbol;
    case 'price': return alert.price;
    case 'volume': return alert.volume_ratio;
    case 'float': return alert.float_shares ?? 0;
    case 'split': return alert.reverse_split_date ? timestampMs(alert.reverse_split_date) : 0;
    case 'tier': return tierRank(alert.tier_display);
    default: return 0;
  }
}

function compareValues(a, b) {
  if (typeof a === 'string' && typeof b === 'string') return compareText(a, b);
  const d = Number(a) - Number(b);
  return Number.isNaN(d) ? 0 : d;
}

// Sorts a copy; the sort is stable, so equal values keep the list's order (newest first).
export function sortAlerts(list) {
  const key = state.sortColumn;
  const sign = state.sortDirection === 'asc' ? 1 : -1;
  const decorated = list.map((alert) => ({ alert, v: sortValue(alert, key) }));
  decorated.sort((x, y) => sign * compareValues(x.v, y.v));
  return decorated.map((d) => d.alert);
}

export function updateSortIndicators() {
  for (const th of document.querySelectorAll('#alert-table th.sortable')) {
    th.classList.remove('sorted', 'desc');
    const icon = th.querySelector('.sort-icon');
    const current = th.dataset.sort === state.sortColumn;
    if (current) {
      th.classList.add('sorted');
      if (state.sortDirection === 'desc') th.classList.add('desc');
    }
    if (icon) icon.textContent = current ? (state.sortDirection === 'desc' ? '▼' : '▲') : '▲';
  }
}

export function setSort(key) {
  if (state.sortColumn === key) {
    state.sortDirection = state.sortDirection === 'asc' ? 'desc' : 'asc';
  } else {
    state.sortColumn = key;
    state.sortDirection = 'desc';
  }
  updateSortIndicators();
  renderAlerts();
}

// ---- rebuild ----

// The blocks in the body, by alert (ungrouped) or group key (grouped), with what they were
// built from. A rebuild keeps every block whose inputs did not change, so a filter, sort or
// group change touches only the rows that come, go or move.
let rendered = new Map();
let renderedGrouped = false;
// Live alerts waiting for the next frame, oldest first.
const pendingInserts = [];

// Puts `wanted` (rows in order) into the body, moving and creating as little as possible.
function reconcile(tb, wanted, reused) {
  if (reused === 0) {
    const frag = document.createDocumentFragment();
    frag.append(...wanted);
    tb.replaceChildren(frag);
    return;
  }
  const keep = new Set(wanted);
  for (let r = tb.firstElementChild; r;) {
    const next = r.nextElementSibling;
    if (!keep.has(r)) r.remove();
    r = next;
  }
  let cursor = tb.firstElementChild;
  for (const r of wanted) {
    if (r === cursor) cursor = cursor.nextElementSibling;
    else tb.insertBefore(r, cursor);
  }
}

function keptBlock(key, sig, head) {
  const prev = rendered.get(key);
  if (!prev || prev.sig !== sig || prev.head !== head) return null;
  // A rebuild shows nothing as new; a block still flashing stops.
  for (const r of prev.rows) r.classList.remove('new-row');
  return prev;
}

export function renderAlerts() {
  pendingInserts.length = 0; // the rebuild shows them
  const tb = body();
  const now = Date.now();
  const visible = sortAlerts(state.alerts.filter((a) => passesFilter(a, now)));
  const next = new Map();
  const wanted = [];
  let reused = 0;
  if (visible.length === 0) {
    wanted.push(emptyStateRow());
    emptyShowing = true;
  } else if (state.groupingEnabled) {
    if (!renderedGrouped) rendered = new Map();
    for (const group of groupAlerts(visible).slice(0, MAX_RENDERED_ALERTS)) {
      const expanded = group.count > 1 && state.expandedGroups.has(group.key);
      const sig = `${group.count}:${expanded}:${blockSignature(group.head, now)}`;
      let block = keptBlock(group.key, sig, group.head);
      if (block) {
        reused += 1;
      } else {
        block = { sig, head: group.head, rows: createGroupedAlertRows(group, now), children: new Map() };
      }
      next.set(group.key, block);
      wanted.push(...block.rows);
      if (expanded) {
        const children = new Map();
        for (const [alert, tr] of createGroupChildRowsKeeping(group, block.children, now)) {
          children.set(alert, tr);
          wanted.push(tr);
        }
        block.children = children;
      }
    }
    emptyShowing = false;
  } else {
    if (renderedGrouped) rendered = new Map();
    for (const alert of visible.slice(0, MAX_RENDERED_ALERTS)) {
      const sig = blockSignature(alert, now);
      let block = keptBlock(alert, sig, alert);
      if (block) reused += 1;
      else block = { sig, head: alert, rows: createAlertRows(alert, false, now) };
      next.set(alert, block);
      wanted.push(...block.rows);
    }
    emptyShowing = false;
  }
  reconcile(tb, wanted, reused);
  rendered = next;
  renderedGrouped = state.groupingEnabled;
  updateFilterBanner();
}

// Child rows of an expanded group, keeping those already built for the same member.
function createGroupChildRowsKeeping(group, previous, now) {
  const out = [];
  const missing = [];
  for (const alert of group.members.slice(1)) {
    const tr = previous.get(alert);
    if (tr) out.push([alert, tr]);
    else {
      out.push([alert, null]);
      missing.push(alert);
    }
  }
  if (missing.length) {
    const built = createGroupChildRows({ ...group, members: [group.head, ...missing] }, now);
    let i = 0;
    for (const pair of out) if (pair[1] === null) pair[1] = built[i++];
  }
  return out;
}

// ---- live alerts ----

// Where the viewport of the table is, kept from its own events so that a frame never has
// to ask the layout for it.
const view = { height: 600, scrollTop: 0 };
// A block is never shorter than this: blocks past the screen are not flashed.
const MIN_BLOCK_PX = 60;

function capList(list) {
  const max = maxAlerts();
  if (list.length > max) list.length = max;
}

// Arrival order of live alerts, so that alerts that came while a command was answering
// (start-up's get_alerts, Clear) can be told from those the answer covers.
let arrivals = 0;
const arrivalOf = new WeakMap();

export function arrivalMark() {
  return arrivals;
}

// Live alerts (shown or held by pause) that arrived after `mark`, newest first.
export function arrivedSince(mark) {
  const later = (a) => (arrivalOf.get(a) ?? 0) > mark;
  return state.pausedAlerts.filter(later).concat(state.alerts.filter(later));
}

// A list from the core with the live alerts it does not hold yet put in front.
export function mergeLiveAlerts(list, live) {
  const known = new Set(list.map(alertIdentity));
  return live.filter((a) => !known.has(alertIdentity(a))).concat(list);
}

export function addAlert(alert) {
  if (!alert || typeof alert !== 'object') return;
  countEvent();
  applyCachedNewsContext(alert);
  arrivals += 1;
  arrivalOf.set(alert, arrivals);

  if (state.isPaused) {
    state.pausedAlerts.unshift(alert);
    updatePauseButton();
    return;
  }

  state.alerts.unshift(alert);
  capList(state.alerts);
  scheduleRender('symbols', 'stats');

  if (state.groupingEnabled) {
    scheduleRender('alerts');
    return;
  }
  if (!passesFilter(alert, Date.now())) return;
  pendingInserts.push(alert);
  scheduleRender('rows');
}

// The alerts that arrived since the last frame go in as one fragment at the top, whatever
// the sort order (the next rebuild moves them to their place); then one trim of the body.
function flushInserts() {
  if (pendingInserts.length === 0) return;
  const batch = pendingInserts.splice(0);
  if (state.groupingEnabled) return;
  const tb = body();
  const now = Date.now();
  if (emptyShowing) {
    tb.textContent = '';
    emptyShowing = false;
  }
  // Only blocks that can be on screen flash; the others would animate unseen.
  let flashBudget = Math.ceil((view.height + view.scrollTop) / MIN_BLOCK_PX) + 1;
  const frag = document.createDocumentFragment();
  const flashing = [];
  // A late frame may hold many alerts: only the newest that fit in the body are built.
  let built = 0;
  for (let i = batch.length - 1; i >= 0 && built < MAX_BODY_ROWS; i--) {
    const alert = batch[i];
    const isNew = flashBudget > 0;
    flashBudget -= 1;
    const rows = createAlertRows(alert, isNew, now);
    if (isNew) flashing.push(...rows);
    rendered.set(alert, { sig: blockSignature(alert, now), head: alert, rows });
    frag.append(...rows);
    built += rows.length;
  }
  tb.insertBefore(frag, tb.firstChild);
  // Keep the body bounded under bursts; the bottom block may lose its last rows.
  if (tb.rows.length > MAX_BODY_ROWS) {
    const range = document.createRange();
    range.setStartBefore(tb.rows[MAX_BODY_ROWS]);
    range.setEndAfter(tb.lastChild);
    range.deleteContents();
    if (rendered.size > 2 * MAX_RENDERED_ALERTS) {
      for (const [key, block] of rendered) if (!block.rows[0].isConnected) rendered.delete(key);
    }
  }
  if (flashing.length) {
    setTimeout(() => {
      for (const r of flashing) r.classList.remove('new-row');
    }, NEW_ROW_MS);
  }
}

// ---- float banner ----

// Shown while a float filter is in force and not dismissed, with what it hides.
export function updateFilterBanner() {
  const banner = byId('active-filter-banner');
  const max = state.filters.max_float;
  const show = max > 0 && !state.bannerDismissed;
  if (show) {
    const hidden = floatHiddenCount();
    const text = `Float \u2264${max / 1_000_000}M \u2014 ${hidden} alert${hidden === 1 ? '' : 's'} hidden`;
    const el = byId('filter-banner-text');
    if (el.textContent !== text) el.textContent = text;
  }
  if (banner.hidden !== !show) banner.hidden = !show;
}

// ---- pause ----

export function updatePauseButton() {
  const btn = byId('pause-btn');
  if (state.isPaused) {
    btn.textContent = `Resume (${state.pausedAlerts.length})`;
    btn.classList.add('paused');
  } else {
    btn.textContent = 'Pause';
    btn.classList.remove('paused');
  }
}

export function togglePause() {
  state.isPaused = !state.isPaused;
  if (!state.isPaused && state.pausedAlerts.length > 0) {
    const merged = state.pausedAlerts.concat(state.alerts);
    capList(merged);
    state.alerts = merged;
    state.pausedAlerts = [];
    renderNow('symbols', 'stats', 'alerts');
  }
  updatePauseButton();
}

// ---- clear ----

export async function clearAlerts() {
  const mark = arrivalMark();
  try {
    await invoke('clear_alerts', {});
  } catch (e) {
    console.error('Failed to clear alerts:', e);
    return;
  }
  // Alerts that arrived while the core was clearing are newer than the click: they stay.
  state.alerts = arrivedSince(mark);
  state.pausedAlerts = [];
  clearSymbolState();
  if (state.isPaused) state.isPaused = false;
  updatePauseButton();
  renderNow('symbols', 'stats', 'alerts', 'news', 'patterns');
}

// ---- stats ----

const STAT_IDS = {
  hod_break: 'stat-hod-count', lod_break: 'stat-lod-count', volume_acceleration: 'stat-vol-count',
  open_momentum: 'stat-om-count', top_reversal: 'stat-top-count', bottom_reversal: 'stat-bot-count',
  squeeze: 'stat-sq-count', micro_squeeze: 'stat-msq-count', fade_entry: 'stat-fade-count',
  hod_reversal: 'stat-hod-rev-count', lod_bounce: 'stat-lod-bnc-count',
};
let statEls = null;

export function updateStats() {
  if (!statEls) {
    statEls = {};
    for (const [type, id] of Object.entries(STAT_IDS)) statEls[type] = byId(id);
    statEls.total = byId('stat-total-count');
  }
  const counts = {};
  for (const type of Object.keys(STAT_IDS)) counts[type] = 0;
  for (const a of state.alerts) {
    if (Object.prototype.hasOwnProperty.call(counts, a.alert_type)) counts[a.alert_type] += 1;
  }
  // Only figures that changed are written: an unchanged text still costs a layout.
  for (const [type, el] of Object.entries(statEls)) {
    const text = String(type === 'total' ? state.alerts.length : counts[type]);
    if (el.textContent !== text) el.textContent = text;
  }
}

// ---- wiring ----

export function setupTable() {
  const table = byId('alert-table');
  table.querySelector('thead').addEventListener('click', (e) => {
    const th = e.target.closest('th.sortable');
    if (th && th.dataset.sort) setSort(th.dataset.sort);
  });
  updateSortIndicators();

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
    if (row && row.dataset.symbol) {
      const price = parseFloat(row.dataset.alertPrice);
      openSymbolDossier(row.dataset.symbol, row.dataset.alertTimestamp || null, Number.isFinite(price) ? price : null);
    }
  });

  const container = byId('table-container');
  container.addEventListener('scroll', () => {
    view.scrollTop = container.scrollTop;
  }, { passive: true });
  new ResizeObserver((entries) => {
    for (const e of entries) view.height = e.contentRect.height;
  }).observe(container);

  byId('pause-btn').addEventListener('click', togglePause);
  byId('clear-btn').addEventListener('click', clearAlerts);
}

registerRenderer('stats', updateStats);
registerRenderer('alerts', renderAlerts);
registerRenderer('rows', flushInserts);
setTableFiguresSource(() => ({ alertCount: state.alerts.length, rowCount: body() ? body().rows.length : 0 }));
