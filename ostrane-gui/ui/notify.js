// Desktop notifications of top-tier alerts (a settings option, off by default), and what
// a click on one does: the core raises the window, the page opens the symbol's dossier.

import { invoke } from './bridge.js';
import { state } from './state.js';
import { passesFilter } from './filters.js';
import { NotificationFolder } from './notifyrules.js';
import { openSymbolDossier } from './dossier.js';

const folder = new NotificationFolder();
let timer = null;

export function notificationsOn() {
  return !!(state.currentSettings && state.currentSettings.desktop_notifications === true);
}

function send(notice) {
  invoke('show_notification', notice).catch((e) => console.error('Failed to show a notification:', e));
}

function schedule(flushAt) {
  if (timer !== null || flushAt === null) return;
  timer = setTimeout(() => {
    timer = null;
    const r = folder.flush(Date.now());
    if (r.notice) send(r.notice);
    else schedule(r.flushAt);
  }, Math.max(0, flushAt - Date.now()));
}

// Every live alert; only tier-A alerts that pass the type, tier, float and mute rules while
// the option is on count. The symbol selection is not one of them: looking at one symbol
// must not silence the others.
export function maybeNotify(alert) {
  if (!notificationsOn() || !alert || typeof alert !== 'object') return;
  if (String(alert.tier ?? alert.tier_display ?? '').toUpperCase() !== 'A') return;
  const now = Date.now();
  if (!passesFilter(alert, now, { withSelection: false })) return;
  const r = folder.offer(alert, now);
  if (r.notice) send(r.notice);
  else schedule(r.flushAt);
}

export function onNotificationClicked(payload) {
  const symbol = payload && typeof payload.symbol === 'string' ? payload.symbol : '';
  if (symbol) openSymbolDossier(symbol, null, null);
}
