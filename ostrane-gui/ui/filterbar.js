// Filter controls: the type, tier and float pills of the sidebar, the scan fields, the
// presets menu, their All and Clear, the float banner's buttons, the time-range buttons and
// the Group checkbox. Each change shows at once (through the render scheduler) and the
// filters are saved in the settings.

import { byId, h, hideKeepingFocus } from './dom.js';
import { SCAN_FILTERS, TIER_FILTERS, TYPE_FILTERS, state } from './state.js';
import { renderNow } from './render.js';
import {
  applyPreset, clearScanFilters, crossesLimits, filterPresets, floatHiddenCount, parseScanInput,
  presetOfCurrentFilters, saveFilterSettings, savePresets, scanFiltersActive, scanLimitsText, setAllFilters,
  setFloatFilter, setScanFilter, shortVolume,
} from './filters.js';
import { listedAlerts } from './model.js';

// ---- float banner ----

// Shown while a float filter is in force and not dismissed, with what it hides.
export function updateFilterBanner() {
  const banner = byId('active-filter-banner');
  const max = state.filters.max_float;
  const scan = scanFiltersActive();
  const show = (max > 0 || scan) && !state.bannerDismissed;
  if (show) {
    const hidden = floatHiddenCount(listedAlerts());
    const limits = [max > 0 ? `Float \u2264${max / 1_000_000}M` : '', scan ? scanLimitsText() : ''].filter(Boolean).join(', ');
    const text = `${limits} \u2014 ${hidden} alert${hidden === 1 ? '' : 's'} hidden`;
    const el = byId('filter-banner-text');
    if (el.textContent !== text) el.textContent = text;
  }
  if (show) banner.hidden = false;
  else hideKeepingFocus(banner);
}

function tickFloatRadio(value) {
  for (const r of document.querySelectorAll('input[name="float-filter"]')) {
    r.checked = Number(r.value) === value;
  }
}

function limitText(key, value) {
  if (value === null || value === undefined) return '';
  return key === 'min_volume' ? shortVolume(value) : String(value);
}

function markField(field, error) {
  field.classList.toggle('invalid', !!error);
  if (error) {
    field.setAttribute('aria-invalid', 'true');
    field.title = error;
  } else {
    field.removeAttribute('aria-invalid');
    field.title = field.id === 'filter-min-volume' ? 'Minimum volume, e.g. 500K or 1.5M' : '';
  }
}

// The pills and fields as the filter state has them.
export function syncFilterControls() {
  for (const [id, key] of [...TYPE_FILTERS, ...TIER_FILTERS]) byId(id).checked = !!state.filters[key];
  tickFloatRadio(state.filters.max_float);
  for (const [id, key] of SCAN_FILTERS) {
    const field = byId(id);
    field.value = limitText(key, state.filters[key]);
    markField(field, null);
  }
  fillPresetMenu();
}

// A field's entry: a good one (or an empty field) is put in force; a bad one is marked at
// the field and changes nothing.
function commitScanField(field, key) {
  const parsed = parseScanInput(field.value, { volume: key === 'min_volume' });
  let error = parsed.error || null;
  if (!error && crossesLimits(key, parsed.value)) error = 'The minimum is above the maximum';
  markField(field, error);
  if (error || parsed.value === state.filters[key]) return;
  setScanFilter(key, parsed.value);
  // The other price field may have been refused only for crossing this one.
  for (const [id, other] of SCAN_FILTERS) {
    if (other !== key && byId(id).classList.contains('invalid')) commitScanField(byId(id), other);
  }
  renderNow('alerts');
  saveFilterSettings();
}

// ---- presets ----

function fillPresetMenu() {
  const select = byId('filter-preset-select');
  const presets = filterPresets();
  const options = [h('option', null, 'Presets'), h('option', null, 'Save current\u2026')];
  options[0].value = '';
  options[1].value = 'save';
  if (presets.length > 0) {
    const restore = document.createElement('optgroup');
    restore.label = 'Restore';
    const remove = document.createElement('optgroup');
    remove.label = 'Delete';
    for (const p of presets) {
      const r = h('option', null, p.name);
      r.value = 'restore:' + p.name;
      restore.append(r);
      const d = h('option', null, 'Delete ' + p.name);
      d.value = 'delete:' + p.name;
      remove.append(d);
    }
    options.push(restore, remove);
  }
  select.replaceChildren(...options);
  select.value = '';
}

function showPresetForm(show) {
  const form = byId('filter-preset-form');
  form.hidden = !show;
  const name = byId('filter-preset-name');
  if (show) {
    name.value = '';
    name.focus();
  }
}

export async function saveCurrentAsPreset(rawName) {
  const name = String(rawName ?? '').trim();
  if (!name) return false;
  const preset = presetOfCurrentFilters(name);
  await savePresets((list) => {
    const next = list.filter((p) => p && p.name !== name);
    const at = list.findIndex((p) => p && p.name === name);
    if (at >= 0 && at <= next.length) next.splice(at, 0, preset);
    else next.push(preset);
    return next;
  });
  fillPresetMenu();
  return true;
}

export function restorePreset(name) {
  const preset = filterPresets().find((p) => p.name === name);
  if (!preset) return;
  applyPreset(preset);
  syncFilterControls();
  renderNow('alerts');
  saveFilterSettings();
}

export async function deletePreset(name) {
  await savePresets((list) => list.filter((p) => p && p.name !== name));
  fillPresetMenu();
}

function setupPresets() {
  const select = byId('filter-preset-select');
  select.addEventListener('change', () => {
    const v = select.value;
    select.value = '';
    if (v === 'save') showPresetForm(true);
    else if (v.startsWith('restore:')) restorePreset(v.slice(8));
    else if (v.startsWith('delete:')) deletePreset(v.slice(7));
  });
  byId('filter-preset-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    if (await saveCurrentAsPreset(byId('filter-preset-name').value)) {
      showPresetForm(false);
      select.focus();
    }
  });
  byId('filter-preset-cancel').addEventListener('click', () => showPresetForm(false));
  byId('filter-preset-name').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.stopPropagation();
      showPresetForm(false);
      select.focus();
    }
  });
  fillPresetMenu();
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
  for (const [id, key] of SCAN_FILTERS) {
    const field = byId(id);
    field.addEventListener('change', () => commitScanField(field, key));
    field.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') commitScanField(field, key);
    });
  }
  setupPresets();
  byId('filter-banner-clear').addEventListener('click', () => {
    clearScanFilters();
    syncFilterControls();
    chooseFloatFilter(0);
  });
  byId('filter-banner-dismiss').addEventListener('click', () => {
    state.bannerDismissed = true;
    hideKeepingFocus(byId('active-filter-banner'));
  });
  for (const b of document.querySelectorAll('.time-btn')) {
    b.addEventListener('click', () => setTimeRange(b));
  }
  byId('group-alerts').addEventListener('change', (e) => setGrouping(e.target.checked));
}
