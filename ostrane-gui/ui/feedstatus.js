// The feed's health on screen: the median feed delay in the header, and the recovery of
// the alerts an interruption of the alert feed made us miss, with its notice in the stats
// bar.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { maxAlerts, state } from './state.js';
import { registerRenderer, renderNow, scheduleRender } from './render.js';
import { updatePauseButton } from './table.js';
import {
  alertDelayMs, delayFigure, GAP_SLACK_MS, gapNoticeText, instantMs, mergeRecovered,
} from './feedhealth.js';

// ---- delay ----

export function noteAlertDelay(alert) {
  const d = alertDelayMs(alert);
  if (d === null) return;
  state.feedDelays.add(d);
  scheduleRender('health');
}

// Rows from get_alerts (newest first) that the core received live in this run.
export function noteListDelays(list) {
  for (let i = list.length - 1; i >= 0; i -= 1) {
    const d = alertDelayMs(list[i]);
    if (d !== null) state.feedDelays.add(d);
  }
  scheduleRender('health');
}

function renderHealth() {
  const delay = byId('feed-delay');
  const figure = delayFigure(state.feedDelays);
  if (delay) {
    const text = figure ? figure.text : '';
    if (delay.textContent !== text) delay.textContent = text;
    const cls = figure ? `feed-delay delay-${figure.level}` : 'feed-delay';
    if (delay.className !== cls) delay.className = cls;
    if (delay.hidden !== !figure) delay.hidden = !figure;
  }
  const notice = byId('gap-notice');
  if (notice) {
    const text = state.gapNotice || '';
    if (notice.textContent !== text) notice.textContent = text;
    if (notice.hidden !== !state.gapNotice) notice.hidden = !state.gapNotice;
  }
}

// ---- gap recovery ----

const feed = {
  everConnected: false,
  connected: false,
  downSinceMs: null, // page time of the disconnect, while disconnected
  lastSeenMs: null, // newest receive time (core clock) of a live alert
  floorMs: 0, // nothing older is recovered: start-up's history and Clear cover it
  recovering: 0,
};

// Start-up's history merge and a Clear: alerts before now are not the gap's business.
export function markFeedFloor(ms = Date.now()) {
  feed.floorMs = Math.max(feed.floorMs, ms);
}

export function noteLiveAlert(alert) {
  const at = instantMs(alert && alert.received_at);
  if (at !== null && (feed.lastSeenMs === null || at > feed.lastSeenMs)) feed.lastSeenMs = at;
}

// The alert feed's connection-status events. The first connection is start-up's (its
// history merge covers it); every later one ends an interruption, whether a disconnect
// was announced or the core replaced the connection (resume, network change, Reconnect).
// `initial`: the state asked for at start-up, which ends no interruption.
export function onAlertFeedStatus(payload, { initial = false } = {}) {
  const up = !!(payload && payload.connected);
  const now = Date.now();
  if (!up) {
    if (feed.connected) feed.downSinceMs = now;
    feed.connected = false;
    return;
  }
  const wasEver = feed.everConnected && !initial;
  if (initial && feed.connected) return;
  const downSince = feed.downSinceMs ?? now;
  feed.everConnected = true;
  feed.connected = true;
  feed.downSinceMs = null;
  if (wasEver) recoverGap(downSince, now);
}

async function recoverGap(downSinceMs, upMs) {
  // The outage began at the latest at the disconnect; it may have begun at the last alert
  // received (a dead connection after sleep is noticed only on waking).
  const start = Math.min(downSinceMs, feed.lastSeenMs ?? downSinceMs);
  const sinceMs = Math.max(start - GAP_SLACK_MS, feed.floorMs);
  const round = ++feed.recovering;
  let history;
  try {
    history = await invoke('fetch_recent_alerts', { limit: maxAlerts() });
  } catch (e) {
    console.error('Failed to fetch alerts missed while the feed was down:', e);
    return;
  }
  if (round !== feed.recovering) return; // a newer interruption's fetch covers this one
  const settings = state.currentSettings || {};
  const opts = { sinceMs, minTier: settings.min_tier, max: maxAlerts() };
  const target = state.isPaused ? 'pausedAlerts' : 'alerts';
  const other = state.isPaused ? state.alerts : state.pausedAlerts;
  const { list, recovered } = mergeRecovered(state[target], history, { ...opts, known: other });
  state[target] = list;
  let from = downSinceMs;
  for (const a of recovered) {
    const t = instantMs(a.timestamp);
    if (t !== null && t < from) from = t;
  }
  state.gapNotice = gapNoticeText(from, upMs, recovered.length);
  console.log(`Feed interruption: ${recovered.length} alerts recovered from ${Array.isArray(history) ? history.length : 0}`);
  if (recovered.length && state.isPaused) updatePauseButton();
  else if (recovered.length) renderNow('symbols', 'stats', 'alerts');
  renderNow('health');
}

export function setupFeedStatus() {
  byId('clear-btn').addEventListener('click', () => markFeedFloor());
  const notice = byId('gap-notice');
  if (notice) {
    notice.addEventListener('click', () => {
      state.gapNotice = null;
      renderNow('health');
    });
  }
  renderNow('health');
}

registerRenderer('health', renderHealth);
