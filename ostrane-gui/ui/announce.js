// Alerts told to screen readers (a settings option, off by default): tier-A alerts and those
// of watched symbols that pass the filters and are not quiet go to a polite live region.
// Bursts fold as notifications do, so a reader is never flooded.

import { byId } from './dom.js';
import { state } from './state.js';
import { passesFilter } from './filters.js';
import { NotificationFolder, foldedSender, noticeFor } from './notifyrules.js';
import { isQuiet } from './quiet.js';
import { isTopOrWatched } from './watch.js';

export function announceOn() {
  return !!(state.currentSettings && state.currentSettings.announce_alerts === true);
}

// One line: what a notification would say.
export function announcedText(alert, folded) {
  const n = noticeFor(alert, folded);
  return `${n.title}: ${n.body.replace(/\n/g, '. ')}`;
}

const offer = foldedSender(new NotificationFolder(announcedText), (text) => {
  const region = byId('alert-announcer');
  // The same words twice in a row must still be read: the region is emptied first.
  region.textContent = '';
  requestAnimationFrame(() => {
    region.textContent = text;
  });
});

export function maybeAnnounce(alert) {
  if (!announceOn() || !alert || typeof alert !== 'object') return;
  if (!isTopOrWatched(alert)) return;
  const now = Date.now();
  if (!passesFilter(alert, now, { withSelection: false }) || isQuiet(alert.symbol, now)) return;
  offer(alert, now);
}
