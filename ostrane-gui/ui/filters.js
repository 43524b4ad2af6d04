// Alert filter rules (type, tier, float, time range, symbol selection, muting), grouping,
// and the filter state's place in the settings record. No views here: the controls are in
// filterbar.js, and whoever changes a filter asks the render scheduler for the redraw.

import { queueSettingsSave } from './persist.js';
import { isFiniteNumber, timestampMs } from './format.js';
import { TIER_FILTERS, TYPE_FILTERS, state } from './state.js';

const TYPE_KEYS = new Set(TYPE_FILTERS.map(([, key]) => key));
const TIER_KEYS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };

function hasFloat(alert) {
  return isFiniteNumber(alert.float_shares) && alert.float_shares !== 0;
}

// The first failing test hides the alert. `withSelection` false leaves the sidebar's
// selection out: it narrows what the table shows, not what the user is told about.
export function passesFilter(alert, now = Date.now(), { withSelection = true } = {}) {
  const f = state.filters;
  if (state.mutedSymbols.has(alert.symbol)) return false;
  if (TYPE_KEYS.has(alert.alert_type) && !f[alert.alert_type]) return false;
  const tierKey = TIER_KEYS[String(alert.tier_display ?? '').toUpperCase()];
  if (tierKey && !f[tierKey]) return false;
  if (f.max_float > 0 && hasFloat(alert) && alert.float_shares > f.max_float) return false;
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

// Alerts of the whole list that the float filter hides (whatever the other filters do).
export function floatHiddenCount() {
  const max = state.filters.max_float;
  let hidden = 0;
  for (const a of state.alerts) if (hasFloat(a) && a.float_shares > max) hidden += 1;
  return hidden;
}

// ---- state changes ----

export function setAllFilters(on) {
  for (const [, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) state.filters[key] = on;
  state.filters.max_float = 0;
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
