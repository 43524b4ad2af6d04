// Pure rules of the dossier chart and the hover preview: bars to chart series, the local
// time shift, the alert marker's candle and the preview's placement.
// No element and no chart kit here.

// The chart kit shows its times as UTC; shifting every time by the local offset makes its
// axis read local time. Seconds east of UTC at the given moment.
export function localOffsetSeconds(at = new Date()) {
  return -at.getTimezoneOffset() * 60;
}

function wholeSeconds(ts) {
  const ms = new Date(ts).getTime();
  return Number.isNaN(ms) ? null : Math.floor(ms / 1000);
}

// Bars arrive newest first; the kit wants them oldest first with strictly rising times.
// Bars whose time cannot be read, or that repeat a time, are left out.
export function barsToSeries(bars, shift) {
  const candles = [];
  const volumes = [];
  let last = -Infinity;
  for (let i = bars.length - 1; i >= 0; i -= 1) {
    const b = bars[i];
    if (!b || typeof b !== 'object') continue;
    const s = wholeSeconds(b.ts);
    if (s === null) continue;
    const time = s + shift;
    if (time <= last) continue;
    last = time;
    candles.push({ time, open: b.open, high: b.high, low: b.low, close: b.close });
    volumes.push({
      time,
      value: typeof b.volume === 'number' ? b.volume : 0,
      color: b.close >= b.open ? 'rgba(38, 166, 154, 0.4)' : 'rgba(239, 83, 80, 0.4)',
    });
  }
  return { candles, volumes };
}

// Time of the candle nearest the alert (chart times, oldest first); the earlier candle
// wins a tie. Null without candles or without a readable alert time.
export function nearestCandleTime(candles, alertTimestamp, shift) {
  if (!candles.length) return null;
  const s = wholeSeconds(alertTimestamp);
  if (s === null) return null;
  const target = s + shift;
  let best = candles[0].time;
  let bestDist = Math.abs(best - target);
  for (const c of candles) {
    const d = Math.abs(c.time - target);
    if (d < bestDist) {
      best = c.time;
      bestDist = d;
    }
  }
  return best;
}

export function alertMarker(time) {
  return { time, position: 'aboveBar', color: '#ff9800', shape: 'arrowDown', text: 'ALERT' };
}

export const PREVIEW_WIDTH = 300;
export const PREVIEW_HEIGHT = 180;

// Where the preview box goes beside a table row: right of the row and a little above it,
// left of it when there is no room on the right, lifted when it would pass the bottom.
export function previewPosition(rowRect, viewWidth, viewHeight) {
  let left = rowRect.right + 8;
  let top = Math.max(8, rowRect.top - 40);
  if (left + PREVIEW_WIDTH > viewWidth) left = rowRect.left - 308;
  if (top + PREVIEW_HEIGHT > viewHeight) top = viewHeight - 188;
  // A row as wide as the window leaves room on neither side: keep the box on screen.
  left = Math.max(8, Math.min(left, viewWidth - PREVIEW_WIDTH - 8));
  return { left, top };
}
