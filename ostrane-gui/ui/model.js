// The alert model: the page's mirror of the core's alert list, and its one owner. Every
// change of the list (the core's answer to get_alerts, live alerts, recovered alerts,
// pause and resume, Clear, the maximum, news annotation) goes through here, and so do the
// filter and sort that make the table's rows, the groups, the counts per symbol and the
// stats. Every row is known by the core's `seq`. Views read it and take a report of what
// changed once a frame; the model knows no view and no pane.

import { alertIdentity, compareText, tierRank, timestampMs } from './format.js';
import { maxAlerts, state, TYPE_FILTERS } from './state.js';
import { groupAlerts, passesFilter } from './filters.js';

// ---- the list ----

// Shown rows and the pause buffer, each newest first, every row held by its id, and the
// ids by identity (symbol, type, instant): one alert is never listed twice.
let shown = [];
let buffer = [];
const byId = new Map();
const byIdentity = new Map();
// The highest seq of the last get_alerts answer: a live alert at or under it was in that
// answer, or was dropped by the core before it.
let seqFloor = 0;

function seqOf(alert) {
  const s = alert.seq;
  return typeof s === 'number' && Number.isFinite(s) && s > 0 ? s : null;
}

// Every record that enters goes through this first (the news context seen for its symbol).
let decorate = () => {};
export function setRecordHook(fn) {
  decorate = typeof fn === 'function' ? fn : () => {};
}

function hold(alert) {
  const id = idOf(alert);
  byId.set(id, alert);
  byIdentity.set(alertIdentity(alert), id);
}

function release(alert) {
  const id = idOf(alert);
  byId.delete(id);
  const key = alertIdentity(alert);
  if (byIdentity.get(key) === id) byIdentity.delete(key);
}

function reindex() {
  byId.clear();
  byIdentity.clear();
  for (const a of shown) hold(a);
  for (const a of buffer) hold(a);
}

// Whether the page already holds this alert (or held it in the get_alerts answer).
export function isHeld(alert) {
  const s = seqOf(alert);
  if (s !== null && (s <= seqFloor || byId.has(s))) return true;
  return byIdentity.has(alertIdentity(alert));
}

// The rows shown, newest first: a copy, the list is the model's.
export function listedAlerts() {
  return shown.slice();
}

export function pausedCount() {
  return buffer.length;
}

export function alertById(id) {
  return byId.get(id) ?? null;
}

// The highest seq held or answered: Clear keeps only what comes after it.
export function highestSeq() {
  let max = seqFloor;
  for (const id of byId.keys()) if (id > max) max = id;
  return max;
}

// Keeps the shown rows at the maximum, dropping the oldest; returns what went.
function cap() {
  const max = maxAlerts();
  if (shown.length <= max) return [];
  const dropped = shown.splice(max);
  for (const a of dropped) release(a);
  return dropped;
}

// ---- what changed, for the views ----

// Every row is known by its id: the core's `seq`. A row without one (none should come from
// the core) gets a negative id of its own, so that it can be reported all the same.
const localIds = new WeakMap();
let lastLocalId = 0;
export function idOf(alert) {
  const s = seqOf(alert);
  if (s !== null) return s;
  let id = localIds.get(alert);
  if (id === undefined) {
    lastLocalId -= 1;
    id = lastLocalId;
    localIds.set(alert, id);
  }
  return id;
}

// The change report: what changed in the list since the views last took it (once a frame).
//   inserted  ids that joined the shown list (live, recovered, resumed, a re-read's new rows)
//   removed   ids that left it (trimmed, cleared, absent from a re-read)
//   updated   ids still listed whose record changed (news annotation, a re-read's new record)
//   symbols   symbols whose count over the shown list may have changed
//   total     whether the shown list changed (its rows, so its counts)
//   paused    whether the pause buffer's length changed
//   rebuild   the rows must be made again (a filter, the sort, grouping, a mute)
// The id lists are in no set order and net over the interval: an id that went in and out
// again is in none, one that went out and came back is `updated`. The pause buffer's rows
// are in no list until they are shown.
function emptyReport() {
  return { inserted: [], removed: [], updated: [], symbols: [], total: false, paused: false, rebuild: false };
}
// id -> 'inserted' | 'removed' | 'updated', in the order first touched.
let touched = new Map();
let symbolsTouched = new Set();
const pending = { rows: false, total: false, paused: false, rebuild: false };
const listeners = [];

const NEXT = {
  inserted: { undefined: 'inserted', removed: 'updated', updated: 'updated', inserted: 'inserted' },
  removed: { undefined: 'removed', inserted: null, updated: 'removed', removed: 'removed' },
  updated: { undefined: 'updated', inserted: 'inserted', updated: 'updated', removed: 'removed' },
};

function note(kind, alert) {
  const id = idOf(alert);
  const next = NEXT[kind][touched.get(id)];
  if (next === null) touched.delete(id);
  else touched.set(id, next);
  pending.rows = true;
  if (kind !== 'updated') {
    symbolsTouched.add(alert.symbol);
    pending.total = true;
  }
}

// The shown list was changed wholesale: what differs from `before` is reported.
function noteDiff(before) {
  const was = new Map();
  for (const a of before) was.set(idOf(a), a);
  for (const a of shown) {
    const id = idOf(a);
    const old = was.get(id);
    if (old === undefined) note('inserted', a);
    else {
      if (old !== a) note('updated', a);
      was.delete(id);
    }
  }
  for (const a of was.values()) note('removed', a);
}

export function onChange(fn) {
  listeners.push(fn);
}

// Listeners hear that something changed: `rows` (an id was touched), `total`, `paused` and
// `rebuild` as in the report so far, which is taken once a frame.
function notify() {
  for (const fn of listeners) fn(pending);
}

// The views take what changed since their last look, and the slate is wiped.
export function takeChange() {
  const r = emptyReport();
  for (const [id, kind] of touched) r[kind].push(id);
  r.symbols = [...symbolsTouched];
  r.total = pending.total;
  r.paused = pending.paused;
  r.rebuild = pending.rebuild;
  touched = new Map();
  symbolsTouched = new Set();
  pending.rows = false;
  pending.total = false;
  pending.paused = false;
  pending.rebuild = false;
  return r;
}

function listChanged({ rebuild = true } = {}) {
  if (rebuild) pending.rebuild = true;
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
  const alerts = sortAlerts(shown.filter((a) => passesFilter(a, now)));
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
  pending.rebuild = true;
}

// ---- counts ----

const STAT_TYPES = TYPE_FILTERS.map(([, key]) => key);
let counted = null;
// Since the views last looked: the symbols whose count changed, and whether the list of
// symbols itself changed (one came or went, or everything was counted again).
let countChange = { symbols: new Set(), listed: true };

export function takeCountChange() {
  const c = countChange;
  countChange = { symbols: new Set(), listed: false };
  return c;
}

// A live alert in or out of the counts, without counting the whole list again.
function countOne(alert, d) {
  const n = (counted.symbols.get(alert.symbol) || 0) + d;
  if (n > 0) {
    if (!counted.symbols.has(alert.symbol)) countChange.listed = true;
    counted.symbols.set(alert.symbol, n);
  } else {
    counted.symbols.delete(alert.symbol);
    countChange.listed = true;
  }
  countChange.symbols.add(alert.symbol);
  if (Object.prototype.hasOwnProperty.call(counted.types, alert.alert_type)) counted.types[alert.alert_type] += d;
}

// Per symbol and per type over the whole list (not filtered, not the pause buffer).
export function counts() {
  if (!counted) {
    const symbols = new Map();
    const types = {};
    for (const t of STAT_TYPES) types[t] = 0;
    for (const a of shown) {
      symbols.set(a.symbol, (symbols.get(a.symbol) || 0) + 1);
      if (Object.prototype.hasOwnProperty.call(types, a.alert_type)) types[a.alert_type] += 1;
    }
    counted = { symbols, types, total: shown.length };
    countChange.listed = true;
  }
  return counted;
}

// ---- the list's changes ----

// The core's whole list (get_alerts, at start-up and after `alerts-reset`; the answer may
// come before or after events sent meanwhile). Every row held with a seq above the
// answer's highest is newer than the answer and stays, shown or buffered. A record held
// already is kept (the core never changes a numbered row, and ours carries its news).
// During Pause the table holds still: rows of the answer not on it go to the buffer.
export function replaceAll(list) {
  const rows = (Array.isArray(list) ? list : []).filter((a) => a && typeof a === 'object');
  let top = 0;
  for (const a of rows) {
    const s = seqOf(a);
    if (s !== null && s > top) top = s;
  }
  const newer = (a) => idOf(a) > top;
  const answer = [];
  const seen = new Set();
  for (const a of rows) {
    const id = idOf(a);
    if (seen.has(id)) continue;
    seen.add(id);
    const held = byId.get(id);
    if (held) answer.push(held);
    else {
      decorate(a);
      answer.push(a);
    }
  }
  const before = shown;
  const bufferedBefore = buffer.length;
  if (state.isPaused) {
    const onTable = new Set(shown.map(idOf));
    buffer = buffer.filter(newer).concat(answer.filter((a) => !onTable.has(idOf(a))));
  } else {
    shown = shown.filter(newer).concat(answer);
    buffer = [];
  }
  seqFloor = Math.max(seqFloor, top);
  reindex();
  cap();
  if (buffer.length !== bufferedBefore) pending.paused = true;
  noteDiff(before);
  listChanged();
}

// A `new-alert`. Returns false when the alert is already held (or was in the last
// get_alerts answer) and so was dropped.
export function addLive(alert) {
  if (!alert || typeof alert !== 'object') return false;
  if (isHeld(alert)) return false;
  decorate(alert);
  hold(alert);
  if (state.isPaused) {
    buffer.unshift(alert);
    pending.paused = true;
    notify();
    return true;
  }
  shown.unshift(alert);
  const dropped = cap();
  if (counted) {
    countOne(alert, 1);
    for (const a of dropped) countOne(a, -1);
    counted.total = shown.length;
  }
  note('inserted', alert);
  for (const a of dropped) note('removed', a);
  if (rowsCache && !state.groupingEnabled) {
    if (dropped.length) {
      const gone = new Set(dropped);
      rowsCache.alerts = rowsCache.alerts.filter((a) => !gone.has(a));
    }
    if (passesFilter(alert, Date.now())) rowsCache.alerts.unshift(alert);
  } else {
    rowsCache = null;
    pending.rebuild = true;
  }
  notify();
  return true;
}

// Rows the core put into its list by time (`alerts-recovered` after an interruption of
// the feed, `alerts-history` at start-up), newest first. Each goes in at its place by time, into the pause buffer while paused, so the
// rows around it keep their order. Returns how many went in.
export function addRecovered(rows) {
  const list = Array.isArray(rows) ? rows : [];
  const taken = [];
  for (const a of list) {
    if (!a || typeof a !== 'object' || isHeld(a)) continue;
    decorate(a);
    hold(a);
    taken.push({ a, t: alertMs(a) });
  }
  if (taken.length === 0) return 0;
  taken.sort((x, y) => y.t - x.t);
  const before = shown.slice();
  const target = state.isPaused ? buffer : shown;
  let i = 0;
  for (const { a, t } of taken) {
    while (i < target.length && !(alertMs(target[i]) < t)) i += 1;
    target.splice(i, 0, a);
    i += 1;
  }
  if (state.isPaused) pending.paused = true;
  else {
    cap();
    noteDiff(before);
  }
  listChanged();
  return taken.length;
}

export function setPaused(paused) {
  if (state.isPaused === paused) return;
  state.isPaused = paused;
  if (!paused && buffer.length > 0) {
    const before = shown;
    shown = buffer.concat(shown);
    buffer = [];
    cap();
    pending.paused = true;
    noteDiff(before);
    listChanged();
  }
}

// Records change only here: `change` is applied to every held record (shown or buffered)
// that `match` accepts; the shown ones are reported as updated. Returns how many changed.
export function updateAlerts(match, change) {
  let n = 0;
  for (const a of buffer) {
    if (match(a)) {
      change(a);
      n += 1;
    }
  }
  let shownChanged = false;
  for (const a of shown) {
    if (match(a)) {
      change(a);
      note('updated', a);
      n += 1;
      shownChanged = true;
    }
  }
  if (shownChanged) notify();
  return n;
}

// After the core cleared its list (the command was sent when `mark` was the highest seq
// held): what came since is newer than the click and stays; the pause ends.
export function clearAll(mark) {
  const after = (a) => idOf(a) > mark;
  const before = shown;
  if (buffer.length) pending.paused = true;
  shown = buffer.filter(after).concat(shown.filter(after));
  buffer = [];
  state.isPaused = false;
  reindex();
  noteDiff(before);
  listChanged();
}
