// Desktop notifications of top-tier alerts (a settings option, off by default), and what
// a click on one does: the core raises the window, the page opens the symbol's dossier.

import { invoke } from './bridge.js';
import { state } from './state.js';
import { passesFilter } from './filters.js';
import { NotificationFolder, foldedSender } from './notifyrules.js';
import { openSymbolDossier } from './dossier.js';
import { isQuiet } from './quiet.js';
import { isTopOrWatched } from './watch.js';

export function notificationsOn() {
  return !!(state.currentSettings && state.currentSettings.desktop_notifications === true);
}

const offer = foldedSender(new NotificationFolder(), (notice) => {
  invoke('show_notification', notice).catch((e) => console.error('Failed to show a notification:', e));
});

// Every live alert; only tier-A alerts and those of watched symbols that pass the type,
// tier, float, scan and mute rules while the option is on count. The symbol selection is not one of them: looking at one symbol
// must not silence the others.
export function maybeNotify(alert) {
  if (!notificationsOn() || !alert || typeof alert !== 'object') return;
  if (!isTopOrWatched(alert)) return;
  const now = Date.now();
  if (!passesFilter(alert, now, { withSelection: false }) || isQuiet(alert.symbol, now)) return;
  offer(alert, now);
}

export function onNotificationClicked(payload) {
  const symbol = payload && typeof payload.symbol === 'string' ? payload.symbol : '';
  if (symbol) openSymbolDossier(symbol, null, null);
}
