// Console diagnostics: event rate every 10 s, a heartbeat that notices a blocked script
// thread, and a line per click.

import { tableFigures } from './render.js';

const REPORT_MS = 10_000;
const BEAT_MS = 200;
const BLOCKED_MS = 500;

let eventCount = 0;
let lastReport = 0;
let lastBeat = 0;

export function countEvent(n = 1) {
  eventCount += n;
}

function report() {
  const now = performance.now();
  if (eventCount > 0) {
    const secs = (now - lastReport) / 1000;
    const { alertCount, rowCount } = tableFigures();
    console.log(`[DIAG] ${eventCount} events in ${secs.toFixed(1)}s (${(eventCount / secs).toFixed(1)}/s), alerts=${alertCount}, rows=${rowCount}`);
  }
  eventCount = 0;
  lastReport = now;
}

function beat() {
  const now = performance.now();
  const gap = now - lastBeat;
  if (gap > BLOCKED_MS) console.warn(`[DIAG] Script thread blocked for ${Math.round(gap)}ms`);
  lastBeat = now;
}

function describe(el) {
  if (!el || !el.tagName) return String(el);
  const cls = typeof el.className === 'string' ? el.className : '';
  return `${el.tagName}#${el.id}.${cls}`;
}

export function startDiagnostics() {
  lastReport = performance.now();
  lastBeat = lastReport;
  setInterval(report, REPORT_MS);
  setInterval(beat, BEAT_MS);
  // Capture phase, so clicks that handlers stop still get logged.
  document.addEventListener('click', (e) => console.log('[DIAG] document click: ' + describe(e.target)), true);
  console.log('[DIAG] Diagnostics started');
}
