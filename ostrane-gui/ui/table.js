// The alert table: the page's alert list, rebuilds, live insertion, sorting, pause, clear
// and the stats bar.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { compareText, tierRank, timestampMs } from './format.js';
import { MAX_RENDERED_ALERTS, maxAlerts, state } from './state.js';
import { registerRenderer, scheduleRender, setTableFiguresSource } from './render.js';
import {
  createAlertRows, createGroupChildRows, createGroupedAlertRows, emptyStateRow,
} from './rows.js';
import { groupAlerts, passesFilter, updateFilterBanner } from './filters.js';
import { clearSymbolState, renderSymbolList, updateSymbolCounts } from './sidebar.js';
import { countEvent } from './diagnostics.js';
import { applyCachedNewsContext, renderNewsList, renderPatternList } from './panes.js';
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

export function renderAlerts() {
  const tb = body();
  const now = Date.now();
  const visible = sortAlerts(state.alerts.filter((a) => passesFilter(a, now)));
  const frag = document.createDocumentFragment();
  if (visible.length === 0) {
    frag.append(emptyStateRow());
    emptyShowing = true;
  } else if (state.groupingEnabled) {
    for (const group of groupAlerts(visible).slice(0, MAX_RENDERED_ALERTS)) {
      frag.append(...createGroupedAlertRows(group, now));
      if (group.count > 1 && state.expandedGroups.has(group.key)) {
        frag.append(...createGroupChildRows(group, now));
      }
    }
    emptyShowing = false;
  } else {
    for (const alert of visible.slice(0, MAX_RENDERED_ALERTS)) frag.append(...createAlertRows(alert, false, now));
    emptyShowing = false;
  }
  tb.replaceChildren(frag);
  updateFilterBanner();
}

// ---- live alerts ----

function capList(list) {
  const max = maxAlerts();
  if (list.length > max) list.length = max;
}

export function addAlert(alert) {
  if (!alert || typeof alert !== 'object') return;
  countEvent();
  applyCachedNewsContext(alert);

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

  const tb = body();
  if (emptyShowing) {
    tb.textContent = '';
    emptyShowing = false;
  }
  const rows = createAlertRows(alert, true);
  const frag = document.createDocumentFragment();
  frag.append(...rows);
  tb.insertBefore(frag, tb.firstChild);
  // Keep the body bounded under bursts; the bottom block may lose its last rows.
  while (tb.rows.length > MAX_BODY_ROWS) tb.deleteRow(-1);
  setTimeout(() => {
    for (const r of rows) r.classList.remove('new-row');
  }, NEW_ROW_MS);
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
    updateSymbolCounts();
    updateStats();
    renderSymbolList();
    renderAlerts();
  }
  updatePauseButton();
}

// ---- clear ----

export async function clearAlerts() {
  try {
    await invoke('clear_alerts', {});
  } catch (e) {
    console.error('Failed to clear alerts:', e);
    return;
  }
  state.alerts = [];
  state.pausedAlerts = [];
  clearSymbolState();
  if (state.isPaused) state.isPaused = false;
  updatePauseButton();
  updateStats();
  renderSymbolList();
  renderAlerts();
  renderNewsList();
  renderPatternList();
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
  for (const [type, el] of Object.entries(statEls)) {
    if (type === 'total') el.textContent = String(state.alerts.length);
    else el.textContent = String(counts[type]);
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

  byId('pause-btn').addEventListener('click', togglePause);
  byId('clear-btn').addEventListener('click', clearAlerts);
}

registerRenderer('stats', updateStats);
registerRenderer('alerts', renderAlerts);
setTableFiguresSource(() => ({ alertCount: state.alerts.length, rowCount: body() ? body().rows.length : 0 }));
