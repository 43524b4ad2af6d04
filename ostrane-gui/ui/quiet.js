// Quiet symbols: their alerts are still listed, but raise no tone, speech or desktop
// notification until the chosen time runs out. The times live in the settings record
// (`quiet_until`: symbol -> RFC 3339 end time), so they survive a restart; the core reads
// the same member and holds back the tone itself, the page holds back the rest.

import { queueSettingsSave } from './persist.js';
import { scheduleRender } from './render.js';

// [minutes, context-menu text]
export const QUIET_CHOICES = [[15, 'Quiet for 15 min'], [60, 'Quiet for 1 h']];

const quietEnds = new Map(); // symbol -> end, ms since the epoch
let expiryTimer = null;

// The end of the symbol's quiet time (ms), or null when it is not quiet at `now`.
export function quietEnd(symbol, now = Date.now()) {
  const end = quietEnds.get(String(symbol ?? ''));
  return end !== undefined && now < end ? end : null;
}

export function isQuiet(symbol, now = Date.now()) {
  return quietEnd(symbol, now) !== null;
}

// Forgets what has run out and wakes up at the next end, so the sidebar's mark goes away
// on time.
function pruneAndArm(now = Date.now()) {
  for (const [symbol, end] of quietEnds) if (!(now < end)) quietEnds.delete(symbol);
  if (expiryTimer !== null) clearTimeout(expiryTimer);
  expiryTimer = null;
  if (quietEnds.size === 0) return;
  const next = Math.min(...quietEnds.values());
  expiryTimer = setTimeout(() => {
    expiryTimer = null;
    pruneAndArm();
    scheduleRender('symbols');
  }, Math.max(0, next - now));
}

// Takes the quiet times of a settings record (start-up).
export function applyQuietSettings(settings) {
  quietEnds.clear();
  const saved = settings && settings.quiet_until;
  if (saved && typeof saved === 'object' && !Array.isArray(saved)) {
    for (const [symbol, until] of Object.entries(saved)) {
      const end = typeof until === 'string' ? Date.parse(until) : NaN;
      if (Number.isFinite(end)) quietEnds.set(symbol, end);
    }
  }
  pruneAndArm();
  scheduleRender('symbols');
}

function quietRecord() {
  const out = {};
  for (const [symbol, end] of [...quietEnds].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    out[symbol] = new Date(end).toISOString();
  }
  return out;
}

async function saveQuietTimes() {
  try {
    await queueSettingsSave((current) => (current ? { ...current, quiet_until: quietRecord() } : null));
  } catch (e) {
    console.error('Failed to save quiet symbols:', e);
  }
}

export function quietSymbol(symbol, minutes) {
  quietEnds.set(symbol, Date.now() + minutes * 60_000);
  pruneAndArm();
  scheduleRender('symbols');
  return saveQuietTimes();
}

export function endQuiet(symbol) {
  if (!quietEnds.delete(symbol)) return Promise.resolve();
  pruneAndArm();
  scheduleRender('symbols');
  return saveQuietTimes();
}
