// The alert model: the one owner of the page's alert list. Every change of the list (the
// core's answer to get_alerts, start-up's history, live alerts, recovered alerts, pause and
// resume, Clear, the maximum) goes through here, and so do the filter and sort that make
// the table's rows, the groups, the counts per symbol and the stats. Views read it and are
// told what changed; the model knows no view.
//
// The list itself stays in `state.alerts` / `state.pausedAlerts` so that readers (export,
// news annotation, the float banner) need nothing else; nothing but this module assigns
// or mutates them.

import { alertIdentity, compareText, tierRank, timestampMs } from './format.js';
import { maxAlerts, state, TYPE_FILTERS } from './state.js';
import { groupAlerts, passesFilter } from './filters.js';
import { applyCachedNewsContext } from './panedata.js';

// ---- identity and sequence numbers ----

// Identities of every alert held, shown or buffered by pause.
const held = new Set();
// Sequence numbers of the alerts held, and the highest of the last get_alerts answer:
// a live alert at or under it was in that answer.
const seqsHeld = new Set();
let seqFloor = 0;

function seqOf(alert) {
  const s = alert.seq;
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : null;
}

function hold(alert) {
  held.add(alertIdentity(alert));
  const s = seqOf(alert);
  if (s !== null) seqsHeld.add(s);
}

function reindex() {
  held.clear();
  seqsHeld.clear();
  for (const a of state.alerts) hold(a);
  for (const a of state.pausedAlerts) hold(a);
}

// Whether the page already lists this alert (or listed it in the get_alerts answer).
export function isHeld(alert) {
  const s = seqOf(alert);
  if (s !== null && (s <= seqFloor || seqsHeld.has(s))) return true;
  return held.has(alertIdentity(alert));
}

// Keeps the list at the maximum, dropping the oldest; the index forgets what was dropped.
function cap(list) {
  const max = maxAlerts();
  if (list.length <= max) return [];
  const dropped = list.splice(max);
  return dropped;
}

function forget(dropped) {
  if (dropped.length === 0) return;
  for (const a of dropped) {
    held.delete(alertIdentity(a));
    const s = seqOf(a);
    if (s !== null) seqsHeld.delete(s);
  }
}

// ---- arrival order of live alerts ----

// Alerts that arrived while a command was answering (get_alerts, Clear) are told from
// those the answer covers by their arrival number.
let arrivals = 0;
const arrivalOf = new WeakMap();

export function arrivalMark() {
  return arrivals;
}

function arrivedSince(mark) {
  const later = (a) => (arrivalOf.get(a) ?? 0) > mark;
  return { paused: state.pausedAlerts.filter(later), shown: state.alerts.filter(later) };
}

// ---- what changed, for the views ----

// Between two frames: how many live rows went in at the top of the rows, whether any rows
// went out, and whether the rows must be made again (filter, sort, a list replaced).
const change = { added: 0, removed: false, rebuild: false, counts: false };
const listeners = [];

export function onChange(fn) {
  listeners.push(fn);
}

function notify() {
  for (const fn of listeners) fn(change);
}

// The views take what changed since their last look, and the slate is wiped.
export function takeChange() {
  const c = { ...change };
  change.added = 0;
  change.removed = false;
  change.rebuild = false;
  change.counts = false;
  return c;
}

function listChanged({ rebuild = true } = {}) {
  if (rebuild) change.rebuild = true;
  change.counts = true;
  counted = null;
  rowsCache = null;
  notify();
}

// ---- the rows: filtered and sorted ----

// An alert's time in milliseconds, read once: sorting a few thousand alerts would otherwise
// parse every time text at every rebuild.
const timeOf = new WeakMap();
function alertMs(alert) {
  let ms = timeOf.get(alert);
  if (ms === undefined) {
    ms = timestampMs(alert.timestamp);
    timeOf.set(alert, ms);
  }
  return ms;
}

function sortValue(alert, key) {
  switch (key) {
    case 'time': return alertMs(alert);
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

// The table's rows: the alerts that pass the filters, sorted; or, with grouping on, the
// groups of that list. Live alerts that pass go in at the top whatever the sort, until
// the next rebuild puts them in their place.
let rowsCache = null; // { alerts, groups }

function buildRows(now) {
  const alerts = sortAlerts(state.alerts.filter((a) => passesFilter(a, now)));
  return { alerts, groups: state.groupingEnabled ? groupAlerts(alerts) : null };
}

export function tableRows(now = Date.now()) {
  if (!rowsCache) rowsCache = buildRows(now);
  return rowsCache;
}

// The alerts of the table, in its order, every member of a group included.
export function visibleAlerts(now = Date.now()) {
  return tableRows(now).alerts;
}

// A filter, the sort, grouping or muting changed: the view makes the rows again at once.
export function dropRows() {
  rowsCache = null;
  change.rebuild = true;
}

// ---- counts ----

const STAT_TYPES = TYPE_FILTERS.map(([, key]) => key);
let counted = null;

// Per symbol and per type over the whole list (not filtered, not the pause buffer).
export function counts() {
  if (!counted) {
    const symbols = new Map();
    const types = {};
    for (const t of STAT_TYPES) types[t] = 0;
    for (const a of state.alerts) {
      symbols.set(a.symbol, (symbols.get(a.symbol) || 0) + 1);
      if (Object.prototype.hasOwnProperty.call(types, a.alert_type)) types[a.alert_type] += 1;
    }
    counted = { symbols, types, total: state.alerts.length };
  }
  return counted;
}

// ---- the list's changes ----

// The core's whole list (get_alerts, at start-up and after `alerts-reset`). Live alerts
// that arrived while it answered and that it does not hold stay; so do the alerts held by
// pause, which are not listed twice.
export function replaceAll(list, mark) {
  const rows = (Array.isArray(list) ? list : []).filter((a) => a && typeof a === 'object');
  let floor = 0;
  for (const a of rows) {
    const s = seqOf(a);
    if (s !== null && s > floor) floor = s;
  }
  const late = arrivedSince(mark);
  const inAnswer = new Set(rows.map(alertIdentity));
  const buffered = new Set(state.pausedAlerts.map(alertIdentity));
  const lateShown = late.shown.filter((a) => !inAnswer.has(alertIdentity(a)));
  state.alerts = lateShown.concat(rows.filter((a) => !buffered.has(alertIdentity(a))));
  seqFloor = Math.max(seqFloor, floor);
  cap(state.alerts);
  reindex();
  listChanged();
}

// Start-up's history rows (no seq): those not held go in front, in the order returned.
// Returns how many went in.
export function mergeHistory(list) {
  const rows = Array.isArray(list) ? list : [];
  const fresh = [];
  for (const a of rows) {
    if (!a || typeof a !== 'object' || isHeld(a)) continue;
    hold(a);
    fresh.push(a);
  }
  if (fresh.length) {
    state.alerts = fresh.concat(state.alerts);
    listChanged();
  }
  return fresh.length;
}

// A `new-alert`. Returns false when the alert is already held (or was in the last
// get_alerts answer) and so was dropped.
export function addLive(alert) {
  if (!alert || typeof alert !== 'object') return false;
  if (isHeld(alert)) return false;
  applyCachedNewsContext(alert);
  arrivals += 1;
  arrivalOf.set(alert, arrivals);
  hold(alert);
  if (state.isPaused) {
    state.pausedAlerts.unshift(alert);
    return true;
  }
  state.alerts.unshift(alert);
  const dropped = cap(state.alerts);
  forget(dropped);
  counted = null;
  change.counts = true;
  if (dropped.length) change.removed = true;
  if (rowsCache && !state.groupingEnabled) {
    if (dropped.length) {
      const gone = new Set(dropped);
      rowsCache.alerts = rowsCache.alerts.filter((a) => !gone.has(a));
    }
    if (passesFilter(alert, Date.now())) {
      rowsCache.alerts.unshift(alert);
      change.added += 1;
    }
  } else {
    rowsCache = null;
    change.rebuild = true;
  }
  notify();
  return true;
}

// The alerts an interruption of the feed made us miss (`alerts-recovered` rows, newest
// first). Each goes in at its place by time, into the pause buffer while paused, so the
// rows around it keep their order. Returns how many went in.
export function addRecovered(rows) {
  const list = Array.isArray(rows) ? rows : [];
  const taken = [];
  for (const a of list) {
    if (!a || typeof a !== 'object' || isHeld(a)) continue;
    hold(a);
    taken.push({ a, t: alertMs(a) });
  }
  if (taken.length === 0) return 0;
  taken.sort((x, y) => y.t - x.t);
  const target = state.isPaused ? state.pausedAlerts : state.alerts;
  let i = 0;
  for (const { a, t } of taken) {
    while (i < target.length && !(alertMs(target[i]) < t)) i += 1;
    target.splice(i, 0, a);
    i += 1;
  }
  if (!state.isPaused) forget(cap(state.alerts));
  listChanged();
  return taken.length;
}

export function setPaused(paused) {
  if (state.isPaused === paused) return;
  state.isPaused = paused;
  if (!paused && state.pausedAlerts.length > 0) {
    state.alerts = state.pausedAlerts.concat(state.alerts);
    state.pausedAlerts = [];
    forget(cap(state.alerts));
    listChanged();
  }
}

// After the core cleared its list (the command was sent at `mark`): what arrived since is
// newer than the click and stays; the pause ends.
export function clearAll(mark) {
  const late = arrivedSince(mark);
  state.alerts = late.paused.concat(late.shown);
  state.pausedAlerts = [];
  state.isPaused = false;
  reindex();
  listChanged();
}
