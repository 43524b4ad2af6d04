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
//   3. The burst again with grouping on.
//   4. Server send to row in the table body, from the double's send stamps and a mutation
//      observer in the page: in the ungrouped burst and at a steady 100 alerts/s, with the
//      web process's CPU time per second of the steady feed.
//   5. One filter click (a type pill off, then on): until the end of the next frame.
//   6. PSS of the program's process tree with the alerts loaded.
//   7. The table's area repainted every frame with no layout (the floor of a frame that moves
//      rows); in the steady feed, each inserting frame's script and forced style and layout.
//
// Started by window_render.sh, which provides the display, the D-Bus session, the driver
// and a fresh home in the environment (see wd_client.mjs for the variables).

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { Session, screenshotDisplay } from '../ostrane-gui/tests/webdriver/wd_client.mjs';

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
const STEADY_SECONDS = Number(process.env.STEADY_SECONDS || 10);
const STEADY_RATE = 100;
const FILTER_CLICKS = 10;
const SHOTS = !!process.env.SHOTS_DIR;
// PARTS (comma-separated: filter, burst, grouped, steady, rebuild, repaint, recovery, cost;
// default all but cost) picks what
// is measured; EXTRA_CSS is a style sheet added to the page, to try a style change without
// a rebuild.
const PARTS = new Set((process.env.PARTS || 'filter,burst,grouped,steady,rebuild,repaint,recovery').split(','));
// Alerts the server's history holds, newer than every live one, when the feed comes back.
const RECOVERED = 5000;
const EXTRA_CSS = process.env.EXTRA_CSS || '';
// The cost part: seconds per rate and position, and the native list to compare with.
const COST_SECONDS = Number(process.env.COST_SECONDS || 10);
const COST_RATES = (process.env.COST_RATES || '1,5,20,100').split(',').map(Number);
const ANCHOR = process.env.ANCHOR || path.join(root, '..', 'shared', 'anchors', 'gtk_list_anchor.py');
const DRIVER_PID = Number(process.env.WINDOW_RENDER_DRIVER_PID || 0);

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

// Every identity sent (symbol, type code, time): the page lists an alert once, so alerts the
// double happens to send twice with one identity make one row.
const sentIdentities = new Set();
const noteIdentity = (data) => sentIdentities.add(`${data.symbol}|${data.alert_type_code}|${data.timestamp}`);
async function emit(count) {
  const answer = await control('POST', 'alerts/emit', { count, return_messages: true });
  for (const text of answer.messages) noteIdentity(JSON.parse(text).data);
  return answer;
}

// Send stamps of the double, by alert identity (symbol and time); identities sent twice
// are left out, since their rows cannot be told apart.
const sentStamps = new Map();
const ambiguous = new Set();
const alertKey = (symbol, timestamp) => `${symbol}|${Date.parse(timestamp)}`;
async function emitStamped(count) {
  const answer = await control('POST', 'alerts/emit', { count, return_messages: true });
  answer.messages.forEach((text, i) => {
    const { data } = JSON.parse(text);
    noteIdentity(data);
    const key = alertKey(data.symbol, data.timestamp);
    if (sentStamps.has(key)) ambiguous.add(key);
    else sentStamps.set(key, answer.sent_at_ms[i]);
  });
  return answer;
}

// ---- the program's processes, found below the driver ----

function children(pid) {
  const out = [];
  let tasks = [];
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const t of tasks) {
    try {
      for (const c of fs.readFileSync(`/proc/${pid}/task/${t}/children`, 'utf8').split(' ')) {
        if (c.trim()) out.push(Number(c));
      }
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function programTree() {
  const all = [];
  const queue = DRIVER_PID ? children(DRIVER_PID) : [];
  while (queue.length) {
    const p = queue.shift();
    all.push(p);
    queue.push(...children(p));
  }
  return all.map((pid) => {
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      // gone
    }
    return { pid, comm };
  });
}

function cpuMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100; // USER_HZ 100
}

function pssKb(pid) {
  try {
    const m = /^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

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
    if (Date.now() > deadline) {
      const seen = await inPage(`try { const { counts } = await import('/model.js'); return 'page list ' + counts().total; } catch (e) { return 'page error ' + e; }`).catch((e) => String(e));
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what} (${seen})`);
    }
    await sleep(100);
  }
}

// ---- the cost part: CPU of the program and of the web process per alert rate ----

// CPU ms per second of the program's own process and of the web process while `action` runs.
async function cpuDuring(action) {
  const tree = programTree();
  const web = tree.find((p) => p.comm.startsWith('WebKitWebProces'));
  const prog = tree.find((p) => p.comm === 'ostrane-gui');
  const read = (p) => { try { return p ? cpuMs(p.pid) : NaN; } catch { return NaN; } };
  const w0 = read(web);
  const p0 = read(prog);
  const t0 = performance.now();
  await action();
  const secs = (performance.now() - t0) / 1000;
  return { web: (read(web) - w0) / secs, program: (read(prog) - p0) / secs };
}

const COST_SYMBOLS = 150;
let costSymbol = 0;

// Alerts from the double at `rate` per second for `seconds`, sent in small steady steps.
async function feedAt(rate, seconds) {
  const step = Math.max(20, 1000 / rate);
  const per = (rate * step) / 1000;
  const t0 = Date.now();
  let owed = 0;
  for (let i = 0; t0 + i * step < t0 + seconds * 1000; i++) {
    const wait = t0 + i * step - Date.now();
    if (wait > 0) await sleep(wait);
    owed += per;
    const n = Math.floor(owed + 1e-9);
    owed -= n;
    // One alert per request, each from the next of 150 symbols.
    await Promise.all(Array.from({ length: n }, () => {
      costSymbol = (costSymbol + 1) % COST_SYMBOLS;
      return control('POST', 'alerts/emit', { count: 1, return_messages: false, set: { symbol: `CS${costSymbol}` } });
    }));
  }
}

// The native GTK list on the same X server, after the program's figures: ms per second by rate.
function runAnchor() {
  if (!fs.existsSync(ANCHOR)) return Promise.resolve({ error: `no anchor at ${ANCHOR}` });
  return new Promise((resolve) => {
    const child = spawn('/usr/bin/python3', [ANCHOR], {
      env: { ...process.env, RATES: COST_RATES.join(','), SECS: String(COST_SECONDS) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    const figures = new Map();
    let err = '';
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^\s*(\d+)\/s .*?(\d+) ms CPU per second/.exec(line);
      if (m) figures.set(Number(m[1]), Number(m[2]));
    });
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => resolve(code === 0 ? { figures } : { error: `anchor ended with ${code}: ${err.trim().slice(-300)}`, figures }));
  });
}

// The flash of one new row in the real window, at about its steps (SHOTS_DIR only).
async function flashShots() {
  if (!SHOTS) return;
  const t0 = Date.now();
  await control('POST', 'alerts/emit', { count: 1, return_messages: false, set: { symbol: 'FLASH', tier: 'A' } });
  await waitUntil('the FLASH row', () => inPage(`return !!document.querySelector('#alert-tbody tr.new-row[data-symbol="FLASH"]');`), 5000);
  for (const ms of [0, 550, 800, 1400]) {
    const wait = t0 + ms - Date.now();
    if (wait > 0) await sleep(wait);
    const cls = await inPage(`const r = document.querySelector('#alert-tbody tr[data-symbol="FLASH"]'); return r ? r.className : '';`);
    await shot(`flash-real-${String(Date.now() - t0).padStart(4, '0')}ms`);
    console.log(`flash shot at ${Date.now() - t0} ms: ${cls}`);
  }
}

async function costRun() {
  await flashShots();
  const scroll = (y) => inPage(`const c = document.getElementById('table-container'); c.scrollTop = args[0]; ` +
    `await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))); return c.scrollTop;`, y);
  await scroll(0);
  await sleep(2000);
  const idle = await cpuDuring(() => sleep(COST_SECONDS * 1000));
  const rows = [];
  for (const rate of COST_RATES) {
    for (const where of ['top', 'scrolled']) {
      const at = await scroll(where === 'top' ? 0 : 3000);
      if (where === 'scrolled' && at < 1000) throw new Error(`could not scroll the table (at ${at})`);
      await sleep(1500);
      const cpu = await cpuDuring(() => feedAt(rate, COST_SECONDS));
      rows.push({ rate, where, ...cpu });
    }
  }
  await scroll(0);
  const anchor = await runAnchor();
  const f = (v) => (Number.isFinite(v) ? String(Math.round(v)).padStart(6) : '   n/a');
  console.log(`\ncost: CPU ms per second, ${COST_SECONDS} s per figure, alerts from the double (${COST_SYMBOLS} symbols), list ${await pageAlertCount()} at the end`);
  console.log('  alerts/s  view       program    web  together  native list  ratio');
  console.log(`  idle      top       ${f(idle.program)} ${f(idle.web)}    ${f(idle.program + idle.web)}`);
  for (const r of rows) {
    const sum = r.program + r.web;
    const native = anchor.figures ? anchor.figures.get(r.rate) : undefined;
    const ratio = native && r.where === 'top' ? (sum / native).toFixed(2) : '';
    console.log(`  ${String(r.rate).padEnd(8)}  ${r.where.padEnd(8)}  ${f(r.program)} ${f(r.web)}    ${f(sum)}       ${r.where === 'top' ? f(native) : '      '}  ${ratio}`);
  }
  if (anchor.error) console.log(`  native list: ${anchor.error}`);
}

const pageAlertCount = () => inPage(`const { counts } = await import('/model.js'); return counts().total;`);


// A picture of the X screen, for looking at the table; a failure only loses the picture.
async function shot(name) {
  if (!SHOTS) return;
  try {
    await screenshotDisplay(name);
  } catch (e) {
    console.error(`screenshot ${name} failed: ${e.message}`);
  }
}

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
  const { counts } = await import('/model.js');
  const rec = { times: [], counts: [], running: true };
  window.__bench.rec = rec;
  const tick = (t) => {
    window.__bench.frameStart = performance.now();
    rec.times.push(t);
    rec.counts.push(counts().total);
    if (rec.running) requestAnimationFrame(tick);
  };
  await new Promise((resolve) => requestAnimationFrame((t) => { tick(t); resolve(); }));
  return performance.now();`;

// Records when each alert row enters the table body (epoch ms), once per alert.
const START_ROW_OBSERVER = `
  if (!window.__bench.rows) {
    const rows = new Map();
    window.__bench.rows = rows;
    const seen = (tr) => {
      if (!tr.classList || !tr.classList.contains('alert-row-1') || !tr.dataset.symbol) return;
      const key = tr.dataset.symbol + '|' + Date.parse(tr.dataset.alertTimestamp);
      if (!rows.has(key)) rows.set(key, performance.timeOrigin + performance.now());
    };
    window.__bench.split = [];
    const tbody = document.getElementById('alert-tbody');
    new MutationObserver((list) => {
      for (const m of list) for (const n of m.addedNodes) seen(n);
      // What the inserting frame spent: script up to here, then style and layout forced now.
      const t1 = performance.now();
      tbody.getBoundingClientRect();
      const t2 = performance.now();
      if (window.__bench.frameStart !== undefined) {
        window.__bench.split.push({ script: t1 - window.__bench.frameStart, layout: t2 - t1 });
      }
    }).observe(document.getElementById('alert-tbody'), { childList: true });
  }
  return true;`;

const STOP_RECORDER = `
  const rec = window.__bench.rec;
  rec.running = false;
  return { times: rec.times, counts: rec.counts, now: performance.now() };`;

const diagBetween = (from, to) => inPage(
  `const [from, to] = args; return window.__bench.diag.filter((d) => d.t >= from && d.t <= to);`, from, to);

function classify(lines) {
  const kinds = { blocked: 0, renderAlerts: 0, flushRenders: 0, longFrame: 0 };
  for (const { text } of lines) {
    if (text.includes('blocked')) kinds.blocked += 1;
    else if (text.includes('frame')) kinds.longFrame += 1;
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

async function latencies(keys) {
  const seen = new Map(await inPage(`return [...window.__bench.rows.entries()];`));
  const values = [];
  let missing = 0;
  for (const key of keys) {
    if (ambiguous.has(key)) continue;
    const at = seen.get(key);
    if (at === undefined) missing += 1;
    else values.push(at - sentStamps.get(key));
  }
  return { ...summary(values), p99: percentile([...values].sort((a, b) => a - b), 99), missing };
}

function printLatency(name, l) {
  console.log(`  send to row in the DOM  p50 ${ms(l.median)}, p99 ${ms(l.p99)}, max ${ms(l.max)} ` +
    `(${l.n} rows${l.missing ? `, ${l.missing} not seen` : ''}) ${name}`);
}

async function burstRun(label) {
  const before = await pageAlertCount();
  let target = before + BURST_EMITS * BURST_PER_EMIT;
  const keysFrom = sentStamps.size;
  const web = programTree().find((p) => p.comm.startsWith('WebKitWebProces'));
  const cpu0 = web ? cpuMs(web.pid) : NaN;
  const burst = await recordFrames(label, async () => {
    await sleep(100); // a few frames before the first alert
    const t0 = Date.now();
    for (let i = 0; i < BURST_EMITS; i++) {
      const wait = t0 + i * BURST_SPACING_MS - Date.now();
      if (wait > 0) await sleep(wait);
      await emitStamped(BURST_PER_EMIT);
    }
    const sentIn = Date.now() - t0;
    target = Math.min(target, sentIdentities.size);
    await waitUntil(`${target} alerts in the page`, async () => (await pageAlertCount()) >= target, 30000);
    await sleep(AFTER_BURST_MS);
    return { sentIn };
  });
  const keys = [...sentStamps.keys()].slice(keysFrom);
  const cpu = web ? cpuMs(web.pid) - cpu0 : NaN;
  const burstDiagLines = await diagBetween(burst.from, burst.to);
  const burstDiag = classify(burstDiagLines);
  const first = burst.rec.counts.findIndex((c) => c > before);
  const last = burst.rec.counts.findIndex((c) => c >= target);
  const arrival = first >= 0 && last >= 0 ? burst.rec.times[last] - burst.rec.times[first] : NaN;
  const flushes = await inPage(`const { renderCounters } = await import('/render.js'); return renderCounters.flushes;`);

  console.log(`\n${label}: ${BURST_EMITS} x ${BURST_PER_EMIT} alerts sent in ${burst.sentIn} ms on top of ${before}; ` +
    `page list ${await pageAlertCount()}, table body ${await session.executeSync('return document.querySelectorAll("#alert-tbody tr").length')} rows`);
  console.log(`  page saw them over     ${ms(arrival)} (first to last frame with new alerts)`);
  console.log(`  [DIAG] warnings         ${burstDiagLines.filter((l) => l.level === 'warn').length} ` +
    `(script thread blocked: ${burstDiag.blocked}, renderAlerts slow: ${burstDiag.renderAlerts}, _flushRenders slow: ${burstDiag.flushRenders}, long frames: ${burstDiag.longFrame})`);
  for (const d of burstDiagLines.filter((l) => l.level === 'warn')) console.log(`    ${d.text}`);
  printFrames(burst);
  console.log(`  web process CPU         ${Math.round(cpu)} ms from the first send to 1 s after the last alert ` +
    `(${(cpu / (BURST_EMITS * BURST_PER_EMIT)).toFixed(1)} ms per alert)`);
  console.log(`  (render flushes since start: ${flushes})`);
  return keys;
}

// The alert feed drops; while it is down the server's history gains RECOVERED alerts newer
// than any the page lists. When the program is back (after its retry delay) it recovers
// them and hands them to the page in one event: the frames while the page takes them in.
async function recoveryRun() {
  const [shape] = await (await fetch(`http://127.0.0.1:${port}/api/alerts/recent?limit=1`)).json();
  if (!shape) throw new Error('the double holds no alert history to copy');
  const start = Date.now() + 1000;
  const rows = Array.from({ length: RECOVERED }, (_, i) => ({
    ...shape, alert_id: `rec-${i}`, symbol: `RC${String(i % 400).padStart(3, '0')}`,
    timestamp: new Date(start + i).toISOString(),
  }));
  await control('POST', 'http/rule', { path: '/api/alerts/recent', json: rows, sticky: true });
  const before = await pageAlertCount();
  await control('POST', 'alerts/drop');
  await waitUntil('the page to see the feed down', () => inPage(
    `return document.getElementById('connection-status').classList.contains('disconnected');`), 10000);
  const result = await recordFrames('recovery', async () => {
    const t0 = Date.now();
    await waitUntil('the recovered alerts in the page', () => inPage(
      `const { listedAlerts } = await import('/model.js'); return listedAlerts().some((a) => a.symbol.startsWith('RC'));`), 30000);
    const arrivedAfter = Date.now() - t0;
    await sleep(1500);
    return { arrivedAfter };
  });
  const after = await pageAlertCount();
  console.log(`\nrecovery of ${RECOVERED} missed alerts (list ${before} -> ${after}, max_alerts ${MAX_ALERTS}), ` +
    `frames from the drop to 1.5 s after they arrived:`);
  printFrames(result);
  await control('POST', 'http/rule', { path: '/api/alerts/recent', json: [], sticky: true });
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

  if (EXTRA_CSS) {
    await session.executeSync(`const st = document.createElement('style'); st.textContent = arguments[0];
      document.head.append(st); return true;`, EXTRA_CSS);
    console.log(`extra style: ${EXTRA_CSS}`);
  }
  const view = await inPage('return { w: window.innerWidth, h: window.innerHeight, dpr: window.devicePixelRatio };');
  console.log(`window: page viewport ${view.w}x${view.h}, device pixel ratio ${view.dpr}; alert sounds ${AUDIO ? 'on' : 'off'}`);

  // ---- the first thousand ----
  const loadFrom = await inPage('return performance.now();');
  for (let sent = 0; sent < INITIAL_ALERTS; sent += INITIAL_BATCH) {
    await emit(Math.min(INITIAL_BATCH, INITIAL_ALERTS - sent));
  }
  await waitUntil(`${INITIAL_ALERTS} alerts in the page`, async () => (await pageAlertCount()) >= Math.min(INITIAL_ALERTS, sentIdentities.size), 60000);
  const core = await session.invoke('get_alerts');
  if (!Array.isArray(core.ok)) throw new Error(`get_alerts failed: ${JSON.stringify(core)}`);
  // Let the scheduler, the new-row highlights and the heartbeat settle.
  await sleep(2000);
  const loadTo = await inPage('return performance.now();');
  const loadDiag = classify(await diagBetween(loadFrom, loadTo));
  console.log(`first ${INITIAL_ALERTS}: page list ${await pageAlertCount()}, core list (get_alerts) ${core.ok.length}; ` +
    `[DIAG] while loading them: ${loadDiag.blocked} blocked, ${loadDiag.renderAlerts} renderAlerts, ${loadDiag.flushRenders} _flushRenders`);

  if (PARTS.has('cost')) {
    await costRun();
    return;
  }

  // ---- idle frames, for the frame clock ----
  const webIdle = programTree().find((p) => p.comm.startsWith('WebKitWebProces'));
  const idleCpu0 = webIdle ? cpuMs(webIdle.pid) : NaN;
  const idle = await recordFrames('idle', async () => { await sleep(1000); return {}; });
  const idleCpu = webIdle ? cpuMs(webIdle.pid) - idleCpu0 : NaN;
  console.log(`\nidle, ${await pageAlertCount()} alerts, 1 s (the frame clock without work):`);
  printFrames(idle);
  console.log(`  web process CPU         ${Math.round(idleCpu)} ms in that second (the measuring frame loop included)`);

  // ---- repainting the table's area, no layout: the floor of any frame that moves rows ----
  if (PARTS.has('repaint')) {
    const repaint = await recordFrames('repaint', async () => {
      await inPage(`
        const box = document.getElementById('table-container');
        const before = box.style.backgroundColor;
        for (let i = 0; i < 60; i++) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
          // Two colours that differ by one step: every frame repaints the whole box.
          box.style.backgroundColor = i % 2 ? 'rgb(24, 24, 27)' : 'rgb(24, 24, 28)';
        }
        box.style.backgroundColor = before;
        return true;`);
      return {};
    });
    console.log(`\nrepaint of the table's area every frame (a colour change, no layout), ${await pageAlertCount()} alerts:`);
    printFrames(repaint);
  }

  // ---- PSS with the alerts loaded ----
  const tree = programTree();
  if (tree.length) {
    const parts = tree.map((p) => ({ ...p, kb: pssKb(p.pid) })).filter((p) => p.kb > 0);
    const total = parts.reduce((sum, p) => sum + p.kb, 0);
    console.log(`\nPSS of the process tree with ${await pageAlertCount()} alerts: ${(total / 1024).toFixed(1)} MiB ` +
      `(${parts.map((p) => `${p.comm} ${(p.kb / 1024).toFixed(1)}`).join(', ')})`);
  }
  await shot('window-1000');

  // ---- one filter click ----
  if (PARTS.has('filter')) {
  // One click per page script: a slow page must not run into the driver's script timeout.
  const clicks = [];
  for (let i = 0; i < FILTER_CLICKS * 2; i++) {
    clicks.push(await inPage(`
      const nextFrameEnd = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      const pill = document.getElementById('filter-lod');
      await nextFrameEnd();
      const t0 = performance.now();
      pill.click();
      const t1 = performance.now();
      await nextFrameEnd();
      return { script: t1 - t0, frame: performance.now() - t0 };`));
    await sleep(100);
  }
  const clickScript = summary(clicks.map((c) => c.script));
  const clickFrame = summary(clicks.map((c) => c.frame));
  console.log(`\nfilter click (LOD pill off / on), ${clicks.length} clicks with ${await pageAlertCount()} alerts:`);
  console.log(`  click handler script         median ${ms(clickScript.median)}, max ${ms(clickScript.max)}`);
  console.log(`  click to end of next frame   median ${ms(clickFrame.median)}, p95 ${ms(clickFrame.p95)}, max ${ms(clickFrame.max)}`);
  }

  // ---- the burst, ungrouped then grouped ----
  await inPage(START_ROW_OBSERVER);
  if (PARTS.has('burst')) {
    const burstKeys = await burstRun('burst');
    printLatency('(burst)', await latencies(burstKeys));
    await shot('window-after-burst');
  }
  if (PARTS.has('grouped')) {
    await inPage(`document.getElementById('group-alerts').click(); return true;`);
    await sleep(500);
    await burstRun('burst, grouped');
    await shot('window-grouped');
    await inPage(`document.getElementById('group-alerts').click(); return true;`);
    await sleep(1000);
  }

  // ---- a steady feed of 100 alerts/s ----
  if (PARTS.has('steady')) {
  const web = programTree().find((p) => p.comm.startsWith('WebKitWebProces'));
  const steadyFrom = sentStamps.size;
  const cpu0 = web ? cpuMs(web.pid) : NaN;
  const others = programTree().filter((p) => p.comm && !p.comm.startsWith('WebKitWebProces'));
  const xvfb = Number(process.env.WINDOW_RENDER_XVFB_PID || 0);
  if (xvfb) others.push({ pid: xvfb, comm: 'Xvfb' });
  const others0 = others.map((p) => { try { return cpuMs(p.pid); } catch { return NaN; } });
  const wall0 = performance.now();
  await inPage(`window.__bench.split.length = 0; return true;`);
  const steady = await recordFrames('steady', async () => {
    const t0 = Date.now();
    const per = STEADY_RATE / 10;
    for (let i = 0; i < STEADY_SECONDS * 10; i++) {
      const wait = t0 + i * 100 - Date.now();
      if (wait > 0) await sleep(wait);
      await emitStamped(per);
    }
    return {};
  });
  const wall = (performance.now() - wall0) / 1000;
  const cpu = web ? cpuMs(web.pid) - cpu0 : NaN;
  await sleep(500);
  const steadyKeys = [...sentStamps.keys()].slice(steadyFrom);
  console.log(`\nsteady ${STEADY_RATE} alerts/s for ${STEADY_SECONDS} s (ungrouped), list now ${await pageAlertCount()}:`);
  printLatency('(steady)', await latencies(steadyKeys));
  console.log(`  web process CPU         ${Number.isFinite(cpu) ? `${Math.round(cpu / wall)} ms per second` : 'n/a (process not found)'} ` +
    `over ${wall.toFixed(1)} s`);
  printFrames(steady);
  const otherCpu = others.map((p, i) => {
    let v = NaN;
    try { v = cpuMs(p.pid) - others0[i]; } catch { /* gone */ }
    return `${p.comm} ${Math.round(v / wall)}`;
  }).filter((t) => !/ 0$/.test(t));
  console.log(`  other processes, CPU ms per second: ${otherCpu.join(', ')}`);
  const split = await inPage(`return window.__bench.split;`);
  const scripts = summary(split.map((x) => x.script));
  const layouts = summary(split.map((x) => x.layout));
  console.log(`  inserting frames        ${split.length}: script to insert median ${ms(scripts.median)}, p95 ${ms(scripts.p95)}; ` +
    `style and layout after median ${ms(layouts.median)}, p95 ${ms(layouts.p95)}`);
  }

  // ---- the end of an interruption: missed alerts recovered from the history ----
  if (PARTS.has('recovery')) await recoveryRun();

  // ---- full table rebuilds ----
  if (!PARTS.has('rebuild')) return;
  const renders = await inPage(`
    const [runs] = args;
    const { renderAlerts } = await import('/table.js');
    const { counts } = await import('/model.js');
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
      alerts: counts().total,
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
