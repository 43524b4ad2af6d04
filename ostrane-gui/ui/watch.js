// Watched symbols: the names a trader follows today. Every alert of one sounds (the core
// reads `watched_symbols` and decides the tone itself), raises a notification and is spoken
// whatever its tier, each when its own option is on; a quiet time still silences it. The
// list lives in the settings record, written only when there is one.

import { queueSettingsSave } from './persist.js';
import { state } from './state.js';
import { renderNow } from './render.js';

export function isWatched(symbol) {
  return state.watchedSymbols.has(String(symbol ?? ''));
}

// Whether the alert is one the user is told about beyond the table: tier A or watched.
export function isTopOrWatched(alert) {
  return String(alert.tier ?? alert.tier_display ?? '').toUpperCase() === 'A' || isWatched(alert.symbol);
}

// Takes the watched symbols of a settings record (start-up).
export function applyWatchSettings(settings) {
  const saved = settings && settings.watched_symbols;
  state.watchedSymbols = new Set(Array.isArray(saved) ? saved.filter((s) => typeof s === 'string' && s) : []);
  // Rows may have been built before the settings came.
  state.blocksEpoch += 1;
}

async function saveWatched() {
  const list = [...state.watchedSymbols];
  try {
    await queueSettingsSave((current) => {
      if (!current) return null;
      const record = { ...current };
      if (list.length > 0) record.watched_symbols = list;
      else delete record.watched_symbols;
      return record;
    });
  } catch (e) {
    console.error('Failed to save watched symbols:', e);
  }
}

function shown() {
  // The table's star is part of the rows already built: they are made again.
  state.blocksEpoch += 1;
  renderNow('symbols', 'alerts');
}

export function toggleWatch(symbol) {
  const s = String(symbol ?? '');
  if (!s) return Promise.resolve();
  if (state.watchedSymbols.has(s)) state.watchedSymbols.delete(s);
  else state.watchedSymbols.add(s);
  shown();
  return saveWatched();
}
