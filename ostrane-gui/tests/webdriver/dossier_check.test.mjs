// The dossier, its chart and the article dialog in the real window against the double,
// run with LANG unset: a row click draws the chart with the alert's marker and price line,
// a timeframe switch keeps both, and an article whose body carries script vectors shows
// its text and runs nothing. Screenshots of the dossier and of the panes fed by the demo
// stream go to the artifacts folder.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, screenshotDisplay } from './wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');

let server;
let port;
let session;

async function control(route, body = {}, method = 'POST') {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method, headers: { 'content-type': 'application/json' }, body: method === 'GET' ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

before(async () => {
  // The chart kit formats with the page's language; under LANG unset that is no valid tag.
  assert.equal(process.env.LANG ?? '', '', 'run with LANG unset (ctest does)');
  server = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '2', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', () => reject(new Error('test server ended')));
  });
  port = Number(line.split(' ').pop());
  fs.rmSync(appDir, { recursive: true, force: true });
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'),
    JSON.stringify({ min_tier: 'C', max_alerts: 1000, audio_alerts: false, api_url: `http://127.0.0.1:${port}` }, null, 2));
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
  // The start-up tip would cover the panes in the screenshots.
  await session.waitFor('return !document.getElementById("startup-tip").hidden', { timeoutMs: 20000 });
  await session.executeSync('document.querySelector("#startup-tip .tip-close").click()');
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
});

// Records the marker and price-line calls of every chart the page makes, and counts the
// pixels of each chart's canvases that differ from its background and that are the
// alert's orange.
const SPY = `
  const kit = window.LightweightCharts;
  if (!window.__chartLog) {
    window.__chartLog = [];
    const create = kit.createChart;
    // The kit's export object is frozen: the page gets a copy with a recording createChart.
    window.LightweightCharts = { ...kit, createChart: (el, options) => {
      const chart = create(el, options);
      const record = { el: el.id, locale: options.localization && options.localization.locale, markers: [], priceLines: [] };
      window.__chartLog.push(record);
      const add = chart.addCandlestickSeries.bind(chart);
      chart.addCandlestickSeries = (o) => {
        const s = add(o);
        const setMarkers = s.setMarkers.bind(s);
        const createPriceLine = s.createPriceLine.bind(s);
        s.setMarkers = (m) => { record.markers.push(m.map((x) => x.text)); return setMarkers(m); };
        s.createPriceLine = (p) => { record.priceLines.push([p.price, p.title]); return createPriceLine(p); };
        return s;
      };
      return chart;
    } };
  }
  return window.LightweightCharts !== kit;`;

const PIXELS = `
  const [id, bg] = arguments;
  let drawn = 0, orange = 0;
  for (const c of document.querySelectorAll('#' + id + ' canvas')) {
    if (!c.width || !c.height) continue;
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    for (let i = 0; i < d.length; i += 4) {
      if (d[i + 3] === 0) continue;
      if (Math.abs(d[i] - bg[0]) + Math.abs(d[i + 1] - bg[1]) + Math.abs(d[i + 2] - bg[2]) > 30) drawn++;
      if (d[i] > 220 && d[i + 1] > 130 && d[i + 1] < 175 && d[i + 2] < 40) orange++;
    }
  }
  return { drawn, orange };`;
const CHART_BG = [0x13, 0x17, 0x22];

async function waitForStatus(pattern) {
  return session.waitFor(`const t = document.getElementById('dossier-chart-status').textContent;
    return new RegExp(arguments[0]).test(t) ? t : false;`, { timeoutMs: 20000, args: [pattern] });
}

test('a row click opens the dossier with a drawn chart, the ALERT marker and the price line', async () => {
  const deadline = Date.now() + 20000;
  let rows = 0;
  while (Date.now() < deadline && rows === 0) {
    await control('alerts/emit', { count: 3, tier: 'A' });
    await new Promise((r) => setTimeout(r, 500));
    rows = await session.executeSync('return document.querySelectorAll("#alert-tbody tr[data-symbol]").length');
  }
  assert.ok(rows > 0, 'no alert row appeared');
  assert.equal(await session.executeSync(SPY), true);
  // Rows are rebuilt while alerts still arrive: a row found may be gone when clicked.
  for (let attempt = 0; ; attempt += 1) {
    await new Promise((r) => setTimeout(r, 500));
    try {
      await session.click('#alert-tbody tr[data-symbol] td.symbol');
      break;
    } catch (e) {
      if (attempt >= 5 || e.error !== 'stale element reference') throw e;
    }
  }
  const status = await waitForStatus('^\\d+ bars · 5s$');
  assert.ok(Number(status.split(' ')[0]) > 0);
  const symbol = await session.executeSync('return document.getElementById("dossier-symbol-title").textContent');
  const profile = await session.executeSync('return document.querySelectorAll("#dossier-profile .profile-item").length');
  assert.equal(profile, 14);
  assert.match(await session.executeSync('return document.getElementById("dossier-alert-count").textContent'), /^\(\d+\)$/);

  // Drawing happens in the kit's next frame.
  const pixels = await session.waitFor(`const r = (function () { ${PIXELS} }).apply(null, arguments);
    return r.drawn > 2000 && r.orange > 20 ? r : false;`, { timeoutMs: 10000, args: ['dossier-chart', CHART_BG] });
  assert.ok(pixels.drawn > 2000, JSON.stringify(pixels));
  const log = await session.executeSync('return window.__chartLog');
  assert.equal(log.length, 1);
  const language = await session.executeSync('return navigator.language');
  console.log(`page language under LANG unset: ${JSON.stringify(language)}`);
  assert.equal(log[0].locale, 'en-US', 'the page language under LANG unset is no valid tag');
  assert.deepEqual(log[0].markers[0], ['ALERT']);
  assert.equal(log[0].priceLines.length, 1);
  assert.equal(log[0].priceLines[0][1], 'Alert');
  await screenshotDisplay('dossier-over-table');

  await session.click('.chart-tf-btn[data-tf="1m"]');
  await waitForStatus('^\\d+ bars · 1m$');
  const again = await session.waitFor(`const r = (function () { ${PIXELS} }).apply(null, arguments);
    return r.drawn > 2000 && r.orange > 20 ? r : false;`, { timeoutMs: 10000, args: ['dossier-chart', CHART_BG] });
  assert.ok(again.orange > 20);
  const switched = (await session.executeSync('return window.__chartLog')).at(-1);
  assert.deepEqual(switched.markers[0], ['ALERT']);
  assert.equal(switched.priceLines.length, 1);
  assert.ok(symbol.length > 0);
  await screenshotDisplay('dossier-1m');

  // Back to the default for later openings, and closed.
  await session.click('.chart-tf-btn[data-tf="5s"]');
  await session.click('#dossier-close');
  await session.waitFor('return !document.getElementById("dossier-panel").classList.contains("open")');
});

test('an article whose body carries script vectors shows its text and runs nothing', async () => {
  const hostile = [
    '<p>Readable text of the article.</p>',
    '<script>window.__pwned = "script"</script>',
    '<img src="x" onerror="window.__pwned = \'onerror\'">',
    '<a href="javascript:window.__pwned=\'link\'">a script link</a>',
    '<form action="https://evil.example"><input name="q"><button>Go</button></form>',
    '<div style="position:fixed;inset:0;z-index:99999;background:red">overlay</div>',
  ].join('');
  const sent = await control('news/emit', { symbol: 'EVIL', set: { headline: 'Hostile body' } });
  const articleId = JSON.parse(sent.messages[0]).data.article_id;
  await control('http/rule', { path: `/api/news/${articleId}`, set: { content: hostile }, sticky: true });
  await session.waitFor(`return document.querySelector('#news-list .news-item[data-article-id="' + arguments[0] + '"]') !== null`,
    { timeoutMs: 20000, args: [articleId] });
  await session.executeSync(`window.__pwned = undefined;
    document.querySelector('#news-list .news-item[data-article-id="' + arguments[0] + '"]')
      .dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));`, articleId);
  await session.waitFor('return document.getElementById("news-modal-content").textContent.includes("Readable text")', { timeoutMs: 10000 });
  // Give any vector that slipped through the time to run, and click the script link.
  await session.click('#news-modal-content a');
  await new Promise((r) => setTimeout(r, 500));
  const state = await session.executeSync(`const c = document.getElementById('news-modal-content');
    return { pwned: window.__pwned === undefined ? null : window.__pwned,
      elements: [...c.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()),
      styled: c.querySelectorAll('[style]').length,
      url: location.href };`);
  assert.deepEqual(state, { pwned: null, elements: ['p', 'a', 'div'], styled: 0, url: state.url });
  assert.match(state.url, /^ostrane:\/\/app\//);
  await screenshotDisplay('article-dialog');
  await session.executeSync('document.getElementById("news-modal-close").click()');
});

test('the panes fill from the demo stream', async () => {
  await control('demo', { enabled: true });
  await session.waitFor(`return document.querySelectorAll('#pattern-list .pattern-item').length >= 4 &&
    document.querySelectorAll('#news-list .news-item').length >= 8`, { timeoutMs: 60000, intervalMs: 500 });
  await control('demo', { enabled: false });
  // The pointer still rests on a row from the click before: end its preview.
  await session.executeSync('document.querySelector(".header").click()');
  await new Promise((r) => setTimeout(r, 1200)); // the flash of the newest items ends
  await screenshotDisplay('panes-demo');
});
