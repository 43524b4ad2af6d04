// Filter controls: the type, tier and float pills of the sidebar, their All and Clear, the
// float banner's buttons, the time-range buttons and the Group checkbox. Each change shows
// at once (through the render scheduler) and the pills are saved in the settings.

import { byId } from './dom.js';
import { TIER_FILTERS, TYPE_FILTERS, state } from './state.js';
import { renderNow } from './render.js';
import { saveFilterSettings, setAllFilters, setFloatFilter } from './filters.js';

function tickFloatRadio(value) {
  for (const r of document.querySelectorAll('input[name="float-filter"]')) {
    r.checked = Number(r.value) === value;
  }
}

// The pills as the filter state has them.
export function syncFilterControls() {
  for (const [id, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) byId(id).checked = !!state.filters[key];
  tickFloatRadio(state.filters.max_float);
}

function allFilters(on) {
  setAllFilters(on);
  syncFilterControls();
  renderNow('alerts');
  saveFilterSettings();
}

export function selectAllFilters() {
  allFilters(true);
}

export function clearAllFilters() {
  allFilters(false);
}

export function chooseFloatFilter(value) {
  setFloatFilter(value);
  tickFloatRadio(value);
  renderNow('alerts');
  saveFilterSettings();
}

export function setGrouping(on) {
  state.groupingEnabled = on;
  byId('group-alerts').checked = on;
  renderNow('alerts');
}

export function setTimeRange(button) {
  for (const b of document.querySelectorAll('.time-btn')) b.classList.toggle('active', b === button);
  const minutes = Number(button.dataset.range);
  state.timeRangeMinutes = Number.isFinite(minutes) && minutes > 0 ? minutes : 0;
  renderNow('alerts');
}

export function setupFilterControls() {
  for (const [id, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) {
    byId(id).addEventListener('change', (e) => {
      state.filters[key] = e.target.checked;
      renderNow('alerts');
      saveFilterSettings();
    });
  }
  for (const radio of document.querySelectorAll('input[name="float-filter"]')) {
    radio.addEventListener('change', (e) => {
      if (e.target.checked) chooseFloatFilter(Number(e.target.value) || 0);
    });
  }
  byId('filters-all-btn').addEventListener('click', selectAllFilters);
  byId('filters-clear-btn').addEventListener('click', clearAllFilters);
  byId('filter-banner-clear').addEventListener('click', () => chooseFloatFilter(0));
  byId('filter-banner-dismiss').addEventListener('click', () => {
    state.bannerDismissed = true;
    byId('active-filter-banner').hidden = true;
  });
  for (const b of document.querySelectorAll('.time-btn')) {
    b.addEventListener('click', () => setTimeRange(b));
  }
  byId('group-alerts').addEventListener('change', (e) => setGrouping(e.target.checked));
}
