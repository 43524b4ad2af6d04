// Alert filters (type, tier, float, time range, symbol selection, muting), the float-filter
// banner, grouping and the saving of the filter state in the settings record.

import { queueSettingsSave } from './persist.js';
import { byId } from './dom.js';
import { isFiniteNumber, timestampMs } from './format.js';
import { TIER_FILTERS, TYPE_FILTERS, state } from './state.js';
import { renderAlerts } from './table.js';

const TYPE_KEYS = new Set(TYPE_FILTERS.map(([, key]) => key));
const TIER_KEYS = { A: 'tier_a', B: 'tier_b', C: 'tier_c' };

function hasFloat(alert) {
  return isFiniteNumber(alert.float_shares) && alert.float_shares !== 0;
}

// The first failing test hides the alert.
export function passesFilter(alert, now = Date.now()) {
  const f = state.filters;
  if (state.mutedSymbols.has(alert.symbol)) return false;
  if (TYPE_KEYS.has(alert.alert_type) && !f[alert.alert_type]) return false;
  const tierKey = TIER_KEYS[String(alert.tier_display ?? '').toUpperCase()];
  if (tierKey && !f[tierKey]) return false;
  if (f.max_float > 0 && hasFloat(alert) && alert.float_shares > f.max_float) return false;
  if (state.selectedSymbols.size > 0 && !state.selectedSymbols.has(alert.symbol)) return false;
  if (state.timeRangeMinutes > 0) {
    const ageMinutes = (now - timestampMs(alert.timestamp)) / 60000;
    if (ageMinutes > state.timeRangeMinutes) return false;
  }
  return true;
}

// Groups of the filtered, sorted list by symbol and type, in order of first occurrence.
export function groupAlerts(list) {
  const groups = new Map();
  for (const alert of list) {
    const key = `${alert.symbol}:${alert.alert_type}`;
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

// ---- banner ----

export function updateFilterBanner() {
  const banner = byId('active-filter-banner');
  const max = state.filters.max_float;
  if (max > 0 && !state.bannerDismissed) {
    let hidden = 0;
    for (const a of state.alerts) if (hasFloat(a) && a.float_shares > max) hidden += 1;
    byId('filter-banner-text').textContent =
      `Float \u2264${max / 1_000_000}M \u2014 ${hidden} alert${hidden === 1 ? '' : 's'} hidden`;
    banner.hidden = false;
  } else {
    banner.hidden = true;
  }
}

// ---- settings ----

function tickFloatRadio(value) {
  for (const r of document.querySelectorAll('input[name="float-filter"]')) {
    r.checked = Number(r.value) === value;
  }
}

function syncFilterCheckboxes() {
  for (const [id, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) byId(id).checked = !!state.filters[key];
}

// Applies the filter part of a loaded settings record (start-up).
export function applyFilterSettings(settings) {
  for (const [, key, settingsKey] of [...TYPE_FILTERS, ...TIER_FILTERS]) {
    state.filters[key] = settings[settingsKey] !== false;
  }
  syncFilterCheckboxes();
  const maxFloat = isFiniteNumber(settings.max_float_filter) ? settings.max_float_filter : 0;
  state.filters.max_float = maxFloat;
  tickFloatRadio(maxFloat);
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

// ---- controls ----

export function selectAllFilters() {
  setAllFilters(true);
}

export function clearAllFilters() {
  setAllFilters(false);
}

function setAllFilters(on) {
  for (const [, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) state.filters[key] = on;
  syncFilterCheckboxes();
  state.filters.max_float = 0;
  tickFloatRadio(0);
  renderAlerts();
  saveFilterSettings();
}

export function setFloatFilter(value) {
  state.filters.max_float = value;
  state.bannerDismissed = false;
  tickFloatRadio(value);
  renderAlerts();
  saveFilterSettings();
}

export function setGrouping(on) {
  state.groupingEnabled = on;
  byId('group-alerts').checked = on;
  renderAlerts();
}

export function setTimeRange(button) {
  for (const b of document.querySelectorAll('.time-btn')) b.classList.toggle('active', b === button);
  const minutes = Number(button.dataset.range);
  state.timeRangeMinutes = Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  renderAlerts();
}

export function setupFilterControls() {
  for (const [id, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) {
    byId(id).addEventListener('change', (e) => {
      state.filters[key] = e.target.checked;
      renderAlerts();
      saveFilterSettings();
    });
  }
  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    radio.addEventListener('change', (e) => {
      if (e.target.checked) setFloatFilter(Number(e.target.value) || 0);
    });
  }
  byId('filters-all-btn').addEventListener('click', selectAllFilters);
  byId('filters-clear-btn').addEventListener('click', clearAllFilters);
  byId('filter-banner-clear').addEventListener('click', () => setFloatFilter(0));
  byId('filter-banner-dismiss').addEventListener('click', () => {
    state.bannerDismissed = true;
    byId('active-filter-banner').hidden = true;
  });
  for (const b of document.querySelectorAll('.time-btn')) {
    b.addEventListener('click', () => setTimeRange(b));
  }
  byId('group-alerts').addEventListener('change', (e) => setGrouping(e.target.checked));
}
