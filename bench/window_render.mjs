// Driver of bench/window_render.sh: the real program in its window, driven through
// WebKitWebDriver, against the alert-server double. Prints figures; judges nothing.
//
//   1. 1,000 alerts in the list, then 500 more within one second: the page's "[DIAG]"
//      warnings about blocked or slow work, and the frame-to-frame intervals of a
//      requestAnimationFrame loop from just before the burst to about 1 s after the page
//      has received the last alert (longest, 95th percentile, median).
//   2. Full rebuilds of the alert table (renderAlerts, 200 alert blocks) called through the
//      page's own module: the script time, the forced style and layout after it, and the
//      time from the call to the end of the next frame.
//
// Started by window_render.sh, which provides the display, the D-Bus session, the driver
// and a fresh home in the environment (see wd_client.mjs for the variables).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { Session } from '../ostrane-gui/tests/webdriver/wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

const INITIAL_ALERTS = 1000;
const INITIAL_BATCH = 250;
const BURST_EMITS = 10;
const BURST_PER_EMIT = 50;
const BURST_SPACING_MS = 100;
const AFTER_BURST_MS = 1000;
const RENDER_RUNS = Number(process.env.RENDER_RUNS || 20);
// Room for the burst on top of the first thousand, so nothing is trimmed while measuring.
const MAX_ALERTS = 5000;
const AUDIO = process.env.AUDIO === '1';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let server;
let port;
let session;

function startServer() {
  server = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '0', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once('line', (line) => {
      const match = /^LISTENING \S+ (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
      else reject(new Error(`unexpected first line from the alert-server double: ${line}`));
    });
    server.once('exit', (code) => reject(new Error(`the alert-server double ended (${code})`)));
  });
}

async function control(method, route, body) {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method,
    headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (res.status !== 200) throw new Error(`${method} /_control/${route}: HTTP ${res.status} ${text}`);
  return JSON.parse(text);
}

const emit = (count) => control('POST', 'alerts/emit', { count, return_messages: false });

// Runs an async page script whose body ends by calling done(value); a thrown error or
// rejected promise in the page comes back as an exception here.
async function inPage(body, ...args) {
  const answer = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async () => { ${body} })(...args).then((value) => done({ ok: value }), (e) => done({ error: String(e && e.stack || e) }));`,
    ...args);
  if (answer && 'error' in answer) throw new Error(`page script failed: ${answer.error}`);
  return answer?.ok;
}

async function waitUntil(what, check, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await sleep(100);
  }
}

const pageAlertCount = () => inPage(`const { state } = await import('/state.js'); return state.alerts.length;`);

function percentile(sorted, p) {
  if (sorted.length === 0) return NaN;
  const rank = Math.ceil((p / 100) * sorted.length);
  return sorted[Math.min(sorted.length, Math.max(1, rank)) - 1];
}

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return {
    n: sorted.length,
    min: sorted[0],
    median: percentile(sorted, 50),
    p95: percentile(sorted, 95),
    max: sorted[sorted.length - 1],
  };
}

// The page's clock (performance.now, animation frame times) ticks in whole milliseconds here.
const ms = (v) => (Number.isFinite(v) ? `${Math.round(v)} ms` : 'n/a');

// Console hooks: every "[DIAG]" line the page writes, with its time. The page keeps no
// counts of its own warnings, so they are counted here.
const HOOK = `
  if (!window.__bench) {
    const diag = [];
    for (const level of ['log', 'warn']) {
      const original = console[level].bind(console);
      console[level] = (...parts) => {
        if (typeof parts[0] === 'string' && parts[0].startsWith('[DIAG]')) {
          diag.push({ t: performance.now(), level, text: parts[0] });
        }
        return original(...parts);
      };
    }
    window.__bench = { diag };
  }
  return true;`;

// A requestAnimationFrame loop that records each frame's time and the page's alert count.
const START_RECORDER = `
  const { state } = await import('/state.js');
  const rec = { times: [], counts: [], running: true };
  window.__bench.rec = rec;
  const tick = (t) => {
    rec.times.push(t);
    rec.counts.push(state.alerts.length);
    if (rec.running) requestAnimationFrame(tick);
  };
  await new Promise((resolve) => requestAnimationFrame((t) => { tick(t); resolve(); }));
  return performance.now();`;

const STOP_RECORDER = `
  const rec = window.__bench.rec;
  rec.running = false;
  return { times: rec.times, counts: rec.counts, now: performance.now() };`;

const diagBetween = (from, to) => inPage(
  `const [from, to] = args; return window.__bench.diag.filter((d) => d.t >= from && d.t <= to);`, from, to);

function classify(lines) {
  const kinds = { blocked: 0, renderAlerts: 0, flushRenders: 0 };
  for (const { text } of lines) {
    if (text.includes('blocked')) kinds.blocked += 1;
    else if (text.includes('renderAlerts took')) kinds.renderAlerts += 1;
    else if (text.includes('_flushRenders took')) kinds.flushRenders += 1;
  }
  return kinds;
}

async function recordFrames(label, action) {
  const from = await inPage(START_RECORDER);
  const extra = await action();
  const rec = await inPage(STOP_RECORDER);
  const intervals = [];
  for (let i = 1; i < rec.times.length; i++) intervals.push(rec.times[i] - rec.times[i - 1]);
  return { label, from, to: rec.now, rec, intervals, ...extra };
}

function printFrames(result) {
  const s = summary(result.intervals);
  const over = (limit) => result.intervals.filter((v) => v > limit).length;
  const span = result.rec.times.length ? result.rec.times[result.rec.times.length - 1] - result.rec.times[0] : 0;
  console.log(`  frames recorded         ${s.n + 1} over ${(span / 1000).toFixed(2)} s`);
  console.log(`  longest frame           ${ms(s.max)}`);
  console.log(`  95th percentile frame   ${ms(s.p95)}`);
  console.log(`  median frame            ${ms(s.median)}`);
  console.log(`  frames over 50 / 100 ms ${over(50)} / ${over(100)}`);
}

async function main() {
  port = await startServer();
  const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify({
    min_tier: 'C', max_alerts: MAX_ALERTS, audio_alerts: AUDIO, api_url: `http://127.0.0.1:${port}`,
  }, null, 2));

  session = await Session.start({ timeoutMs: 60000 });
  await session.waitFor('return document.readyState === "complete"', { timeoutMs: 30000 });
  await session.executeSync(HOOK);
  // The end of the page's start-up shows the tip; dismiss it so that its fade does not
  // fall into a measurement.
  await session.waitFor('const t = document.getElementById("startup-tip"); return t && !t.hidden;', { timeoutMs: 30000 });
  await inPage(`const { dismissStartupTip } = await import('/tip.js'); dismissStartupTip(); return true;`);
  await control('GET', 'alerts/wait?open=1&timeout_ms=30000');

  const view = await inPage('return { w: window.innerWidth, h: window.innerHeight, dpr: window.devicePixelRatio };');
  console.log(`window: page viewport ${view.w}x${view.h}, device pixel ratio ${view.dpr}; alert sounds ${AUDIO ? 'on' : 'off'}`);

  // ---- the first thousand ----
  const loadFrom = await inPage('return performance.now();');
  for (let sent = 0; sent < INITIAL_ALERTS; sent += INITIAL_BATCH) {
    await emit(Math.min(INITIAL_BATCH, INITIAL_ALERTS - sent));
  }
  await waitUntil(`${INITIAL_ALERTS} alerts in the page`, async () => (await pageAlertCount()) >= INITIAL_ALERTS, 60000);
  const core = await session.invoke('get_alerts');
  if (!Array.isArray(core.ok)) throw new Error(`get_alerts failed: ${JSON.stringify(core)}`);
  // Let the scheduler, the new-row highlights and the heartbeat settle.
  await sleep(2000);
  const loadTo = await inPage('return performance.now();');
  const loadDiag = classify(await diagBetween(loadFrom, loadTo));
  console.log(`first ${INITIAL_ALERTS}: page list ${await pageAlertCount()}, core list (get_alerts) ${core.ok.length}; ` +
    `[DIAG] while loading them: ${loadDiag.blocked} blocked, ${loadDiag.renderAlerts} renderAlerts, ${loadDiag.flushRenders} _flushRenders`);

  // ---- idle frames, for the frame clock ----
  const idle = await recordFrames('idle', async () => { await sleep(1000); return {}; });
  console.log(`\nidle, ${await pageAlertCount()} alerts, 1 s (the frame clock without work):`);
  printFrames(idle);

  // ---- the burst ----
  const before = await pageAlertCount();
  const target = before + BURST_EMITS * BURST_PER_EMIT;
  const burst = await recordFrames('burst', async () => {
    await sleep(100); // a few frames before the first alert
    const t0 = Date.now();
    for (let i = 0; i < BURST_EMITS; i++) {
      const wait = t0 + i * BURST_SPACING_MS - Date.now();
      if (wait > 0) await sleep(wait);
      await emit(BURST_PER_EMIT);
    }
    const sentIn = Date.now() - t0;
    await waitUntil(`${target} alerts in the page`, async () => (await pageAlertCount()) >= target, 30000);
    await sleep(AFTER_BURST_MS);
    return { sentIn };
  });
  const burstDiagLines = await diagBetween(burst.from, burst.to);
  const burstDiag = classify(burstDiagLines);
  const first = burst.rec.counts.findIndex((c) => c > before);
  const last = burst.rec.counts.findIndex((c) => c >= target);
  const arrival = first >= 0 && last >= 0 ? burst.rec.times[last] - burst.rec.times[first] : NaN;
  const flushes = await inPage(`const { renderCounters } = await import('/render.js'); return renderCounters.flushes;`);

  console.log(`\nburst: ${BURST_EMITS} x ${BURST_PER_EMIT} alerts sent in ${burst.sentIn} ms on top of ${before}; ` +
    `page list ${await pageAlertCount()}, table body ${await session.executeSync('return document.querySelectorAll("#alert-tbody tr").length')} rows`);
  console.log(`  page saw them over     ${ms(arrival)} (first to last frame with new alerts)`);
  console.log(`  [DIAG] warnings         ${burstDiag.blocked + burstDiag.renderAlerts + burstDiag.flushRenders} ` +
    `(script thread blocked: ${burstDiag.blocked}, renderAlerts slow: ${burstDiag.renderAlerts}, _flushRenders slow: ${burstDiag.flushRenders})`);
  for (const d of burstDiagLines.filter((l) => l.level === 'warn')) console.log(`    ${d.text}`);
  printFrames(burst);
  console.log(`  (render flushes since start: ${flushes})`);

  // ---- full table rebuilds ----
  const renders = await inPage(`
    const [runs] = args;
    const { renderAlerts } = await import('/table.js');
    const { state } = await import('/state.js');
    const tbody = document.getElementById('alert-tbody');
    const nextFrameEnd = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    await nextFrameEnd();
    const out = [];
    for (let i = 0; i < runs; i++) {
      const t0 = performance.now();
      renderAlerts();
      const t1 = performance.now();
      void document.body.offsetHeight; // style and layout now, not in the frame
      const t2 = performance.now();
      await nextFrameEnd();
      const t3 = performance.now();
      out.push({ script: t1 - t0, layout: t2 - t1, frame: t3 - t0 });
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    return {
      out,
      alerts: state.alerts.length,
      blocks: tbody.querySelectorAll('tr.alert-row-1').length,
      rows: tbody.rows.length,
    };`, RENDER_RUNS);
  const script = summary(renders.out.map((r) => r.script));
  const layout = summary(renders.out.map((r) => r.layout));
  const frame = summary(renders.out.map((r) => r.frame));
  console.log(`\nfull renderAlerts, ${RENDER_RUNS} runs: ${renders.blocks} alert blocks (${renders.rows} rows) out of ${renders.alerts} alerts`);
  const line = (name, s) => console.log(`  ${name} median ${ms(s.median)}, min ${ms(s.min)}, max ${ms(s.max)}`);
  line('renderAlerts() script       ', script);
  line('forced style + layout after ', layout);
  line('call to end of next frame   ', frame);
}

let status = 0;
try {
  await main();
} catch (e) {
  console.error(`window_render: ${e.stack || e}`);
  status = 1;
} finally {
  if (session) await session.delete().catch(() => {});
  server?.kill();
}
process.exit(status);
