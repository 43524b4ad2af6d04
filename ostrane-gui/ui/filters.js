// Alert filter rules (type, tier, float, scan limits, time range, symbol selection, muting),
// grouping, saved filter presets, and the filter state's place in the settings record. No views here: the controls are in
// filterbar.js, and whoever changes a filter asks the render scheduler for the redraw.

import { queueSettingsSave } from './persist.js';
import { isFiniteNumber, timestampMs } from './format.js';
import { SCAN_FILTERS, TIER_FILTERS, TYPE_FILTERS, state } from './state.js';

const TYPE_KEYS = new Set(TYPE_FILTERS.map(([, key]) => key));
const TIER_KEYS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };

function hasFloat(alert) {
  return isFiniteNumber(alert.float_shares) && alert.float_shares !== 0;
}

// The value each scan limit tests, and whether it is a floor or a ceiling. The move counts
// either way: a 5 % drop is as much a move as a 5 % rise.
const SCAN_RULES = {
  min_price: [(a) => a.price, 'min'],
  max_price: [(a) => a.price, 'max'],
  min_volume: [(a) => a.volume, 'min'],
  min_rvol: [(a) => a.volume_ratio, 'min'],
  min_move: [(a) => (isFiniteNumber(a.move_percent) ? Math.abs(a.move_percent) : null), 'min'],
};

// Whether a scan limit hides the alert; an alert without the value passes.
function scanHides(alert) {
  const f = state.filters;
  for (const [, key] of SCAN_FILTERS) {
    const limit = f[key];
    if (limit === null || limit === undefined) continue;
    const [valueOf, side] = SCAN_RULES[key];
    const v = valueOf(alert);
    if (!isFiniteNumber(v)) continue;
    if (side === 'min' ? v < limit : v > limit) return true;
  }
  return false;
}

function floatHides(alert) {
  const max = state.filters.max_float;
  return max > 0 && hasFloat(alert) && alert.float_shares > max;
}

export function scanFiltersActive() {
  return SCAN_FILTERS.some(([, key]) => state.filters[key] !== null && state.filters[key] !== undefined);
}

// The first failing test hides the alert. `withSelection` false leaves the sidebar's
// selection out: it narrows what the table shows, not what the user is told about.
export function passesFilter(alert, now = Date.now(), { withSelection = true } = {}) {
  const f = state.filters;
  if (state.mutedSymbols.has(alert.symbol)) return false;
  if (TYPE_KEYS.has(alert.alert_type) && !f[alert.alert_type]) return false;
  const tierKey = TIER_KEYS[String(alert.tier_display ?? '').toUpperCase()];
  if (tierKey && !f[tierKey]) return false;
  if (floatHides(alert)) return false;
  if (scanHides(alert)) return false;
  if (withSelection && state.selectedSymbols.size > 0 && !state.selectedSymbols.has(alert.symbol)) return false;
  if (state.timeRangeMinutes > 0) {
    const ageMinutes = (now - timestampMs(alert.timestamp)) / 60000;
    if (ageMinutes > state.timeRangeMinutes) return false;
  }
  return true;
}

// The group an alert falls in when grouping is on.
export function groupKeyOf(alert) {
  return `${alert.symbol}:${alert.alert_type}`;
}

// Groups of the filtered, sorted list by symbol and type, in order of first occurrence.
export function groupAlerts(list) {
  const groups = new Map();
  for (const alert of list) {
    const key = groupKeyOf(alert);
    let g = groups.get(key);
    if (!g) {
      g = { key, head: alert, count: 0, members: [] };
      groups.set(key, g);
    }
    g.count += 1;
    g.members.push(alert);
  }
  return [...groups.values()];
}

// Alerts of `list` (the whole list) that the float filter or a scan limit hides
// (whatever the other filters do).
export function floatHiddenCount(list) {
  let hidden = 0;
  for (const a of list) if (floatHides(a) || scanHides(a)) hidden += 1;
  return hidden;
}

// ---- reading the scan fields ----

const SUFFIXES = { K: 1e3, M: 1e6, B: 1e9 };

// A field's text as a limit: { value } (null when empty, that is off) or { error }.
// Volumes take a K, M or B suffix (500K, 1.5M).
export function parseScanInput(text, { volume = false } = {}) {
  const t = String(text ?? '').trim().replace(/,/g, '');
  if (t === '') return { value: null };
  const m = /^(\d+(?:\.\d*)?|\.\d+)([kmb])?$/i.exec(t);
  if (!m || (m[2] && !volume)) {
    return { error: t.startsWith('-') ? 'Must not be negative' : volume ? 'A number, e.g. 500K or 1.5M' : 'A number' };
  }
  const value = Number(m[1]) * (m[2] ? SUFFIXES[m[2].toUpperCase()] : 1);
  return Number.isFinite(value) ? { value } : { error: 'A number' };
}

// Whether `value` for `key` would leave a minimum above its maximum.
export function crossesLimits(key, value) {
  if (value === null) return false;
  if (key === 'min_price') return state.filters.max_price !== null && value > state.filters.max_price;
  if (key === 'max_price') return state.filters.min_price !== null && value < state.filters.min_price;
  return false;
}

// Short text of the scan limits in force (for the banner), e.g. "$1–$20, Vol ≥500K".
export function scanLimitsText() {
  const f = state.filters;
  const parts = [];
  const num = (v) => String(Number(v.toFixed(4)));
  if (f.min_price !== null && f.max_price !== null) parts.push(`$${num(f.min_price)}\u2013$${num(f.max_price)}`);
  else if (f.min_price !== null) parts.push(`Price \u2265$${num(f.min_price)}`);
  else if (f.max_price !== null) parts.push(`Price \u2264$${num(f.max_price)}`);
  if (f.min_volume !== null) parts.push(`Vol \u2265${shortVolume(f.min_volume)}`);
  if (f.min_rvol !== null) parts.push(`RVol \u2265${num(f.min_rvol)}`);
  if (f.min_move !== null) parts.push(`Move \u2265${num(f.min_move)}%`);
  return parts.join(', ');
}

export function shortVolume(v) {
  for (const [suffix, size] of [['B', 1e9], ['M', 1e6], ['K', 1e3]]) {
    if (v >= size) return `${Number((v / size).toFixed(2))}${suffix}`;
  }
  return String(v);
}

// ---- state changes ----

export function setAllFilters(on) {
  for (const [, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) state.filters[key] = on;
  state.filters.max_float = 0;
  clearScanFilters();
}

export function clearScanFilters() {
  for (const [, key] of SCAN_FILTERS) state.filters[key] = null;
}

export function setScanFilter(key, value) {
  state.filters[key] = value;
  state.bannerDismissed = false;
}

// ---- presets ----

export function filterPresets() {
  const list = state.currentSettings && state.currentSettings.filter_presets;
  return Array.isArray(list) ? list.filter((p) => p && typeof p.name === 'string') : [];
}

// The whole filter state (pills, float, scan limits) under a name, in the file's form.
export function presetOfCurrentFilters(name) {
  const pills = {};
  for (const [, key, settingsKey] of [...TYPE_FILTERS, ...TIER_FILTERS]) pills[settingsKey] = !!state.filters[key];
  const preset = { name, pills, max_float_filter: state.filters.max_float };
  for (const [, key, settingsKey] of SCAN_FILTERS) if (state.filters[key] !== null) preset[settingsKey] = state.filters[key];
  return preset;
}

// Puts a preset's filters in force; a pill it does not name is on.
export function applyPreset(preset) {
  const pills = preset.pills && typeof preset.pills === 'object' ? preset.pills : {};
  for (const [, key, settingsKey] of [...TYPE_FILTERS, ...TIER_FILTERS]) state.filters[key] = pills[settingsKey] !== false;
  state.filters.max_float = isFiniteNumber(preset.max_float_filter) && preset.max_float_filter > 0 ? preset.max_float_filter : 0;
  for (const [, key, settingsKey] of SCAN_FILTERS) state.filters[key] = limitOf(preset[settingsKey]);
  state.bannerDismissed = false;
}

function limitOf(v) {
  return isFiniteNumber(v) && v >= 0 ? v : null;
}

// Saves the presets list (a preset of the same name is replaced in place).
export async function savePresets(build) {
  try {
    await queueSettingsSave((current) => {
      if (!current) return null;
      const list = build(Array.isArray(current.filter_presets) ? current.filter_presets : []);
      const record = filterSettingsRecord(current);
      if (list.length > 0) record.filter_presets = list;
      else delete record.filter_presets;
      return record;
    });
  } catch (e) {
    console.error('Failed to save filter presets:', e);
  }
}

export function setFloatFilter(value) {
  state.filters.max_float = value;
  state.bannerDismissed = false;
}

// ---- settings ----

// Applies the filter part of a loaded settings record (start-up).
export function applyFilterSettings(settings) {
  for (const [, key, settingsKey] of [...TYPE_FILTERS, ...TIER_FILTERS]) {
    state.filters[key] = settings[settingsKey] !== false;
  }
  state.filters.max_float = isFiniteNumber(settings.max_float_filter) ? settings.max_float_filter : 0;
  for (const [, key, settingsKey] of SCAN_FILTERS) state.filters[key] = limitOf(settings[settingsKey]);
}

// The loaded settings record with the page's filter state, schemes and pane toggles put in.
export function filterSettingsRecord(base) {
  const record = { ...base };
  for (const [, key, settingsKey] of [...TYPE_FILTERS, ...TIER_FILTERS]) record[settingsKey] = !!state.filters[key];
  record.float_color_scheme = state.colorSchemes.float;
  record.volume_color_scheme = state.colorSchemes.volume;
  record.filter_news_by_symbol = state.filterNewsBySymbol;
  record.filter_patterns_by_symbol = state.filterPatternsBySymbol;
  record.max_float_filter = state.filters.max_float;
  // Scan limits go in only when set, so that a file saved without them stays as it was.
  for (const [, key, settingsKey] of SCAN_FILTERS) {
    if (state.filters[key] !== null) record[settingsKey] = state.filters[key];
    else delete record[settingsKey];
  }
  return record;
}

// Nothing is saved until a settings record has been loaded.
export async function saveFilterSettings() {
  try {
    await queueSettingsSave((current) => (current ? filterSettingsRecord(current) : null));
  } catch (e) {
    console.error('Failed to save filter settings:', e);
  }
}
