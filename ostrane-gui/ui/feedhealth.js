// How the alert feed is doing: the delay of each alert (the core's receive time minus the
// alert's own time), the median of the latest delays, and the alerts recovered from the
// server's history after an interruption. No DOM here, so every rule is checked alone.

import { alertIdentity } from './format.js';

export const DELAY_WINDOW = 100;
export const DELAY_AMBER_MS = 2000;
export const DELAY_RED_MS = 10000;

// Date.parse with at most millisecond digits: the alert times carry up to nine.
export function instantMs(value) {
  if (typeof value !== 'string' || value === '') return null;
  const ms = Date.parse(value.replace(/(\.\d{3})\d+/, '$1'));
  return Number.isNaN(ms) ? null : ms;
}

// The feed delay of one alert in milliseconds; null when the core did not stamp it (rows
// from the cache or the history) or a time is unreadable.
export function alertDelayMs(alert) {
  if (!alert || typeof alert !== 'object') return null;
  const received = instantMs(alert.received_at);
  const sent = instantMs(alert.timestamp);
  if (received === null || sent === null) return null;
  return received - sent;
}

// "0.4 s" below ten seconds, whole seconds below two minutes, then minutes.
export function formatDelay(ms) {
  const s = ms / 1000;
  const abs = Math.abs(s);
  if (abs < 9.95) {
    const text = s.toFixed(1);
    return (text === '-0.0' ? '0.0' : text) + ' s';
  }
  if (abs < 119.5) return Math.round(s) + ' s';
  return Math.round(s / 60) + ' min';
}

export function delayLevel(ms) {
  if (ms > DELAY_RED_MS) return 'red';
  if (ms > DELAY_AMBER_MS) return 'amber';
  return 'ok';
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// Local HH:MM:SS of an epoch time.
export function clockTime(ms) {
  const d = new Date(ms);
  return `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// The time cell's tooltip.
export function delayTooltip(alert) {
  const delay = alertDelayMs(alert);
  if (delay === null) return 'Feed delay unknown (not received live)';
  const received = instantMs(alert.received_at);
  const d = new Date(received);
  return `Feed delay ${formatDelay(delay)} (received ${clockTime(received)}.${pad(d.getMilliseconds(), 3)})`;
}

// The delays of the latest alerts received live, oldest first, at most `size`.
export class DelayWindow {
  constructor(size = DELAY_WINDOW) {
    this.size = size;
    this.values = [];
  }

  add(ms) {
    if (typeof ms !== 'number' || !Number.isFinite(ms)) return;
    this.values.push(ms);
    if (this.values.length > this.size) this.values.shift();
  }

  clear() {
    this.values.length = 0;
  }

  // null while empty; the mean of the two middle values for an even count.
  median() {
    const n = this.values.length;
    if (n === 0) return null;
    const sorted = [...this.values].sort((a, b) => a - b);
    const mid = n >> 1;
    return n % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
  }
}

// The header figure: text and level, or null while nothing was received live.
export function delayFigure(window) {
  const m = window.median();
  if (m === null) return null;
  return { text: `feed delay ${formatDelay(m)}`, level: delayLevel(m) };
}

// ---- gap recovery ----

// The core's minimum-tier rule: "A" keeps A, "B" keeps A and B, anything else keeps all.
export function passesMinTier(minTier, tier) {
  const min = typeof minTier === 'string' ? minTier.toUpperCase() : '';
  const t = typeof tier === 'string' ? tier.toUpperCase() : '';
  if (min === 'A') return t === 'A';
  if (min === 'B') return t === 'A' || t === 'B';
  return true;
}

// How far before the interruption's known start recovered alerts are still taken: alerts in
// flight when the connection died were sent a little earlier.
export const GAP_SLACK_MS = 5000;

// Puts the history alerts of an interruption into `list` (newest first). Taken: records
// whose identity is in neither `list` nor `known`, whose tier passes `minTier`, and whose
// time is at or after `sinceMs`. Each goes in at its place by time, so the rows already
// there keep their order; then the list is cut to `max`. Returns the merged list and the
// alerts taken, newest first.
export function mergeRecovered(list, history, { sinceMs, minTier, max, known = [] }) {
  const seen = new Set(list.map(alertIdentity));
  for (const a of known) seen.add(alertIdentity(a));
  const taken = [];
  for (const a of Array.isArray(history) ? history : []) {
    if (!a || typeof a !== 'object') continue;
    const t = instantMs(a.timestamp);
    if (t === null || t < sinceMs) continue;
    if (!passesMinTier(minTier, a.tier)) continue;
    const id = alertIdentity(a);
    if (seen.has(id)) continue;
    seen.add(id);
    taken.push({ a, t });
  }
  taken.sort((x, y) => y.t - x.t);
  const out = list.slice();
  for (const { a, t } of taken) {
    let i = 0;
    while (i < out.length) {
      const ti = instantMs(out[i].timestamp);
      if (ti !== null && ti < t) break;
      i += 1;
    }
    out.splice(i, 0, a);
  }
  if (typeof max === 'number' && max > 0 && out.length > max) out.length = max;
  return { list: out, recovered: taken.map((x) => x.a) };
}

// "Feed interrupted 14:31:05-14:31:40 · 12 alerts recovered" (or "· none missed").
export function gapNoticeText(fromMs, toMs, recovered) {
  const what = recovered === 0 ? 'none missed'
    : `${recovered} alert${recovered === 1 ? '' : 's'} recovered`;
  return `Feed interrupted ${clockTime(fromMs)}-${clockTime(toMs)} \u00b7 ${what}`;
}
