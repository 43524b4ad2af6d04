// Spoken tier-A alerts (a settings option, off by default): each tier-A alert that passes
// the filters and is not quiet is said through the desktop's speech service by the core,
// at the tone's volume. Bursts fold as notifications do: one utterance per symbol per
// 30 s, the next one saying how many were folded.

import { invoke } from './bridge.js';
import { state } from './state.js';
import { passesFilter } from './filters.js';
import { NotificationFolder, foldedSender } from './notifyrules.js';
import { isQuiet } from './quiet.js';
import { spokenText } from './speechtext.js';
import { isTopOrWatched } from './watch.js';

export function speechOn() {
  return !!(state.currentSettings && state.currentSettings.speak_alerts === true);
}

const offer = foldedSender(new NotificationFolder(spokenText), (text) => {
  invoke('speak_alert', { text }).catch((e) => console.warn('Failed to speak an alert:', e));
});

// Every live alert; only tier-A alerts and those of watched symbols that pass the type,
// tier, float, scan and mute rules while the option is on count (as notifications: the symbol selection silences nothing).
export function maybeSpeak(alert) {
  if (!speechOn() || !alert || typeof alert !== 'object') return;
  if (!isTopOrWatched(alert)) return;
  const now = Date.now();
  if (!passesFilter(alert, now, { withSelection: false }) || isQuiet(alert.symbol, now)) return;
  offer(alert, now);
}

// For the settings dialog: null when the speech service answers, else why it does not.
export async function speechUnavailableReason() {
  try {
    const status = await invoke('get_speech_status', {});
    if (status && status.available === true) return null;
    return status && typeof status.error === 'string' && status.error ? status.error : 'not available';
  } catch (e) {
    return String(e);
  }
}
