// Settings dialog: read fresh from the core on every opening, sent back whole on save.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { state } from './state.js';
import { queueSettingsSave } from './persist.js';
import { filterSettingsRecord } from './filters.js';
import { applySoundSettings, setSoundVolume, testSound } from './sounds.js';
import { renderNow } from './render.js';
import { speechUnavailableReason } from './speech.js';

function modal() {
  return byId('settings-modal');
}

export function isSettingsOpen() {
  return !modal().classList.contains('hidden');
}

function setVolumeField(value) {
  byId('sound-volume').value = String(value);
  byId('volume-display').textContent = `${value}%`;
}

function setSelect(id, value) {
  const el = byId(id);
  el.value = value;
  // A value the list does not offer would leave the field blank; keep the first option then.
  if (el.value !== value && el.options.length) el.selectedIndex = 0;
}

const orEmpty = (v) => (v === null || v === undefined ? '' : String(v));
const numberOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

export function populateSettingsForm(s) {
  byId('api-url').value = orEmpty(s.api_url);
  setSelect('protocol', s.protocol || 'ws');
  byId('quic-url').value = orEmpty(s.quic_url);
  byId('api-key').value = orEmpty(s.api_key);
  // The core upper-cases the tier and keeps everything for any value but A and B.
  const tier = orEmpty(s.min_tier).toUpperCase();
  setSelect('min-tier', tier === 'A' || tier === 'B' ? tier : 'C');
  byId('max-alerts').value = orEmpty(s.max_alerts);
  byId('audio-alerts').checked = !!s.audio_alerts;
  byId('desktop-notifications').checked = s.desktop_notifications === true;
  byId('speak-alerts').checked = s.speak_alerts === true;
  byId('announce-alerts').checked = s.announce_alerts === true;
  byId('record-session').checked = s.record_session === true;
  setSelect('float-color-scheme', s.float_color_scheme || 'green-cyan-red');
  setSelect('volume-color-scheme', s.volume_color_scheme || 'orange-magenta');
  setSelect('alert-sound', s.alert_sound || 'beep');
  setVolumeField(numberOr(s.sound_volume, 30));
  byId('startup-alerts-limit').value = String(numberOr(s.startup_alerts_limit, 50));
  byId('startup-news-limit').value = String(numberOr(s.startup_news_limit, 20));
}

// Says so beside the option when the speech service cannot be reached; nothing else changes.
async function showSpeechStatus() {
  const note = byId('speech-status');
  const reason = await speechUnavailableReason();
  note.textContent = reason === null ? '' : `Speech service not available: ${reason}`;
  note.hidden = reason === null;
}

// Why the last save failed, in the dialog itself (the dialog stays open to try again);
// null clears it.
function showSaveError(text) {
  const note = byId('settings-error');
  note.textContent = text === null ? '' : `Not saved: ${text}`;
  note.hidden = text === null;
}

export async function openSettings() {
  showSaveError(null);
  modal().classList.remove('hidden');
  showSpeechStatus();
  try {
    const s = await invoke('get_settings', {});
    state.currentSettings = s;
    populateSettingsForm(s);
  } catch (e) {
    console.error('Failed to get settings:', e);
    byId('api-url').value = '';
    setSelect('protocol', 'ws');
    byId('quic-url').value = '';
    setSelect('min-tier', 'C');
    byId('max-alerts').value = '1000';
    byId('audio-alerts').checked = true;
  }
}

export function closeSettings() {
  modal().classList.add('hidden');
}

export function toggleSettings() {
  if (isSettingsOpen()) closeSettings();
  else openSettings();
}

// A whole number from a number field; `empty` when the field is empty.
function wholeNumber(id, empty) {
  const raw = byId(id).value.trim();
  if (raw === '') return empty;
  const n = Number(raw);
  return Number.isFinite(n) ? Math.trunc(n) : empty;
}

function trimmedOrNull(id) {
  const v = byId(id).value.trim();
  return v === '' ? null : v;
}

export function buildSettingsRecord() {
  const loaded = state.currentSettings || {};
  const record = filterSettingsRecord(loaded);
  Object.assign(record, {
    api_url: trimmedOrNull('api-url'),
    api_key: trimmedOrNull('api-key'),
    protocol: byId('protocol').value,
    quic_url: byId('quic-url').value.trim(),
    min_tier: byId('min-tier').value,
    max_alerts: wholeNumber('max-alerts', null),
    audio_alerts: byId('audio-alerts').checked,
    float_color_scheme: byId('float-color-scheme').value,
    volume_color_scheme: byId('volume-color-scheme').value,
    alert_sound: byId('alert-sound').value,
    sound_volume: Math.min(Math.max(wholeNumber('sound-volume', 30), 0), 100),
    startup_alerts_limit: wholeNumber('startup-alerts-limit', 50),
    startup_news_limit: wholeNumber('startup-news-limit', 20),
    bottom_panes_height: loaded.bottom_panes_height ?? null,
    pattern_pane_ratio: loaded.pattern_pane_ratio ?? null,
  });
  // Sent only once the option was ever on, so the record stays as it was while it is not.
  const notify = byId('desktop-notifications').checked;
  if (notify || 'desktop_notifications' in loaded) record.desktop_notifications = notify;
  const speak = byId('speak-alerts').checked;
  if (speak || 'speak_alerts' in loaded) record.speak_alerts = speak;
  const announce = byId('announce-alerts').checked;
  if (announce || 'announce_alerts' in loaded) record.announce_alerts = announce;
  const recordSession = byId('record-session').checked;
  if (recordSession || 'record_session' in loaded) record.record_session = recordSession;
  return record;
}

export async function saveSettings(e) {
  if (e) e.preventDefault();
  let record;
  try {
    // Built from the form when its turn comes, on top of any save sent before it.
    record = await queueSettingsSave(() => buildSettingsRecord());
  } catch (err) {
    console.error('Failed to save settings:', err);
    showSaveError(err instanceof Error ? err.message : String(err));
    return;
  }
  applySoundSettings(record);
  const schemesChanged = record.float_color_scheme !== state.colorSchemes.float ||
    record.volume_color_scheme !== state.colorSchemes.volume;
  state.colorSchemes.float = record.float_color_scheme;
  state.colorSchemes.volume = record.volume_color_scheme;
  if (schemesChanged) renderNow('alerts');
  closeSettings();
}

export function setupSettingsDialog() {
  byId('settings-btn').addEventListener('click', openSettings);
  byId('settings-close').addEventListener('click', closeSettings);
  byId('settings-cancel').addEventListener('click', closeSettings);
  modal().addEventListener('click', (e) => {
    if (e.target === modal()) closeSettings();
  });
  byId('settings-form').addEventListener('submit', saveSettings);
  byId('apikey-toggle').addEventListener('click', () => {
    const field = byId('api-key');
    const showing = field.type === 'password';
    field.type = showing ? 'text' : 'password';
    byId('apikey-toggle').title = showing ? 'Hide key' : 'Show key';
  });
  byId('sound-volume').addEventListener('input', (e) => {
    const v = Number(e.target.value);
    byId('volume-display').textContent = `${v}%`;
    setSoundVolume(v / 100);
  });
  byId('test-sound-btn').addEventListener('click', testSound);
}
