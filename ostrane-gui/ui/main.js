// The page's entry: subscribes to the core's events, loads the initial state, then wires
// the controls.

import { invoke, listen } from './bridge.js';
import { byId } from './dom.js';
import { state } from './state.js';
import { startDiagnostics } from './diagnostics.js';
import { addAlert, onRebuilt, onRowClick, setupTable } from './table.js';
import { setupTableControls } from './tablecontrols.js';
import './tablestats.js';
import { addRecovered, replaceAll, setRecordHook, updateAlerts } from './model.js';
import { renderNow } from './render.js';
import { applyFilterSettings } from './filters.js';
import { setupFilterControls, syncFilterControls, updateFilterBanner } from './filterbar.js';
import { setupSidebar } from './sidebar.js';
import { setupContextMenu } from './contextmenu.js';
import { setupSettingsDialog } from './settings.js';
import { applySoundSettings, playAlertSound } from './sounds.js';
import { applySavedPaneSizes, setupResizeHandles } from './layout.js';
import { setupShortcuts } from './shortcuts.js';
import { setupStartupTip, showStartupTip } from './tip.js';
import { openSymbolDossier, setupDossier } from './dossier.js';
import { maybeNotify, onNotificationClicked } from './notify.js';
import { applyQuietSettings } from './quiet.js';
import { applyWatchSettings } from './watch.js';
import { maybeSpeak } from './speech.js';
import { maybeAnnounce } from './announce.js';
import { setupExport } from './export.js';
import {
  noteAlertDelay, noteListDelays, onAlertFeedStatus, setupFeedStatus, showRecordingStopped,
  showRecoveryNotice,
} from './feedstatus.js';
import {
  addNewsArticle, addPatternAlert, annotateAlert, applyCachedNewsContext, applyPaneSettings, handleNewsContext,
  mergeHistoricalNews,
  setConnectionStatus, setFeedDown, setNewsConnectionStatus, setPatternConnectionStatus, setupPaneControls,
} from './panes.js';
import { loadReplayStatus, onReplayProgress } from './replay.js';

// The table's rebuilds show in the float banner; a clicked row opens its symbol's dossier.
onRebuilt(updateFilterBanner);
onRowClick(({ symbol, timestamp, price }) => {
  if (symbol) openSymbolDossier(symbol, timestamp, price);
});

const EVENTS = [
  ['new-alert', (alert) => {
    // An alert the page already lists (by seq or identity) is dropped whole.
    if (!addAlert(alert)) return;
    noteAlertDelay(alert);
    maybeNotify(alert);
    maybeSpeak(alert);
    maybeAnnounce(alert);
  }],
  ['connection-status', (status) => {
    setConnectionStatus(status);
    onAlertFeedStatus(status);
  }],
  ['audio-alert', () => playAlertSound()],
  ['new-pattern', addPatternAlert],
  ['pattern-connection-status', setPatternConnectionStatus],
  ['new-news', addNewsArticle],
  ['news-connection-status', setNewsConnectionStatus],
  ['news-context', (ctx) => {
    const entry = handleNewsContext(ctx);
    // Every held alert of the symbol, those held by Pause too, through the model.
    if (entry) updateAlerts((a) => a.symbol === ctx.symbol, (a) => annotateAlert(a, entry));
  }],
  ['notification-clicked', onNotificationClicked],
  ['alerts-recovered', onAlertsRecovered],
  ['alerts-reset', () => { loadAlerts(); }],
  ['alerts-history', onAlertsHistory],
  ['replay-progress', onReplayProgress],
  ['recording-stopped', showRecordingStopped],
  ['feed-down', setFeedDown],
];

// The end of an interruption of the alert feed: the rows the core put back into its list
// join ours at their place in time, and the notice tells what happened.
function onAlertsRecovered(payload) {
  const rows = payload && Array.isArray(payload.rows) ? payload.rows : [];
  const added = addRecovered(rows);
  showRecoveryNotice(payload, added);
}

// The history the core fetched at start-up and put into its list, as numbered rows: they
// join ours at their place in time (those its get_alerts answer held are not listed twice).
function onAlertsHistory(payload) {
  const rows = payload && Array.isArray(payload.rows) ? payload.rows : [];
  const added = addRecovered(rows);
  console.log(`Fetched ${rows.length} historical alerts, ${added} new`);
}

// The core's whole list replaces ours (start-up, and after the core stopped queueing live
// alerts for a page that fell behind). Live alerts that came while it answered stay.
let loading = false;
let loadAgain = false;
async function loadAlerts({ initial = false } = {}) {
  // A reset while an answer is on its way may postdate it: read once more after it.
  if (loading) {
    loadAgain = true;
    return;
  }
  loading = true;
  try {
    do {
      loadAgain = false;
      try {
        const alerts = await invoke('get_alerts', {});
        replaceAll(alerts);
        if (initial) noteListDelays(Array.isArray(alerts) ? alerts : []);
        recountAndRender();
      } catch (e) {
        console.error('Failed to get initial alerts:', e);
      }
    } while (loadAgain);
  } finally {
    loading = false;
  }
}

function safeHandler(name, fn) {
  return (event) => {
    try {
      fn(event ? event.payload : undefined);
    } catch (e) {
      console.error(`Handler of ${name} failed:`, e);
    }
  };
}

function recountAndRender() {
  renderNow('symbols', 'stats', 'alerts');
}

function applySettings(settings) {
  applySoundSettings(settings);
  applyQuietSettings(settings);
  applyWatchSettings(settings);
  applyFilterSettings(settings);
  syncFilterControls();
  state.colorSchemes.float = settings.float_color_scheme || 'green-cyan-red';
  state.colorSchemes.volume = settings.volume_color_scheme || 'orange-magenta';
  applyPaneSettings(settings);
  renderNow('alerts');
}

function setupAlwaysOnTop() {
  byId('always-on-top').addEventListener('change', async (e) => {
    try {
      await invoke('set_always_on_top', { enabled: e.target.checked });
    } catch (err) {
      console.error('Failed to set always-on-top:', err);
    }
  });
}

async function init() {
  startDiagnostics();
  // Alerts are marked with news of their symbol seen before they came.
  setRecordHook(applyCachedNewsContext);

  // Subscribe before the first command, so nothing emitted meanwhile is lost.
  for (const [name, fn] of EVENTS) {
    try {
      await listen(name, safeHandler(name, fn));
    } catch (e) {
      console.error(`Failed to subscribe to ${name}:`, e);
    }
  }

  // Whether this is a replay is asked beside the alerts, costing start-up no extra turn.
  const alertsLoaded = loadAlerts({ initial: true });
  const replayChecked = loadReplayStatus();
  await alertsLoaded;
  const replaying = await replayChecked;

  try {
    const status = await invoke('get_connection_status', {});
    setConnectionStatus(status);
    onAlertFeedStatus(status);
  } catch (e) {
    console.error('Failed to get connection status:', e);
  }
  try {
    setPatternConnectionStatus(await invoke('get_pattern_connection_status', {}));
  } catch (e) {
    console.error('Failed to get pattern connection status:', e);
  }
  try {
    setNewsConnectionStatus(await invoke('get_news_connection_status', {}));
  } catch (e) {
    console.error('Failed to get news connection status:', e);
  }

  try {
    const settings = await invoke('get_settings', {});
    if (!settings || typeof settings !== 'object') throw new Error('no settings record');
    state.currentSettings = settings;
    console.log('Loaded settings:', { api_url: settings.api_url, quic_url: settings.quic_url });
    applySettings(settings);
  } catch (e) {
    console.error('Failed to get settings:', e);
  }

  // The controls work from here on: the news history below comes from the server and may
  // take its time.
  setupTable();
  setupTableControls();
  setupFilterControls();
  setupSidebar();
  setupContextMenu();
  setupSettingsDialog();
  setupPaneControls();
  setupDossier();
  setupFeedStatus();
  setupExport();
  setupAlwaysOnTop();
  setupShortcuts();
  setupStartupTip();

  setupResizeHandles();
  applySavedPaneSizes(state.currentSettings);

  // A replay shows the recording alone: nothing is fetched from the server. The alert
  // history is the core's: it comes in its list, or as "alerts-history" once fetched.
  if (!replaying) try {
    const news = await invoke('fetch_recent_news', {});
    const list = Array.isArray(news) ? news : [];
    const added = list.length ? mergeHistoricalNews(list) : 0;
    console.log(`Fetched ${list.length} historical news articles, ${added} new`);
  } catch (e) {
    console.error('Failed to fetch historical news:', e);
  }

  showStartupTip();
}

init();
