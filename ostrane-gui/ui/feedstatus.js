// The feed's health on screen: the median feed delay in the header, and the notice of an
// interruption of the alert feed that the core recovered from (`alerts-recovered`).

import { byId } from './dom.js';
import { state } from './state.js';
import { registerRenderer, renderNow, scheduleRender } from './render.js';
import { alertDelayMs, delayFigure, gapNoticeText, instantMs } from './feedhealth.js';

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

// A delay measured before a disconnect says nothing about the feed after it: the figure
// goes with the connection and comes back with the next live alerts.
export function onAlertFeedStatus(payload) {
  if (payload && payload.connected) return;
  if (state.feedDelays.values.length === 0) return;
  state.feedDelays.clear();
  scheduleRender('health');
}

const SKEW_TITLE = 'The local clock and the server\u2019s disagree by this much: the feed delay cannot be told until they agree';
let delayTitle = null;

function renderHealth() {
  const delay = byId('feed-delay');
  const figure = delayFigure(state.feedDelays);
  if (delay) {
    if (delayTitle === null) delayTitle = delay.title;
    const text = figure ? figure.text : '';
    if (delay.textContent !== text) delay.textContent = text;
    const cls = figure ? `feed-delay delay-${figure.level}` : 'feed-delay';
    if (delay.className !== cls) delay.className = cls;
    const title = figure && figure.level === 'skew' ? SKEW_TITLE : delayTitle;
    if (delay.title !== title) delay.title = title;
    if (delay.hidden !== !figure) delay.hidden = !figure;
  }
  const notice = byId('gap-notice');
  if (notice) {
    const text = state.gapNotice || '';
    if (notice.textContent !== text) notice.textContent = text;
    if (notice.hidden !== !state.gapNotice) notice.hidden = !state.gapNotice;
  }
}

// ---- interruption notice ----

// The core's `alerts-recovered`: from when to when the feed was down and how many alerts it
// put back (the model takes the rows), or that the history could not be fetched.
export function showRecoveryNotice(payload, recovered) {
  if (!payload || typeof payload !== 'object') return;
  const from = instantMs(payload.from);
  const to = instantMs(payload.to);
  if (from === null || to === null) return;
  const error = payload.error ? String(payload.error) : null;
  state.gapNotice = gapNoticeText(from, to, recovered, error);
  if (error) console.error('Alerts missed while the feed was down could not be fetched:', error);
  console.log(`Feed interruption: ${recovered} alerts recovered (history held ${Number(payload.fetched) || 0})`);
  renderNow('health');
}

// The core's `recording-stopped`: the session the user asked to record is no longer
// recorded (the disk refused a write); said in the same notice until dismissed.
export function showRecordingStopped(payload) {
  const error = payload && payload.error ? String(payload.error) : 'writing failed';
  state.gapNotice = `Recording stopped: ${error}`;
  console.error('Recording stopped:', error);
  renderNow('health');
}

export function setupFeedStatus() {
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
