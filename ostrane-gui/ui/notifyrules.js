// When a top-tier alert becomes a desktop notification, and what it says. Bursts fold: at
// most one notification per symbol per 30 s and one per second overall; a notification
// counts the alerts of its own symbol folded within its 30 s window. No DOM here.

import { fixed, formatAlertType, signedPercent } from './format.js';

export const PER_SYMBOL_MS = 30_000;
export const OVERALL_MS = 1000;

const symbolOf = (alert) => String(alert.symbol ?? '');

// The notification of one alert: symbol and type, then price and move, then the count of
// alerts folded into it.
export function noticeFor(alert, folded) {
  const symbol = symbolOf(alert);
  const type = formatAlertType(alert.alert_type).text;
  let body = `$${fixed(alert.price, 2)}`;
  if (typeof alert.move_percent === 'number') body += ` (${signedPercent(alert.move_percent)})`;
  body += ` \u00b7 Tier ${String(alert.tier_display ?? alert.tier ?? 'A')}`;
  if (folded > 0) body += `\n+${folded} more tier-A alert${folded === 1 ? '' : 's'}`;
  return { title: `${symbol} ${type}`.trim(), body, symbol, tag: `alert-${symbol}` };
}

// `build(alert, folded)` makes what is shown (or said) of an alert; notifications by default.
export class NotificationFolder {
  constructor(build = noticeFor) {
    this.build = build;
    this.lastBySymbol = new Map();
    // Per symbol: the times of its alerts not shown since its last notification.
    this.foldsBySymbol = new Map();
    this.lastShownMs = -Infinity;
    this.waiting = null; // the newest alert held back by the overall limit
  }

  fold(alert, now) {
    const sym = symbolOf(alert);
    let folds = this.foldsBySymbol.get(sym);
    if (!folds) this.foldsBySymbol.set(sym, (folds = []));
    folds.push(now);
  }

  // One tier-A alert that passed the rules, at `now`. `notice` when one is to be shown
  // now; `flushAt` when an alert waits for the overall limit (call flush() then).
  offer(alert, now) {
    const last = this.lastBySymbol.get(symbolOf(alert));
    if (last !== undefined && now - last < PER_SYMBOL_MS) {
      this.fold(alert, now);
      return { notice: null, flushAt: null };
    }
    if (now - this.lastShownMs < OVERALL_MS) {
      // Held back; until it is shown it counts as folded for its own symbol.
      this.fold(alert, now);
      this.waiting = alert;
      return { notice: null, flushAt: this.lastShownMs + OVERALL_MS };
    }
    return { notice: this.show(alert, now), flushAt: null };
  }

  // After the overall limit: the waiting alert, unless its symbol was shown meanwhile.
  flush(now) {
    const alert = this.waiting;
    if (!alert) return { notice: null, flushAt: null };
    if (now - this.lastShownMs < OVERALL_MS) return { notice: null, flushAt: this.lastShownMs + OVERALL_MS };
    this.waiting = null;
    const last = this.lastBySymbol.get(symbolOf(alert));
    if (last !== undefined && now - last < PER_SYMBOL_MS) return { notice: null, flushAt: null };
    const folds = this.foldsBySymbol.get(symbolOf(alert));
    if (folds) folds.pop(); // it is shown, not folded
    return { notice: this.show(alert, now), flushAt: null };
  }

  // The notice counts only its own symbol's alerts folded within the last window.
  show(alert, now) {
    for (const [s, t] of this.lastBySymbol) if (now - t >= PER_SYMBOL_MS) this.lastBySymbol.delete(s);
    const sym = symbolOf(alert);
    this.lastBySymbol.set(sym, now);
    this.lastShownMs = now;
    const folds = this.foldsBySymbol.get(sym) || [];
    this.foldsBySymbol.delete(sym);
    for (const [s, times] of this.foldsBySymbol) {
      if (times.length === 0 || now - times[times.length - 1] >= PER_SYMBOL_MS) this.foldsBySymbol.delete(s);
    }
    const folded = folds.filter((t) => now - t < PER_SYMBOL_MS).length;
    return this.build(alert, folded);
  }
}

// Offers each alert to the folder and hands what it lets through to `send`, at once or,
// for an alert held back by the overall limit, when its turn comes.
export function foldedSender(folder, send) {
  let timer = null;
  const schedule = (flushAt) => {
    if (timer !== null || flushAt === null) return;
    timer = setTimeout(() => {
      timer = null;
      const r = folder.flush(Date.now());
      if (r.notice) send(r.notice);
      else schedule(r.flushAt);
    }, Math.max(0, flushAt - Date.now()));
  };
  return (alert, now) => {
    const r = folder.offer(alert, now);
    if (r.notice) send(r.notice);
    else schedule(r.flushAt);
  };
}
