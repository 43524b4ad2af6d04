// Driver of bench/panes_render.sh: the real program in its window against the alert-server
// double. Prints figures; judges nothing.
//
//   1. One 5-second refresh of the dossier chart with 1,000 bars: the refresh as the page
//      runs it (loadChart with isRefresh) minus the same candle query alone, i.e. the main
//      thread's share (reading the answer, series data, markers), and the time from its end
//      to the end of the next frame (the kit's drawing).
//   2. One rebuild of the news list at 200 articles: script time, forced style and layout
//      after it, and the time to the end of the next frame.
//
// Started by panes_render.sh (through window_render.sh), which provides the display, the
// D-Bus session, the driver and a fresh home in the environment.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

import { Session } from '../ostrane-gui/tests/webdriver/wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const RUNS = Number(process.env.RENDER_RUNS || 20);
const SYMBOL = 'QVBENCH';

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

async function inPage(body, ...args) {
  const answer = await session.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async () => { ${body} })(...args).then((value) => done({ ok: value }), (e) => done({ error: String(e && e.stack || e) }));`,
    ...args);
  if (answer && 'error' in answer) throw new Error(`page script failed: ${answer.error}`);
  return answer?.ok;
}

function stats(values) {
  const s = [...values].sort((a, b) => a - b);
  const at = (p) => s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
  return `median ${at(50).toFixed(1)} ms, p95 ${at(95).toFixed(1)} ms, min ${s[0].toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms (n=${s.length})`;
}

const FRAMES = 'const frame = () => new Promise((r) => requestAnimationFrame(() => r()));';

async function main() {
  port = await startServer();
  const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify({
    min_tier: 'C', max_alerts: 1000, audio_alerts: false, api_url: `http://127.0.0.1:${port}`,
  }, null, 2));
  session = await Session.start({ timeoutMs: 60000 });
  await session.waitFor('const t = document.getElementById("startup-tip"); return t && !t.hidden;', { timeoutMs: 30000 });
  await inPage(`const { dismissStartupTip } = await import('/tip.js'); dismissStartupTip(); return true;`);

  // 1. chart refresh
  await inPage(`const { openSymbolDossier } = await import('/dossier.js'); await openSymbolDossier(args[0]); return true;`, SYMBOL);
  const status = await session.waitFor(`const t = document.getElementById('dossier-chart-status').textContent;
    return /bars/.test(t) ? t : false;`, { timeoutMs: 30000 }).catch(async (e) => {
    const seen = await session.executeSync(`return [document.getElementById('dossier-loading').textContent,
      document.getElementById('dossier-chart-status').textContent]`);
    throw new Error(`${e.message}; dossier shows ${JSON.stringify(seen)}`);
  });
  const chart = await inPage(`
    ${FRAMES}
    const { loadChart } = await import('/chart.js');
    const { invoke } = await import('/bridge.js');
    const fetchOnly = [], refresh = [], toFrame = [];
    for (let i = 0; i < args[1]; i++) {
      await frame();
      let t0 = performance.now();
      await invoke('fetch_candles', { symbol: args[0], timeframe: '5s', limit: 1000 });
      fetchOnly.push(performance.now() - t0);
      await frame();
      t0 = performance.now();
      await loadChart(args[0], true);
      const t1 = performance.now();
      await frame();
      refresh.push(t1 - t0);
      toFrame.push(performance.now() - t1);
    }
    return { fetchOnly, refresh, toFrame };`, SYMBOL, RUNS);
  const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
  console.log(`\n1. dossier chart refresh (${status.trim()})`);
  console.log(`  candle query alone (bridge, core, HTTP)  ${stats(chart.fetchOnly)}`);
  console.log(`  whole refresh (query + apply)            ${stats(chart.refresh)}`);
  const least = (v) => Math.min(...v);
  console.log(`  main-thread apply (refresh - query)      ~${(median(chart.refresh) - median(chart.fetchOnly)).toFixed(1)} ms (medians), ` +
    `~${(least(chart.refresh) - least(chart.fetchOnly)).toFixed(1)} ms (minima; the query's spread dominates on a loaded machine)`);
  console.log(`  refresh end to next frame end (drawing)  ${stats(chart.toFrame)}`);
  await inPage(`const { closeSymbolDossier } = await import('/dossier.js'); closeSymbolDossier(); return true;`);

  // 2. news list rebuild at 200 articles
  await control('news/emit', { count: 200, return_messages: false });
  await session.waitFor(`return document.querySelectorAll('#news-list .news-item').length >= 200`, { timeoutMs: 30000 });
  const news = await inPage(`
    ${FRAMES}
    const { renderNewsList } = await import('/panes.js');
    const { newsDirty } = await import('/panedata.js');
    const script = [], layout = [], toFrame = [];
    for (let i = 0; i < args[0]; i++) {
      await frame();
      newsDirty.list = true;
      const t0 = performance.now();
      renderNewsList();
      const t1 = performance.now();
      void document.getElementById('news-list').offsetHeight;
      const t2 = performance.now();
      await frame();
      script.push(t1 - t0);
      layout.push(t2 - t1);
      toFrame.push(performance.now() - t0);
    }
    return { script, layout, toFrame, items: document.querySelectorAll('#news-list .news-item').length };`, RUNS);
  console.log(`\n2. news list rebuild (${news.items} articles)`);
  console.log(`  script (renderNewsList)                  ${stats(news.script)}`);
  console.log(`  forced style and layout after it         ${stats(news.layout)}`);
  console.log(`  call to end of next frame                ${stats(news.toFrame)}`);
}

async function control(route, body) {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  if (res.status !== 200) throw new Error(`${route}: HTTP ${res.status} ${await res.text()}`);
  return res.json();
}

try {
  await main();
} finally {
  if (session) await session.delete().catch(() => {});
  server?.kill();
}
