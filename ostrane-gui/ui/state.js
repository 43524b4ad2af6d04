// Page-wide state, shared by the page's modules. One thread runs the page, so plain
// objects suffice.

import { DelayWindow } from './feedhealth.js';

export const MAX_RENDERED_ALERTS = 200;
export const DEFAULT_MAX_ALERTS = 1000;

export const TYPE_FILTERS = [
  // [checkbox id, filter key, settings key]
  ['filter-hod', 'hod_break', 'show_hod_break'],
  ['filter-lod', 'lod_break', 'show_lod_break'],
  ['filter-vol', 'volume_acceleration', 'show_volume_accel'],
  ['filter-om', 'open_momentum', 'show_open_momentum'],
  ['filter-top', 'top_reversal', 'show_top_reversal'],
  ['filter-bot', 'bottom_reversal', 'show_bottom_reversal'],
  ['filter-squeeze', 'squeeze', 'show_squeeze'],
  ['filter-msq', 'micro_squeeze', 'show_micro_squeeze'],
  ['filter-fade', 'fade_entry', 'show_fade_entry'],
  ['filter-hod-rev', 'hod_reversal', 'show_hod_reversal'],
  ['filter-lod-bnc', 'lod_bounce', 'show_lod_bounce'],
];

export const TIER_FILTERS = [
  ['filter-tier-a', 'tier_a', 'show_tier_a'],
  ['filter-tier-b', 'tier_b', 'show_tier_b'],
  ['filter-tier-c', 'tier_c', 'show_tier_c'],
];

// Scan limits beside the float pills: [field id, filter key, settings key]. null is off.
export const SCAN_FILTERS = [
  ['filter-min-price', 'min_price', 'min_price_filter'],
  ['filter-max-price', 'max_price', 'max_price_filter'],
  ['filter-min-volume', 'min_volume', 'min_volume_filter'],
  ['filter-min-rvol', 'min_rvol', 'min_rvol_filter'],
  ['filter-min-move', 'min_move', 'min_move_filter'],
];

function allFiltersOn() {
  const f = { max_float: 0 };
  for (const [, key] of SCAN_FILTERS) f[key] = null;
  for (const [, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) f[key] = true;
  return f;
}

export const state = {
  // settings record last read or last accepted by the core; null until loaded
  currentSettings: null,
  // the replay's progress (get_replay_status) when the window plays a recording; else null
  replay: null,

  // alert table (the list itself is the model's, model.js)
  isPaused: false,
  sortColumn: 'time',
  sortDirection: 'desc',
  colorSchemes: { float: 'green-cyan-red', volume: 'orange-magenta' },

  // bumped when a page-wide mark on the rows changes (the watched symbols' stars): the
  // table then builds the rows on screen again; a record's own change goes through the model
  blocksEpoch: 0,

  // filters and grouping
  filters: allFiltersOn(),
  bannerDismissed: false,
  timeRangeMinutes: 0,
  symbolCounts: new Map(),
  selectedSymbols: new Set(), // insertion order = order of selection
  lastClickedSymbol: null,
  symbolSearchQuery: '',
  mutedSymbols: new Set(),
  watchedSymbols: new Set(),
  watchedOnly: false, // the sidebar lists the watched symbols alone
  groupingEnabled: false,
  expandedGroups: new Set(),

  // feed health: delays of the latest live alerts, the last interruption's notice
  feedDelays: new DelayWindow(),
  gapNotice: null,
  // why each feed is down, by feed ('alerts', 'pattern', 'news'); null while it is up
  feedDown: { alerts: null, pattern: null, news: null },

  // pattern and news panes
  filterNewsBySymbol: true,
  filterPatternsBySymbol: true,
  patternAlerts: [],
  newsArticles: [],
  pausedNews: [],
  isNewsPaused: false,
  fetchedSymbolNews: [],
  isLoadingSymbolNews: false,
  selectedNewsItem: null, // article_id as text
  newsContextCache: new Map(),
};

export function maxAlerts() {
  const m = state.currentSettings && state.currentSettings.max_alerts;
  return typeof m === 'number' && m > 0 ? m : DEFAULT_MAX_ALERTS;
}
