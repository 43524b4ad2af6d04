// The page's entry: subscribes to the core's events, loads the initial state, then wires
// the controls.

import { invoke, listen } from './bridge.js';
import { byId } from './dom.js';
import { alertIdentity } from './format.js';
import { state } from './state.js';
import { startDiagnostics } from './diagnostics.js';
import { addAlert, arrivalMark, arrivedSince, mergeLiveAlerts, setupTable } from './table.js';
import { renderNow } from './render.js';
import { applyFilterSettings } from './filters.js';
import { setupFilterControls, syncFilterControls } from './filterbar.js';
import { setupSidebar } from './sidebar.js';
import { setupContextMenu } from './contextmenu.js';
import { setupSettingsDialog } from './settings.js';
import { applySoundSettings, playAlertSound } from './sounds.js';
import { applySavedPaneSizes, setupResizeHandles } from './layout.js';
import { setupShortcuts } from './shortcuts.js';
import { setupStartupTip, showStartupTip } from './tip.js';
import { setupDossier } from './dossier.js';
import { maybeNotify, onNotificationClicked } from './notify.js';
import { applyQuietSettings } from './quiet.js';
import { maybeSpeak } from './speech.js';
import { setupExport } from './export.js';
import {
  markFeedFloor, noteAlertDelay, noteListDelays, noteLiveAlert, onAlertFeedStatus, setupFeedStatus,
} from './feedstatus.js';
import {
  addNewsArticle, addPatternAlert, applyPaneSettings, handleNewsContext, mergeHistoricalNews,
  setConnectionStatus, setNewsConnectionStatus, setPatternConnectionStatus, setupPaneControls,
} from './panes.js';

const EVENTS = [
  ['new-alert', (alert) => {
    addAlert(alert);
    if (alert && typeof alert === 'object') {
      noteAlertDelay(alert);
      noteLiveAlert(alert);
      maybeNotify(alert);
      maybeSpeak(alert);
    }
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
  ['news-context', handleNewsContext],
  ['notification-clicked', onNotificationClicked],
];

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

  // Subscribe before the first command, so nothing emitted meanwhile is lost.
  for (const [name, fn] of EVENTS) {
    try {
      await listen(name, safeHandler(name, fn));
    } catch (e) {
      console.error(`Failed to subscribe to ${name}:`, e);
    }
  }

  try {
    const mark = arrivalMark();
    const alerts = await invoke('get_alerts', {});
    // Alerts that arrived while the core answered may be missing from its answer.
    state.alerts = mergeLiveAlerts(Array.isArray(alerts) ? alerts : [], arrivedSince(mark));
    // Live arrivals had their delay noted as they came.
    const liveIds = new Set(arrivedSince(mark).map(alertIdentity));
    noteListDelays(state.alerts.filter((a) => !liveIds.has(alertIdentity(a))));
    recountAndRender();
  } catch (e) {
    console.error('Failed to get initial alerts:', e);
  }

  try {
    const status = await invoke('get_connection_status', {});
    setConnectionStatus(status);
    onAlertFeedStatus(status, { initial: true });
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

  try {
    markFeedFloor();
    const history = await invoke('fetch_recent_alerts', {});
    const list = Array.isArray(history) ? history : [];
    let fresh = [];
    if (list.length) {
      const known = new Set(state.alerts.map(alertIdentity));
      fresh = list.filter((a) => a && typeof a === 'object' && !known.has(alertIdentity(a)));
      if (fresh.length) {
        state.alerts = fresh.concat(state.alerts);
        recountAndRender();
      }
    }
    console.log(`Fetched ${list.length} historical alerts, ${fresh.length} new`);
  } catch (e) {
    console.error('Failed to fetch historical alerts:', e);
  }

  try {
    const news = await invoke('fetch_recent_news', {});
    const list = Array.isArray(news) ? news : [];
    const added = list.length ? mergeHistoricalNews(list) : 0;
    console.log(`Fetched ${list.length} historical news articles, ${added} new`);
  } catch (e) {
    console.error('Failed to fetch historical news:', e);
  }

  setupTable();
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

  showStartupTip();
}

init();
