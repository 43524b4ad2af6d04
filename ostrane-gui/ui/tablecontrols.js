// The table's controls: sorting by the heads, Pause and Clear. What they change is the
// model's; the table shows it.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { state } from './state.js';
import { renderNow } from './render.js';
import { clearSymbolState } from './symbols.js';
import { clearAll, highestSeq, onChange, pausedCount, setPaused } from './model.js';
import { renderAlerts } from './table.js';

// ---- sorting ----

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

// ---- pause ----

export function updatePauseButton() {
  const btn = byId('pause-btn');
  const text = state.isPaused ? `Resume (${pausedCount()})` : 'Pause';
  if (btn.textContent !== text) btn.textContent = text;
  btn.classList.toggle('paused', state.isPaused);
}

export function togglePause() {
  setPaused(!state.isPaused);
  if (!state.isPaused) renderNow('symbols', 'stats', 'alerts');
  updatePauseButton();
}

// ---- clear ----

export async function clearAlerts() {
  const mark = highestSeq();
  try {
    await invoke('clear_alerts', {});
  } catch (e) {
    console.error('Failed to clear alerts:', e);
    return;
  }
  clearAll(mark);
  clearSymbolState();
  updatePauseButton();
  renderNow('symbols', 'stats', 'alerts', 'news', 'patterns');
}

// ---- wiring ----

export function setupTableControls() {
  byId('alert-table').querySelector('thead').addEventListener('click', (e) => {
    const th = e.target.closest('th.sortable');
    if (th && th.dataset.sort) setSort(th.dataset.sort);
  });
  updateSortIndicators();

  byId('pause-btn').addEventListener('click', togglePause);
  byId('clear-btn').addEventListener('click', clearAlerts);
}

// The held count shows on the button while paused.
onChange((c) => {
  if (c.paused) updatePauseButton();
});
