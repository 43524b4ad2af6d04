// Console diagnostics: event rate every 10 s, a heartbeat that notices a blocked script
// thread, long frames, and a line per click.

import { setRedrawListener, tableFigures } from './render.js';

const REPORT_MS = 10_000;
const BEAT_MS = 200;
const BLOCKED_MS = 500;
const LONG_FRAME_MS = 50;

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

// Long frames: the gap between two animation frames, which holds the script, the style,
// layout and painting of the frame. Script timers see only the first; this is what the
// user sees. Frames are watched while the page is visible and something changes (a redraw
// asked of the scheduler, input), for the few frames that hold its work and its painting:
// a loop on every frame would cost a frame each time, and between two paced updates of
// the table nothing is drawn.
const QUIET_FRAMES = 3;
let lastFrame = null;
let frameLoop = false;
let quietFrames = 0;

function onFrame(t) {
  if (lastFrame !== null && t - lastFrame > LONG_FRAME_MS) {
    console.warn(`[DIAG] Long frame: ${Math.round(t - lastFrame)}ms between animation frames`);
  }
  quietFrames += 1;
  if (document.visibilityState === 'visible' && quietFrames < QUIET_FRAMES) {
    lastFrame = t;
    requestAnimationFrame(onFrame);
  } else {
    lastFrame = null;
    frameLoop = false;
  }
}

function watchFrames() {
  quietFrames = 0;
  if (!frameLoop && document.visibilityState === 'visible') {
    frameLoop = true;
    // From now: the work that woke the watcher is part of the first frame.
    lastFrame = performance.now();
    requestAnimationFrame(onFrame);
  }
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
  setRedrawListener(watchFrames);
  for (const type of ['pointerdown', 'keydown', 'wheel']) {
    document.addEventListener(type, watchFrames, { capture: true, passive: true });
  }
  // A gap that spans a hidden spell is not a frame.
  document.addEventListener('visibilitychange', () => {
    lastFrame = null;
  });
  // Capture phase, so clicks that handlers stop still get logged.
  document.addEventListener('click', (e) => console.log('[DIAG] document click: ' + describe(e.target)), true);
  console.log('[DIAG] Diagnostics started');
}
