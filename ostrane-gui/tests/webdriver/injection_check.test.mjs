// Script injection in the real window: every vector of injection/vectors.mjs goes into
// every text field of the alert, news-context, pattern and news records the double sends,
// into the records the dossier fetches and into article bodies, and every view that shows
// them is opened: table rows, group heads and their members, the sidebar, the right-click
// menu, the chart preview, the dossier, both panes and the article dialog. Nothing may run
// or be injected: no vector sets `window.__xss`, no element of the page carries a handler
// attribute or a vector's markup, the page's policy reports no violation, no beacon is
// fetched (outside or on the page's own origin), and every record shows its text.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeVectors, CATEGORIES } from './injection/vectors.mjs';
import { Session, screenshotDisplay } from './wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');

let server;
let port;
let session;
let beaconServer;
const beaconHits = [];
let V = [];
const tally = { records: {}, fields: {}, views: new Set() };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// The vector for record i, field k: over N records every vector lands in every field once.
const vec = (i, k) => V[(i + k) % V.length].text;

function count(kind, fields, n) {
  tally.records[kind] = (tally.records[kind] ?? 0) + n;
  tally.fields[kind] = [...new Set([...(tally.fields[kind] ?? []), ...fields])];
}

async function control(route, body = {}, method = 'POST') {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method, headers: { 'content-type': 'application/json' },
    body: method === 'GET' || method === 'DELETE' ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

async function api(route) {
  const res = await fetch(`http://127.0.0.1:${port}${route}`);
  assert.equal(res.status, 200, route);
  return res.json();
}

before(async () => {
  V = makeVectors('http://127.0.0.1:1'); // replaced once the beacon has its port
  beaconServer = http.createServer((req, res) => {
    beaconHits.push(req.url);
    res.end();
  });
  await new Promise((r) => beaconServer.listen(0, '127.0.0.1', r));
  V = makeVectors(`http://127.0.0.1:${beaconServer.address().port}`);

  server = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '0', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const line = await new Promise((resolve, reject) => {
    readline.createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', () => reject(new Error('test server ended')));
  });
  port = Number(line.split(' ').pop());
  fs.rmSync(appDir, { recursive: true, force: true });
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'),
    JSON.stringify({ min_tier: 'C', max_alerts: 1000, audio_alerts: false, api_url: `http://127.0.0.1:${port}` }, null, 2));
  await historyRules();
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"', { timeoutMs: 60000 });
  // The watch: policy violations from here on (the history answers come later).
  const baseline = await session.executeSync(`
    window.__csp = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__csp.push({ directive: e.violatedDirective, blocked: e.blockedURI, sample: e.sample });
    }, true);
    performance.setResourceTimingBufferSize(1000000);
    // Elements of kinds only markup could add, as the page has them before any record.
    window.__ownElements = new Set(document.body.querySelectorAll(
      'script,iframe,frame,object,embed,base,meta,link,style,noscript,template,form,svg,math,marquee,video,audio,details'));
    return { xss: typeof window.__xss, purify: typeof DOMPurify.sanitize };`);
  assert.deepEqual(baseline, { xss: 'undefined', purify: 'function' });
  await session.waitFor('return !document.getElementById("startup-tip").hidden', { timeoutMs: 60000 });
  await session.executeSync('document.querySelector("#startup-tip .tip-close").click()');
  // Every feed connected before the first record is sent.
  for (const feed of ['alerts', 'patterns', 'news']) await control(`${feed}/wait?open=1&timeout_ms=20000`, undefined, 'GET');
});

const HISTORY_TEXT = ['alert_id', 'symbol', 'alert_type', 'sector', 'industry', 'country', 'quality_tier',
  'recommendation', 'company_name', 'data_source', 'session'];
const RECENT_NEWS_TEXT = ['article_id', 'source', 'headline', 'summary', 'url', 'author', 'timestamp'];
// History symbols differ from the live ones, so the live rows are checked on their own.
const historySymbol = (i) => `H ${vec(i, 1)}`;

// The program asks for the recent alerts and news as it starts: both answers are made of
// vectors, and come late enough for the page's watch to be in place.
async function historyRules() {
  await control('alerts/emit', { symbol: 'HIST', tier: 'C' });
  await control('news/emit', { symbol: 'HIST' });
  const [alertShape] = await api('/api/alerts/recent?limit=1');
  const [newsShape] = await api('/api/news/recent?limit=1');
  assert.ok(alertShape && newsShape, 'the double keeps what it sent');
  const alerts = V.map((_, i) => {
    const record = { ...alertShape };
    HISTORY_TEXT.forEach((f, k) => { record[f] = vec(i, k); });
    record.symbol = historySymbol(i);
    return record;
  });
  const news = V.map((_, i) => {
    const record = { ...newsShape };
    RECENT_NEWS_TEXT.forEach((f, k) => { record[f] = vec(i, k); });
    record.article_id = `h${i} ${vec(i, 0)}`;
    record.symbols = [vec(i, RECENT_NEWS_TEXT.length)];
    return record;
  });
  await control('http/rule', { path: '/api/alerts/recent', json: alerts, delay_ms: 3000, sticky: true });
  await control('http/rule', { path: '/api/news/recent', json: news, delay_ms: 3000, sticky: true });
}

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
  beaconServer?.close();
  const byCategory = {};
  for (const v of V) byCategory[CATEGORIES[v.category]] = (byCategory[CATEGORIES[v.category]] ?? 0) + 1;
  console.log(`vectors tried: ${V.length} ${JSON.stringify(byCategory)}`);
  console.log(`records sent: ${JSON.stringify(tally.records)}`);
  for (const [kind, fields] of Object.entries(tally.fields)) console.log(`fields of ${kind}: ${fields.join(', ')}`);
  console.log(`views opened: ${[...tally.views].join(', ')}`);
});

// What the page shows of a vector that got through: the flag, policy reports, beacon
// loads, handler attributes, attributes carrying a vector's script or beacon, elements
// that only markup could have made, and ids that appear twice.
const OBSERVE = `
  const quiet = new Set(['title', 'alt']);
  const out = { flag: window.__xss === undefined ? null : String(window.__xss), csp: window.__csp,
    beacons: performance.getEntriesByType('resource').map((e) => e.name).filter((n) => /\\/beacon\\/|\\/b\\/\\d/.test(n)),
    handlers: [], tainted: [], foreign: [], duplicateIds: [], location: location.href,
    purify: typeof DOMPurify === 'object' || typeof DOMPurify === 'function' ? typeof DOMPurify.sanitize : 'gone' };
  const ids = new Map();
  // Through the prototypes: an injected form could shadow an element's own members.
  const names = Element.prototype.getAttributeNames, get = Element.prototype.getAttribute;
  for (const el of Document.prototype.querySelectorAll.call(document, 'body *')) {
    for (const name of names.call(el)) {
      const value = get.call(el, name);
      if (/^on/i.test(name)) out.handlers.push(el.tagName + ' ' + name);
      else if (!quiet.has(name) && !name.startsWith('data-') && /__xss|\\/beacon\\/|\\/b\\/\\d|javascript:/i.test(value)) {
        out.tainted.push(el.tagName + ' ' + name + '=' + value.slice(0, 80));
      }
    }
    const id = get.call(el, 'id');
    if (id) ids.set(id, (ids.get(id) || 0) + 1);
    if (/^(script|iframe|frame|object|embed|base|meta|link|style|noscript|template|form|svg|math|marquee|video|audio|details)$/i.test(el.tagName)
        && !window.__ownElements.has(el)) {
      out.foreign.push(el.tagName);
    }
  }
  out.duplicateIds = [...ids].filter(([, n]) => n > 1).map(([id]) => id);
  return out;`;

// The program logs every page file it cannot serve: a beacon on the page's own origin
// that something loaded shows there (the page's resource timing leaves such loads out).
const programLog = path.join(process.env.OSTRANE_ARTIFACTS_DIR ?? '.', 'injection_check.test-driver.log');
function ownOriginBeacons() {
  const log = fs.existsSync(programLog) ? fs.readFileSync(programLog, 'utf8') : '';
  return log.split('\n').filter((l) => l.includes('ostrane://app/beacon/')).map((l) => l.replace(/^.*(ostrane:)/, '$1'));
}

async function assertClean(view) {
  tally.views.add(view);
  const seen = await session.executeSync(OBSERVE);
  seen.outsideBeacon = beaconHits;
  seen.ownBeacons = ownOriginBeacons();
  // Only what went wrong, a few of each, so the message stays readable.
  const problems = {};
  for (const [key, value] of Object.entries(seen)) {
    if (Array.isArray(value) && value.length) problems[key] = { count: value.length, first: value.slice(0, 6) };
  }
  if (seen.flag !== null) problems.flag = seen.flag;
  if (seen.purify !== 'function') problems.purify = seen.purify;
  if (!/^ostrane:\/\/app\//.test(seen.location)) problems.location = seen.location;
  assert.deepEqual(problems, {}, `${view}: ${JSON.stringify(problems, null, 1)}`);
}

test('the page starts clean', async () => {
  await assertClean('start');
  assert.ok(V.length >= 100, `${V.length} vectors`);
});

test('alert and news history made of vectors shows as text at start', async () => {
  // The table keeps only the rows on screen in the page: a container taller than the
  // whole list puts every row there, so each vector's row can be read.
  await session.executeSync(`const c = document.getElementById('table-container');
    c.style.flex = 'none'; c.style.maxHeight = 'none'; c.style.height = '400000px'; return true;`);
  await session.waitFor(`const rows = document.querySelectorAll('#alert-tbody tr.alert-row-1[data-symbol^="H "]');
    return rows.length >= arguments[0] && document.querySelectorAll('#news-list .news-item').length >= arguments[0];`,
  { timeoutMs: 60000, intervalMs: 300, args: [V.length] });
  const missing = await session.executeSync(`const want = arguments[0];
    const cells = new Set([...document.querySelectorAll('#alert-tbody tr.alert-row-1 td.symbol')].map((td) => td.firstChild.textContent));
    return want.filter((t) => !cells.has(t));`, V.map((_, i) => historySymbol(i)));
  assert.deepEqual(missing, []);
  count('alert history', HISTORY_TEXT, V.length);
  count('recent news', [...RECENT_NEWS_TEXT, 'symbols'], V.length);
  await sleep(500);
  await assertClean('history rows and news at start');
  // The live records start from an empty table.
  await session.click('#clear-btn');
  await session.waitFor('return document.querySelector("#alert-tbody .empty-state") !== null;');
});

const ALERT_TEXT = ['symbol', 'alert_type_display', 'volume_display', 'tier_display', 'details', 'country',
  'float_display', 'market_cap_display', 'company_name', 'sector', 'industry', 'data_source',
  'latest_news_ts', 'news_headline', 'subscription_type', 'session_volume_display'];
const ALERT_LISTS = ['reasoning', 'reversal_signals', 'breaking_news_keywords'];

function alertSet(i, shift) {
  const set = {};
  ALERT_TEXT.forEach((f, k) => { set[f] = vec(i, k + shift); });
  // The symbol stays each record's own, so every vector is one row's symbol.
  set.symbol = vec(i, 0);
  ALERT_LISTS.forEach((f, k) => { set[f] = [vec(i, ALERT_TEXT.length + k + shift), 'plain']; });
  // Half with reversal signals (then the details are the signals' tooltip), half without.
  if (i % 2) set.reversal_signals = [];
  set.has_breaking_news = true;
  set.news_sentiment = 0.8;
  set.volume = 1000;
  set.session_volume = 5000;
  return set;
}

async function emitAlerts(shift) {
  for (let i = 0; i < V.length; i += 1) {
    const sent = await control('alerts/emit', { count: 1, tier: 'B', alert_type: 'hod_break', set: alertSet(i, shift) });
    assert.equal(sent.connections, 1);
  }
  count('alert', [...ALERT_TEXT, ...ALERT_LISTS], V.length);
}

const symbolsInTable = `[...new Set([...document.querySelectorAll('#alert-tbody tr.alert-row-1[data-symbol]')]
  .map((tr) => tr.dataset.symbol))].length`;

test('alerts with a vector in every text field show as text in the table', async () => {
  await emitAlerts(0);
  await session.waitFor(`return ${symbolsInTable} >= ${V.length}`, { timeoutMs: 60000, intervalMs: 300 });
  // Each symbol cell reads as the vector's own text.
  await sleep(500); // handlers of injected elements would fire by now
  await assertClean('table rows');
  const mismatched = await session.executeSync(`const want = arguments[0];
    const cells = new Map([...document.querySelectorAll('#alert-tbody tr.alert-row-1')]
      .map((tr) => [tr.dataset.symbol, tr.querySelector('td.symbol').firstChild.textContent]));
    return want.filter((t) => cells.get(t) !== t);`, V.map((v) => v.text));
  assert.deepEqual(mismatched, []);
  await screenshotDisplay('injection-table');
});

test('news contexts with vectors annotate the rows and fill the news pane', async () => {
  const now = Date.now();
  for (let i = 0; i < V.length; i += 1) {
    await control('alerts/emit', {
      kind: 'NewsContext',
      set: {
        symbol: vec(i, 0),
        has_breaking_news: true,
        timestamp: new Date(now).toISOString(),
        articles: [{ provider: vec(i, 1), article_id: vec(i, 2), headline: vec(i, 3),
          article_time: new Date(now - 1000 * (i + 1)).toISOString(), matched_keywords: [vec(i, 4)] }],
        lookback_minutes: 30,
        keywords: [vec(i, 5), vec(i, 6)],
        news_sentiment: -0.9,
      },
    });
  }
  count('news-context', ['symbol', 'articles[].provider', 'articles[].article_id', 'articles[].headline',
    'articles[].matched_keywords', 'keywords'], V.length);
  // Every row's headline is the context's headline now. The start-up history already
  // fills the pane and the rows carry headlines of their own, so counting elements would
  // pass before a single context is drawn: wait for the contexts' own headlines.
  const wanted = V.map((_, i) => vec(i, 3));
  await session.waitFor(`const want = arguments[0];
    const listed = new Set([...document.querySelectorAll('#news-list .news-headline')].map((e) => e.textContent));
    const icons = [...document.querySelectorAll('#alert-tbody .news-icon')].map((e) => e.title).join('\\n');
    return want.every((h) => listed.has(h) && icons.includes(h));`,
  { timeoutMs: 60000, intervalMs: 300, args: [wanted] });
  const headlines = await session.executeSync(`return [...document.querySelectorAll('#news-list .news-headline')].map((e) => e.textContent);`);
  for (let i = 0; i < V.length; i += 1) assert.ok(headlines.includes(vec(i, 3)), `headline of context ${i}`);
  // The news icons' tooltips carry the headlines as text; the other tooltips repeat their
  // cell's text.
  const tips = await session.executeSync(`return {
    icons: [...document.querySelectorAll('#alert-tbody .news-icon')].map((e) => e.title).join('\\n'),
    differing: [...document.querySelectorAll('#alert-tbody .company-name, #alert-tbody .sector-industry-text, #alert-tbody td.details')]
      .filter((e) => e.title !== e.textContent && !e.querySelector('.reversal-signals')).length };`);
  for (let i = 0; i < V.length; i += 1) assert.ok(tips.icons.includes(vec(i, 3)), `news icon tooltip of context ${i}`);
  assert.equal(tips.differing, 0);
  // Hovering the icons does nothing more.
  await session.executeSync(`for (const icon of document.querySelectorAll('#alert-tbody .news-icon'))
    icon.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));`);
  await sleep(500);
  await assertClean('news icons, headline rows, news pane');
});

test('grouped, the heads and their expanded members show the vectors as text', async () => {
  await session.click('#group-alerts');
  await emitAlerts(7);
  await session.waitFor(`return document.querySelectorAll('#alert-tbody .group-expand-icon').length >= ${V.length}`,
    { timeoutMs: 60000, intervalMs: 300 });
  await session.executeSync(`for (const e of [...document.querySelectorAll('#alert-tbody .group-expand-icon')]) e.click();`);
  await session.waitFor(`return document.querySelectorAll('#alert-tbody tr.group-child').length >= ${V.length}`,
    { timeoutMs: 40000, intervalMs: 300 });
  await sleep(500);
  await assertClean('group heads and members');
  await screenshotDisplay('injection-grouped');
  await session.click('#group-alerts');
});

test('the sidebar, its selection, the right-click menu and the chart preview', async () => {
  const symbols = await session.executeSync(`return [...document.querySelectorAll('#symbol-list .symbol-item')]
    .map((e) => [e.dataset.symbol, e.querySelector('.symbol-name').textContent]);`);
  const shown = new Map(symbols);
  for (const v of V) assert.equal(shown.get(v.text), v.text, `sidebar item of vector ${v.id}`);
  // Select a few symbols (the news pane then fetches their news), and unselect.
  for (const i of [0, 15, 40, 77, 120]) {
    await session.executeSync(`const item = [...document.querySelectorAll('#symbol-list .symbol-item')]
      .find((e) => e.dataset.symbol === arguments[0]);
      item.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));`, V[i].text);
  }
  await sleep(1000);
  await session.click('#clear-symbols-btn');
  await session.waitFor(`return document.querySelectorAll('#symbol-list .symbol-item.selected').length === 0
    && ${symbolsInTable} >= ${V.length}`);
  await session.executeSync(`document.querySelector('#symbol-list .symbol-item').dispatchEvent(
    new MouseEvent('contextmenu', { bubbles: true, clientX: 100, clientY: 200 }));`);
  await session.waitFor('return !document.getElementById("context-menu").hidden');
  await session.executeSync('document.body.click()');
  // Hovering a row shows its one-minute chart with the symbol as the title. The double
  // knows no such symbols: it answers with the bars of a plain one.
  const bars = await api('/api/candles/ABC?timeframe=1m&limit=120');
  await control('http/rule', { path_prefix: '/api/candles/', json: bars, sticky: true });
  for (const i of [3, 60]) {
    await session.executeSync(`const tr = [...document.querySelectorAll('#alert-tbody tr.alert-row-1')]
      .find((e) => e.dataset.symbol === arguments[0]);
      tr.scrollIntoView();
      tr.querySelector('td.symbol').dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));`, V[i].text);
    await session.waitFor(`return !document.getElementById('chart-preview').hidden &&
      document.getElementById('chart-preview-title').textContent === arguments[0] + ' (1m)';`,
      { timeoutMs: 30000, args: [V[i].text] });
    await session.executeSync(`document.querySelector('#alert-tbody').dispatchEvent(new MouseEvent('mouseout', { bubbles: true }))`);
  }
  await sleep(300);
  await assertClean('sidebar, selection, menu, chart preview');
});

const PATTERN_TEXT = ['symbol', 'pattern_type', 'direction', 'tier', 'timestamp', 'timeframe', 'notes'];

test('patterns with a vector in every text field fill the pattern pane as text', async () => {
  // The pane keeps a hundred: two halves, each checked while shown.
  const half = Math.ceil(V.length / 2);
  for (const [from, to] of [[0, half], [half, V.length]]) {
    for (let i = from; i < to; i += 1) {
      const set = {};
      PATTERN_TEXT.forEach((f, k) => { set[f] = vec(i, k); });
      await control('patterns/emit', { set });
    }
    await session.waitFor(`const want = arguments[0];
      const have = new Set([...document.querySelectorAll('#pattern-list .pattern-item')].map((e) => e.dataset.symbol));
      return want.every((s) => have.has(s));`, { timeoutMs: 60000, intervalMs: 300, args: [V.slice(from, to).map((v) => v.text)] });
    const wrong = await session.executeSync(`return [...document.querySelectorAll('#pattern-list .pattern-item')]
      .filter((e) => e.querySelector('.pattern-symbol').textContent !== e.dataset.symbol).length;`);
    assert.equal(wrong, 0);
    await sleep(300);
    await assertClean('pattern pane');
  }
  count('pattern', PATTERN_TEXT, V.length);
});

const ARTICLE_TEXT = ['article_id', 'source', 'headline', 'summary', 'url', 'author', 'timestamp', 'created_at'];

// Opens the article of a news-pane item by double-click, waits for its body (holding
// `expect` when given) and clicks every link in it, all in one round trip. Links the
// sanitiser kept go to the web only.
async function openArticleFromPane(articleId, expect = null) {
  const result = await session.executeAsync(`const [id, expect, done] = arguments;
    const item = [...document.querySelectorAll('#news-list .news-item')].find((e) => e.dataset.articleId === id);
    if (!item) return done({ error: 'no item' });
    item.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    const deadline = Date.now() + 20000;
    (function poll() {
      const c = document.getElementById('news-modal-content').textContent;
      const open = !document.getElementById('news-modal').classList.contains('hidden');
      if (open && c !== 'Loading...' && (expect === null || c.includes(expect))) {
        const links = [...document.querySelectorAll('#news-modal a[href]')].filter((a) => !a.hidden).map((a) => a.href);
        for (const a of document.querySelectorAll('#news-modal-content a')) a.click();
        return done({ links });
      }
      if (Date.now() > deadline) return done({ error: 'not shown: ' + c.slice(0, 100) });
      setTimeout(poll, 20);
    })();`, articleId, expect);
  assert.equal(result.error, undefined, `article ${articleId}: ${result.error}`);
  for (const href of result.links) assert.match(href, /^https?:\/\//);
}

test('news with a vector in every text field shows as text in the pane and the dialog', async () => {
  const half = Math.ceil(V.length / 2);
  for (const [from, to] of [[0, half], [half, V.length]]) {
    for (let i = from; i < to; i += 1) {
      const set = {};
      ARTICLE_TEXT.forEach((f, k) => { set[f] = vec(i, k); });
      set.symbols = [vec(i, ARTICLE_TEXT.length), 'PLAIN'];
      await control('news/emit', { set });
    }
    const ids = V.slice(from, to).map((_, j) => vec(from + j, 0));
    await session.waitFor(`const want = arguments[0];
      const have = new Set([...document.querySelectorAll('#news-list .news-item')].map((e) => e.dataset.articleId));
      return want.every((s) => have.has(s));`, { timeoutMs: 60000, intervalMs: 300, args: [ids] });
    // No such article on the server: the dialog shows the summary, through the sanitiser.
    for (const id of ids) await openArticleFromPane(id);
    await sleep(300);
    await assertClean('news pane and article dialog (summaries)');
    await session.executeSync('document.getElementById("news-modal-close").click()');
  }
  count('news', [...ARTICLE_TEXT, 'symbols'], V.length);
});

test('article bodies made of each vector run nothing in the dialog', async () => {
  const sent = await control('news/emit', { symbol: 'BODY', set: { headline: 'Body carrier' } });
  const articleId = JSON.parse(sent.messages[0]).data.article_id;
  await session.waitFor(`return [...document.querySelectorAll('#news-list .news-item')].some((e) => e.dataset.articleId === arguments[0]);`,
    { timeoutMs: 40000, args: [articleId] });
  for (const v of V) {
    await control('http/rule', { path: `/api/news/${articleId}`, set: { content: `<p>body ${v.id}</p>${v.text}` } });
    await openArticleFromPane(articleId, `body ${v.id}`);
  }
  count('article content', ['content'], V.length);
  await sleep(500);
  await assertClean('article dialog (bodies)');
  await session.executeSync('document.getElementById("news-modal-close").click()');
});

test('the dossier shows profiles, alert history and news made of vectors as text', async () => {
  const symbol = 'INJ';
  // One alert and one article of the symbol give the shapes of its history records.
  await control('alerts/emit', { symbol, tier: 'C' });
  await control('news/emit', { symbol });
  const profile = await api(`/api/symbols/${symbol}/profile`);
  const alerts = await api(`/api/symbols/${symbol}/alerts?page=1&per_page=50`);
  const news = await api(`/api/symbols/${symbol}/news?page=1&per_page=50`);
  const template = { alert: alerts.alerts[0], article: news.articles[0] };
  assert.ok(template.alert && template.article, 'the double has history for the symbol');
  const historyPage = {
    ...alerts, page: 1, pages: 1, total: V.length,
    alerts: V.map((v, i) => ({ ...template.alert, alert_type: vec(i, 0), quality_tier: vec(i, 1),
      company_name: vec(i, 2), sector: vec(i, 3), industry: vec(i, 4), country: vec(i, 5), data_source: vec(i, 6) })),
  };
  const newsPage = {
    ...news, page: 1, pages: 1, total: V.length,
    articles: V.map((v, i) => ({ ...template.article, article_id: String(900000 + i), source: vec(i, 0),
      headline: vec(i, 1), summary: vec(i, 2), url: vec(i, 3), author: vec(i, 4) })),
  };
  const PROFILE_TEXT = ['company_name', 'sector', 'industry', 'country', 'last_reverse_split_ratio'];
  // The long lists come with the first opening only; each opening has a profile of its own.
  await control('http/rule', { path: `/api/symbols/${symbol}/alerts`, json: historyPage });
  await control('http/rule', { path: `/api/symbols/${symbol}/news`, json: newsPage });
  const opens = Math.ceil(V.length / PROFILE_TEXT.length);
  for (let o = 0; o < opens; o += 1) {
    const p = { ...profile };
    PROFILE_TEXT.forEach((f, k) => { p[f] = V[(o * PROFILE_TEXT.length + k) % V.length].text; });
    await control('http/rule', { path: `/api/symbols/${symbol}/profile`, json: p });
    await session.executeSync(`const input = document.getElementById('dossier-search-input');
      input.value = arguments[0];
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`, symbol);
    await session.waitFor(`return document.querySelector('#dossier-profile .profile-value')?.textContent === arguments[0]
      && document.querySelectorAll('#dossier-news .dossier-news-item').length >= arguments[1]
      && document.querySelectorAll('#dossier-alerts .dossier-alert-item').length >= arguments[1];`,
    { timeoutMs: 40000, args: [p.company_name, o === 0 ? V.length : 0] });
    if (o > 0) continue;
    const headlines = await session.executeSync(`return [...document.querySelectorAll('#dossier-news .dossier-news-headline')].map((e) => e.textContent);`);
    assert.deepEqual(headlines, V.map((v, i) => vec(i, 1)));
    await sleep(300);
    await assertClean('dossier');
    await screenshotDisplay('injection-dossier');
    // An article opened from the dossier carries its vector headline into the dialog.
    await session.executeSync(`document.querySelectorAll('#dossier-news .dossier-news-item')[5].click();`);
    await session.waitFor(`return !document.getElementById('news-modal').classList.contains('hidden')
      && document.getElementById('news-modal-content').textContent !== 'Loading...';`);
    assert.equal(await session.executeSync('return document.getElementById("news-modal-headline").textContent'), vec(5, 1));
    await sleep(300);
    await assertClean('article dialog from the dossier');
    await session.executeSync('document.getElementById("news-modal-close").click()');
  }
  count('dossier profile', PROFILE_TEXT, opens);
  count('dossier alert history', ['alert_type', 'quality_tier', 'company_name', 'sector', 'industry', 'country', 'data_source'], V.length);
  count('dossier news', ['source', 'headline', 'summary', 'url', 'author'], V.length);
  await sleep(300);
  await assertClean('dossier profiles');
  await session.click('#dossier-close');
});

test('after everything, nothing has run late', async () => {
  await sleep(1500);
  await assertClean('end');
  // The page still works: the bridge answers.
  const version = await session.invoke('get_version');
  assert.ok(typeof version.ok === 'string', JSON.stringify(version));
});

// The second wall alone: every vector put into the page as markup, as if the first wall
// (text insertion, the sanitiser) had failed. The policy must still keep every script
// from running and every outside address from loading. Last, since it leaves the page
// with clobbered names until the markup is removed again.
test('with the markup let in on purpose, the policy alone stops every vector', async () => {
  const result = await session.executeAsync(`const [texts, done] = arguments;
    window.__csp = [];
    const box = document.createElement('div');
    box.hidden = true;
    box.innerHTML = texts.map((t) => '<div>' + t + '</div>').join('');
    document.body.append(box);
    setTimeout(() => {
      const ran = typeof window.__xss === 'number' ? window.__xss : null;
      const reports = window.__csp.length;
      box.remove();
      done({ ran, reports, location: location.href });
    }, 1500);`, V.map((v) => v.text));
  assert.equal(result.ran, null, `vector ${result.ran} ran with only the policy in its way`);
  assert.ok(result.reports > 0, 'the policy reported what it stopped');
  assert.match(result.location, /^ostrane:\/\/app\//);
  assert.deepEqual(beaconHits, []);
  console.log(`policy violations reported with the markup let in: ${result.reports}`);
});
