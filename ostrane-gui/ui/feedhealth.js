// How the alert feed is doing: the delay of each alert (the core's receive time minus the
// alert's own time), the median of the latest delays, a local clock that disagrees with
// the server's, and the notice of an interruption. No DOM here, so every rule is checked
// alone.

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

  min() {
    let m = Infinity;
    for (const v of this.values) if (v < m) m = v;
    return this.values.length ? m : null;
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

// An alert cannot arrive before it was sent: when even the fastest of the latest delays is
// below this, the local clock is behind the server's.
export const SKEW_BEHIND_MS = -250;

// The header figure: text and level, or null while nothing was received live. The delays
// compare two clocks, the server's and ours. When the fastest of the latest alerts came
// "before" it was sent, or every one of them came later than the red mark, the gap is the
// clocks' and not the feed's: it shows as a clock skew (level `skew`) of the fastest delay,
// not as a negative delay or a red that never goes.
export function delayFigure(window) {
  const m = window.median();
  if (m === null) return null;
  const fastest = window.min();
  if (fastest < SKEW_BEHIND_MS || fastest > DELAY_RED_MS) {
    return { text: `clock skew ${fastest > 0 ? '+' : ''}${formatDelay(fastest)}`, level: 'skew' };
  }
  return { text: `feed delay ${formatDelay(m)}`, level: delayLevel(m) };
}

// "Feed interrupted 14:31:05-14:31:40 · 12 alerts recovered" (or "· none missed"); when
// the core could not fetch the history (`error`), that missed alerts could not be fetched.
export function gapNoticeText(fromMs, toMs, recovered, error = null) {
  const what = error ? 'missed alerts could not be fetched'
    : recovered === 0 ? 'none missed'
      : `${recovered} alert${recovered === 1 ? '' : 's'} recovered`;
  return `Feed interrupted ${clockTime(fromMs)}-${clockTime(toMs)} \u00b7 ${what}`;
}
