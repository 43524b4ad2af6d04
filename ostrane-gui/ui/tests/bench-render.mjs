// Render bench of the alert table in headless Chromium. Prints, does not assert:
//  - one full renderAlerts of 200 alert blocks (1000 alerts in the list), ungrouped and grouped;
//  - one step of the table's row cursor from the keyboard, a row at a time and end to end;
//  - frame statistics while alerts arrive in bursts of several hundred a second.
//
// usage: node tests/bench-render.mjs [--rate 400] [--seconds 3]

import { openPage, rendererCpuMs, startHarness } from './harness.mjs';
import { makeAlert, realisticAlerts, realisticSettings } from './fixtures.mjs';

function arg(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
}
const RATE = arg('--rate', 400);
const SECONDS = arg('--seconds', 3);

// 1000 varied alerts: the realistic set repeated over 120 symbols.
function thousandAlerts() {
  const base = realisticAlerts();
  const now = Date.now();
  return Array.from({ length: 1000 }, (_, i) => ({
    ...base[i % base.length],
    symbol: 'S' + (i % 120),
    timestamp: new Date(now - i * 1500).toISOString(),
  }));
}

const h = await startHarness();
try {
  const { page, context } = await openPage(h, {
    responses: {
      get_alerts: { result: thousandAlerts() },
      get_settings: { result: realisticSettings() },
    },
  });
  page.on('crash', () => console.error('page crashed'));
  await page.click('#startup-tip .tip-close');

  // Main-thread figures in thread CPU time: they do not grow when other work loads the machine.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const threadMs = async (fn, n) => {
    const m0 = await metrics();
    await fn();
    const m1 = await metrics();
    const d = (k) => ((m1[k] - m0[k]) * 1000) / n;
    return { task: d('TaskDuration'), script: d('ScriptDuration'), style: d('RecalcStyleDuration'), layout: d('LayoutDuration') };
  };
  const rebuilds = (grouped, n) => page.evaluate(async ({ grouped, n }) => {
    const { renderAlerts } = await import('/table.js');
    const { state } = await import('/state.js');
    state.groupingEnabled = grouped;
    for (let i = 0; i < n; i += 1) {
      renderAlerts();
      void document.getElementById('alert-tbody').offsetHeight;
    }
    state.groupingEnabled = false;
  }, { grouped, n });
  const threadUngrouped = await threadMs(() => rebuilds(false, 15), 15);
  const threadGrouped = await threadMs(() => rebuilds(true, 15), 15);

  const RUNS = 15;
  const cpu0 = rendererCpuMs();
  const full = await page.evaluate(async (RUNS) => {
    const { renderAlerts } = await import('/table.js');
    const { state } = await import('/state.js');
    const { counts } = await import('/model.js');
    const measure = (n) => {
      const times = [];
      for (let i = 0; i < n; i += 1) {
        const t0 = performance.now();
        renderAlerts();
        // Force style and layout, which the frame would do anyway.
        void document.getElementById('alert-tbody').offsetHeight;
        times.push(performance.now() - t0);
      }
      times.sort((a, b) => a - b);
      return { min: times[0], median: times[Math.floor(n / 2)], max: times[n - 1], rows: document.getElementById('alert-tbody').rows.length };
    };
    const ungrouped = measure(RUNS);
    state.groupingEnabled = true;
    const grouped = measure(RUNS);
    state.groupingEnabled = false;
    renderAlerts();
    return { ungrouped, grouped, alerts: counts().total };
  }, RUNS);
  const cpuPerRender = (rendererCpuMs() - cpu0) / (2 * RUNS + 1);

  const fmt = (x) => x.toFixed(1).padStart(6);
  console.log(`renderAlerts, ${full.alerts} alerts in the list (incl. style and layout), ms over 15 runs:`);
  console.log(`  ungrouped  200 blocks, ${full.ungrouped.rows} rows:  min ${fmt(full.ungrouped.min)}  median ${fmt(full.ungrouped.median)}  max ${fmt(full.ungrouped.max)}`);
  console.log(`  grouped    ${full.grouped.rows} rows:              min ${fmt(full.grouped.min)}  median ${fmt(full.grouped.median)}  max ${fmt(full.grouped.max)}`);
  console.log(`  renderer CPU time per rebuild (both kinds, from /proc): ${cpuPerRender.toFixed(1)} ms`);
  const t = (x) => `task ${x.task.toFixed(1)} ms (script ${x.script.toFixed(1)}, style ${x.style.toFixed(1)}, layout ${x.layout.toFixed(1)})`;
  console.log(`  main-thread CPU per rebuild, ungrouped: ${t(threadUngrouped)}`);
  console.log(`  main-thread CPU per rebuild, grouped:   ${t(threadGrouped)}`);

  // The row cursor through the table's own key handling, one frame per key. The cursor
  // stays on a row for the bursts below, which then follow it too.
  await page.focus('#table-container');
  const keySteps = (keys, n) => page.evaluate(async ({ keys, n }) => {
    const c = document.getElementById('table-container');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let i = 0; i < n; i += 1) {
      c.dispatchEvent(new KeyboardEvent('keydown', { key: keys[i % keys.length], bubbles: true, cancelable: true }));
      await frame();
    }
  }, { keys, n });
  // Beside it, the same distance scrolled by hand: one block a frame, down and back.
  const scrollSteps = (n) => page.evaluate(async (n) => {
    const c = document.getElementById('table-container');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let i = 0; i < n; i += 1) {
      c.scrollTop += (i % 50) < 25 ? 66 : -66;
      await frame();
    }
  }, n);
  const STEPS = 100;
  const threadScrollStep = await threadMs(() => scrollSteps(STEPS), STEPS);
  await page.evaluate(() => { document.getElementById('table-container').scrollTop = 0; });
  const threadRowStep = await threadMs(() => keySteps([...Array(25).fill('j'), ...Array(25).fill('k')], STEPS), STEPS);
  const threadEndStep = await threadMs(() => keySteps(['End', 'Home'], STEPS / 5), STEPS / 5);
  await keySteps(['Home', 'j', 'j'], 3);
  console.log(`row cursor, ${full.alerts} alerts in the list, main-thread CPU per key and its frame:`);
  console.log(`  J/K, one row:     ${t(threadRowStep)}`);
  console.log(`  (one block scrolled by hand: ${t(threadScrollStep)})`);
  console.log(`  End/Home, ends:   ${t(threadEndStep)}`);

  const template = makeAlert({ symbol: 'X', float_shares: 4_000_000, float_display: '4.0M', country: 'USA', company_name: 'Burst Corp' });
  for (const grouped of [false, true]) {
    if (grouped) await page.click('label:has(#group-alerts)');
    const burstCpu0 = rendererCpuMs();
    const burstM0 = await metrics();
    const stats = await page.evaluate(async ({ rate, seconds, template }) => {
      const { renderCounters } = await import('/render.js');
      const flushesBefore = renderCounters.flushes;
      const frames = [];
      const longTasks = [];
      let obs = null;
      try {
        obs = new PerformanceObserver((list) => list.getEntries().forEach((e) => longTasks.push(e.duration)));
        obs.observe({ entryTypes: ['longtask'] });
      } catch { /* not offered */ }
      let running = true;
      const tick = (t) => { frames.push(t); if (running) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);
      const perTick = Math.max(1, Math.round(rate / 100));
      let sent = 0;
      const total = rate * seconds;
      const start = performance.now();
      await new Promise((resolve) => {
        const timer = setInterval(() => {
          for (let i = 0; i < perTick && sent < total; i += 1, sent += 1) {
            window.__bridge.emit('new-alert', { ...template, symbol: 'B' + (sent % 150), timestamp: new Date().toISOString() });
          }
          if (sent >= total) { clearInterval(timer); resolve(); }
        }, 10);
      });
      const elapsed = performance.now() - start;
      await new Promise((r) => setTimeout(r, 300));
      running = false;
      if (obs) obs.disconnect();
      const gaps = frames.slice(1).map((t, i) => t - frames[i]).sort((a, b) => a - b);
      const pct = (p) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * p))];
      return {
        sent, elapsed, frames: frames.length, flushes: renderCounters.flushes - flushesBefore,
        median: pct(0.5), p95: pct(0.95), max: gaps[gaps.length - 1], over50: gaps.filter((g) => g > 50).length,
        longTasks: longTasks.length, longest: longTasks.length ? Math.max(...longTasks) : 0,
        rows: document.getElementById('alert-tbody').rows.length,
      };
    }, { rate: RATE, seconds: SECONDS, template });
    const burstCpu = rendererCpuMs() - burstCpu0;
    const burstM1 = await metrics();
    const burstTask = (burstM1.TaskDuration - burstM0.TaskDuration) * 1000;
    console.log(`burst ${grouped ? 'grouped  ' : 'ungrouped'}: ${stats.sent} alerts in ${(stats.elapsed / 1000).toFixed(2)} s (${Math.round(stats.sent / (stats.elapsed / 1000))}/s), ` +
      `${stats.frames} frames, ${stats.flushes} flushes; frame gap median ${stats.median.toFixed(1)} ms, p95 ${stats.p95.toFixed(1)} ms, max ${stats.max.toFixed(1)} ms, ` +
      `${stats.over50} gaps > 50 ms; long tasks ${stats.longTasks} (longest ${stats.longest.toFixed(0)} ms); body rows ${stats.rows}; ` +
      `renderer CPU ${Math.round(burstCpu)} ms = ${(burstCpu / stats.sent).toFixed(2)} ms per alert; ` +
      `main-thread CPU ${Math.round(burstTask)} ms = ${(burstTask / stats.sent).toFixed(2)} ms per alert, ${(burstTask / Math.max(1, stats.flushes)).toFixed(1)} ms per flush`);
  }
} finally {
  await h.close();
}
