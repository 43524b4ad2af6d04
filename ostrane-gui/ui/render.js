// Render scheduler: live events mark sections dirty; one animation frame rebuilds each dirty
// section once, in a fixed order. It is the one way to ask for a redraw: modules register
// their renderers here instead of calling each other.
//
// Live changes (alerts arriving) are paced: each repaint of the table costs the same
// whatever it shows, so the table follows the feed at most about nine times a second. A
// change after a quiet spell is drawn in the next frame; one that comes sooner waits for
// the next update, which takes everything that came meanwhile. The user's own actions
// (scrolling, keys, clicks) are drawn in the next frame and carry what waits with them.
//
// `counts` is the live change of the symbols' counts: only the counts that changed are
// written, unless a symbol came or went.
//
// `rows` is the table's live insertion: the alerts that arrived since the last frame go in
// as one batch. It runs after `alerts`, so a full rebuild in the same frame leaves it
// nothing to do.

const SECTION_ORDER = ['symbols', 'counts', 'stats', 'health', 'alerts', 'rows', 'news', 'patterns'];
const SLOW_MS = 50;
// The shortest time between two updates that live changes ask for.
export const LIVE_GAP_MS = 110;

const dirty = { symbols: false, counts: false, stats: false, health: false, alerts: false, rows: false, news: false, patterns: false };
const renderers = {};
let pendingFrame = null;
let liveTimer = null;
let liveWaiting = false;
// When the last frame that drew live changes ran.
let lastLiveFlush = -Infinity;
// Told of every redraw asked for (the diagnostics watch the frames that follow).
let onRedraw = () => {};
export function setRedrawListener(fn) {
  onRedraw = fn;
}
// Called at the end of every frame that redrew sections: work that changes what is on
// screen (the flash's steps) joins a repaint that happens anyway.
const flushListeners = [];
export function addFlushListener(fn) {
  flushListeners.push(fn);
}

// Counters read by the diagnostics and the page tests.
export const renderCounters = {
  flushes: 0, sections: { symbols: 0, counts: 0, stats: 0, health: 0, alerts: 0, rows: 0, news: 0, patterns: 0 },
};

// Each section's rebuild is registered by the module that owns it.
export function registerRenderer(section, fn) {
  if (!(section in dirty)) throw new Error('unknown render section: ' + section);
  renderers[section] = fn;
}

export function scheduleRender(...sections) {
  onRedraw();
  for (const s of sections) {
    if (s in dirty) dirty[s] = true;
  }
  if (pendingFrame === null) pendingFrame = requestAnimationFrame(_flushRenders);
}

// A redraw for a live change: the next frame when the last update was long enough ago,
// else the first frame after the gap.
export function scheduleLiveRender(...sections) {
  for (const s of sections) {
    if (s in dirty) dirty[s] = true;
  }
  liveWaiting = true;
  if (pendingFrame !== null || liveTimer !== null) return;
  const wait = lastLiveFlush + LIVE_GAP_MS - performance.now();
  if (wait <= 0) {
    onRedraw();
    pendingFrame = requestAnimationFrame(_flushRenders);
    return;
  }
  liveTimer = setTimeout(() => {
    liveTimer = null;
    if (pendingFrame !== null) return;
    onRedraw();
    pendingFrame = requestAnimationFrame(_flushRenders);
  }, wait);
}

export function _flushRenders() {
  pendingFrame = null;
  if (liveTimer !== null) {
    clearTimeout(liveTimer);
    liveTimer = null;
  }
  const start = performance.now();
  if (liveWaiting) {
    liveWaiting = false;
    lastLiveFlush = start;
  }
  const rebuilt = [];
  for (const section of SECTION_ORDER) {
    if (!dirty[section]) continue;
    dirty[section] = false;
    const fn = renderers[section];
    if (!fn) continue;
    const t0 = performance.now();
    try {
      fn({ fromScheduler: true });
    } catch (e) {
      console.error(`Render of ${section} failed:`, e);
    }
    renderCounters.sections[section] += 1;
    rebuilt.push(section);
    if (section === 'alerts') {
      const took = performance.now() - t0;
      if (took > SLOW_MS) {
        const { alertCount, rowCount } = tableFigures();
        console.warn(`[DIAG] renderAlerts took ${Math.round(took)}ms (alerts=${alertCount}, rows=${rowCount})`);
      }
    }
  }
  if (rebuilt.length) {
    for (const fn of flushListeners) {
      try {
        fn();
      } catch (e) {
        console.error('After-frame work failed:', e);
      }
    }
  }
  renderCounters.flushes += 1;
  const total = performance.now() - start;
  if (total > SLOW_MS) {
    console.warn(`[DIAG] _flushRenders took ${Math.round(total)}ms (${rebuilt.join(',')})`);
  }
}

let figuresSource = () => ({ alertCount: 0, rowCount: 0 });
export function setTableFiguresSource(fn) {
  figuresSource = fn;
}
export function tableFigures() {
  return figuresSource();
}

// Renders the named sections now, outside a frame (user actions change what they show at
// once). A section rendered here is no longer dirty.
export function renderNow(...sections) {
  onRedraw();
  for (const section of SECTION_ORDER) {
    if (!sections.includes(section)) continue;
    dirty[section] = false;
    const fn = renderers[section];
    if (fn) fn({ fromScheduler: false });
  }
}
