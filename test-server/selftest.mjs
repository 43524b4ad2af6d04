// Self-test of the alert-server double: starts the real program as a child process
// (as every other test does), then checks the feeds, the control routes, the HTTP
// interface and that demo alerts are valid rows.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import { once } from 'node:events';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocket } from 'ws';
import { formatFloat, formatMarketCap, formatVolume, rfc3339Micros } from './format.mjs';
import { ALERT_TYPES } from './records.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

async function startServer(extraArgs = []) {
  const child = spawn(process.execPath, [path.join(here, 'server.mjs'), '--port', '0', '--quiet', '--history-hours', '2', ...extraArgs], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  child.stdout.setEncoding('utf8');
  const port = await new Promise((resolve, reject) => {
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = /^LISTENING \S+ (\d+)$/m.exec(out);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', (code) => reject(new Error(`server exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  return {
    child,
    port,
    base,
    out: () => out,
    async stop() {
      child.kill('SIGTERM');
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

async function call(base, method, route, body) {
  const res = await fetch(base + route, { method, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null, text, headers: res.headers };
}

function connect(port, feedPath, query = '') {
  const ws = new WebSocket(`ws://127.0.0.1:${port}${feedPath}${query}`);
  const messages = [];
  ws.on('message', (data, isBinary) => messages.push(isBinary ? { binary: Buffer.from(data) } : String(data)));
  ws.on('error', () => {});
  const opened = once(ws, 'open');
  opened.catch(() => {}); // tests that expect a refusal never await it
  return { ws, messages, opened };
}

async function until(predicate, ms = 5000) {
  const end = Date.now() + ms;
  while (!predicate()) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 10));
  }
}

// ---- validation of an alert row against the monitor's record rules ----

const MEMBERS = [
  ['timestamp', 'time'], ['bar_timestamp', 'time?'], ['symbol', 'string'], ['alert_type', 'type'], ['alert_type_code', 'code'],
  ['alert_type_display', 'string'], ['price', 'number'], ['move_amount', 'number'], ['move_percent', 'number'],
  ['volume', 'int'], ['volume_display', 'string'], ['volume_ratio', 'number'], ['tier', 'tier'], ['tier_display', 'string'],
  ['details', 'string'], ['country', 'string?'], ['float_display', 'string?'], ['float_shares', 'int?'], ['short_percent', 'number?'],
  ['reverse_split_date', 'time?'], ['market_cap_display', 'string?'], ['company_name', 'string?'], ['sector', 'string?'],
  ['industry', 'string?'], ['data_source', 'string?'], ['recommendation', 'rec'], ['confidence_score', 'number'],
  ['historical_win_rate', 'number?'], ['sample_size', 'int?'], ['reasoning', 'list'], ['reversal_signals', 'list-'],
  ['breaking_news_keywords', 'list-'], ['has_breaking_news', 'bool'], ['news_sentiment', 'number-'], ['latest_news_ts', 'string-'],
  ['news_headline', 'string-'], ['subscription_type', 'string-'], ['break_count', 'uint-'], ['acceleration_ratio', 'number-'],
  ['break_velocity', 'number-'], ['move_from_close', 'number-'], ['session_volume', 'int-'], ['session_volume_display', 'string-'],
  ['vwap_distance_pct', 'number-'],
];
const RFC3339 = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{3}|\.\d{6}|\.\d{9})?(Z|[+-]\d{2}:\d{2})$/;
const TYPE = Object.fromEntries(ALERT_TYPES.map(([n, c, d]) => [n, { c, d }]));

function checkAlertRow(row) {
  const keys = Object.keys(row);
  const order = MEMBERS.map(([m]) => m);
  assert.deepEqual(keys, order.filter((m) => keys.includes(m)), 'members in declaration order, none unknown');
  for (const [m, kind] of MEMBERS) {
    const v = row[m];
    const base = kind.replace(/[?-]$/, '');
    if (kind.endsWith('-')) {
      if (!(m in row)) continue;
      assert.ok(v !== null, `${m} is left out rather than null`);
      if (base === 'list') assert.ok(v.length > 0, `${m} is left out when empty`);
    } else if (kind.endsWith('?')) {
      assert.ok(m in row, `${m} is always written`);
      if (v === null) continue;
    } else {
      assert.ok(m in row && v !== null, `${m} is required`);
    }
    const ok = {
      time: () => typeof v === 'string' && RFC3339.test(v),
      string: () => typeof v === 'string',
      number: () => typeof v === 'number' && Number.isFinite(v),
      int: () => Number.isSafeInteger(v),
      uint: () => Number.isSafeInteger(v) && v >= 0 && v <= 0xffffffff,
      type: () => v in TYPE,
      code: () => typeof v === 'string' && [...v].length === 1,
      tier: () => ['A', 'B', 'C'].includes(v),
      rec: () => ['TAKE', 'CAUTION', 'PASS'].includes(v),
      list: () => Array.isArray(v) && v.every((s) => typeof s === 'string'),
      bool: () => typeof v === 'boolean',
    }[base]();
    assert.ok(ok, `${m} has the wrong type: ${JSON.stringify(v)}`);
  }
  assert.equal(row.alert_type_code, TYPE[row.alert_type].c);
  assert.equal(row.alert_type_display, TYPE[row.alert_type].d);
  assert.equal(row.volume_display, formatVolume(row.volume));
  assert.equal(row.tier_display, row.tier);
  if (row.float_shares !== null) assert.equal(row.float_display, formatFloat(row.float_shares));
  if (row.reverse_split_date !== null) assert.match(row.reverse_split_date, /Z$/);
  if ('session_volume' in row) assert.equal(row.session_volume_display, formatVolume(row.session_volume));
  if ('sample_size' in row && row.sample_size !== null) assert.ok(row.sample_size <= 0x7fffffff);
}

// ---- tests ----

test('formatters round the exact value, ties to even, without carrying into the next unit', () => {
  const cases = [
    [formatFloat, 3_200_000_000, '3.2B'], [formatFloat, 12_345_678, '12.3M'], [formatFloat, 45_600, '46K'],
    [formatFloat, 999_999_999, '1000.0M'], [formatFloat, 999_999, '1000K'], [formatFloat, 999, '999'],
    [formatFloat, 1_500, '2K'], [formatFloat, 2_500, '2K'], [formatFloat, -7, '-7'],
    [formatVolume, 0, '0'], [formatVolume, 1_000_000, '1.0M'], [formatVolume, 2_500_000_000, '2500.0M'],
    [formatMarketCap, 2.5e9, '$2.5B'], [formatMarketCap, 2.5e8, '$250M'], [formatMarketCap, 999.2, '$999'],
    [formatMarketCap, 999.5, '$1000'], [formatMarketCap, 1_000_000, '$1M'], [formatMarketCap, -5, '$-5'],
  ];
  for (const [f, input, expected] of cases) assert.equal(f(input), expected, `${f.name}(${input})`);
});

test('RFC 3339 text shows only the fraction it needs and the offset it is given', () => {
  const t = Date.UTC(2024, 2, 5, 14, 30, 0);
  assert.equal(rfc3339Micros(t * 1000), '2024-03-05T14:30:00Z');
  assert.equal(rfc3339Micros(t * 1000 + 250_000), '2024-03-05T14:30:00.250Z');
  assert.equal(rfc3339Micros(t * 1000 + 250_001), '2024-03-05T14:30:00.250001Z');
  assert.equal(rfc3339Micros(t * 1000, -300), '2024-03-05T09:30:00-05:00');
});

describe('alert-server double', () => {
  let srv;
  before(async () => {
    srv = await startServer();
  });
  after(async () => {
    await srv.stop();
  });

  test('prints one LISTENING line and nothing else on stdout', () => {
    assert.equal(srv.out(), `LISTENING 127.0.0.1 ${srv.port}\n`);
  });

  test('demo burst delivers valid alert rows to every alerts client', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const a = connect(srv.port, '/api/ws/alerts', '?api_key=K');
    const b = connect(srv.port, '/api/ws/alerts');
    await Promise.all([a.opened, b.opened]);
    await call(srv.base, 'POST', '/_control/demo', { enabled: true });
    await call(srv.base, 'POST', '/_control/demo/burst', { rate: 400, seconds: 0.5 });
    await until(() => a.messages.filter((m) => m.includes('"Alert"')).length >= 50);
    await call(srv.base, 'POST', '/_control/demo', { enabled: false });
    const rows = a.messages.map((m) => JSON.parse(m)).filter((m) => m.type === 'Alert').map((m) => m.data);
    for (const row of rows) checkAlertRow(row);
    assert.ok(a.messages.includes('{"type":"Status","data":{"connected":true}}'), 'demo greets with a status');
    await until(() => b.messages.length >= a.messages.length);
    a.ws.close();
    b.ws.close();
  });

  test('emit builds typed messages for each feed and bends them on request', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const alerts = connect(srv.port, '/api/ws/alerts');
    const patterns = connect(srv.port, '/api/ws/patterns');
    const news = connect(srv.port, '/api/ws/news');
    await Promise.all([alerts.opened, patterns.opened, news.opened]);
    const r = await call(srv.base, 'POST', '/_control/alerts/emit', { count: 20, seed: 7 });
    assert.equal(r.json.sent, 20);
    for (const m of r.json.messages) checkAlertRow(JSON.parse(m).data);
    const again = await call(srv.base, 'POST', '/_control/alerts/emit', { count: 20, seed: 7, time_ms: 1_700_000_000_000 });
    const againToo = await call(srv.base, 'POST', '/_control/alerts/emit', { count: 20, seed: 7, time_ms: 1_700_000_000_000 });
    assert.deepEqual(again.json.messages, againToo.json.messages, 'a seed and a time make emits repeatable');

    const bent = await call(srv.base, 'POST', '/_control/alerts/emit', { symbol: 'XYZ', tier: 'A', alert_type: 'squeeze', omit: ['reasoning'], set: { tier: 'a' } });
    const data = JSON.parse(bent.json.messages[0]).data;
    assert.equal(data.symbol, 'XYZ');
    assert.equal(data.alert_type, 'squeeze');
    assert.equal(data.tier, 'a');
    assert.ok(!('reasoning' in data));

    const ctx = JSON.parse((await call(srv.base, 'POST', '/_control/alerts/emit', { kind: 'NewsContext', symbol: 'NVRX' })).json.messages[0]);
    assert.deepEqual(Object.keys(ctx.data).slice(0, 6), ['symbol', 'timestamp', 'has_breaking_news', 'articles', 'lookback_minutes', 'keywords']);
    assert.deepEqual(Object.keys(ctx.data.articles[0]), ['provider', 'article_id', 'headline', 'article_time', 'matched_keywords']);
    const article = await call(srv.base, 'GET', `/api/news/${encodeURIComponent(ctx.data.articles[0].article_id)}`);
    assert.equal(article.status, 200, 'a context names articles the server can show');

    const p = JSON.parse((await call(srv.base, 'POST', '/_control/patterns/emit', {})).json.messages[0]);
    assert.equal(p.type, 'Pattern');
    assert.deepEqual(Object.keys(p.data), ['symbol', 'pattern_type', 'direction', 'entry_price', 'stop_loss', 'target', 'tier', 'confidence', 'timestamp', 'timeframe', 'notes']);
    const n = JSON.parse((await call(srv.base, 'POST', '/_control/news/emit', {})).json.messages[0]);
    assert.equal(n.type, 'Article');
    assert.deepEqual(Object.keys(n.data), ['article_id', 'source', 'symbols', 'headline', 'summary', 'url', 'author', 'timestamp', 'created_at']);
    await until(() => alerts.messages.length === 62 && patterns.messages.length === 1 && news.messages.length === 1);
    for (const c of [alerts, patterns, news]) c.ws.close();
  });

  test('control sends text, binary, pings and records what the client answers', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const c = connect(srv.port, '/api/ws/news', '?api_key=se%20cret&x=1');
    const pings = [];
    c.ws.on('ping', (p) => pings.push(String(p)));
    c.ws.on('message', (m) => {
      if (String(m) === '{"type":"Ping"}') c.ws.send('{"type":"Pong"}');
    });
    await c.opened;
    assert.equal((await call(srv.base, 'POST', '/_control/news/send', { text: 'hello' })).json.connections, 1);
    await call(srv.base, 'POST', '/_control/news/send', { binary_hex: '00ff' });
    await call(srv.base, 'POST', '/_control/news/send', { text: 'héllo, wörld', fragments: 3 });
    await call(srv.base, 'POST', '/_control/news/app-ping');
    await call(srv.base, 'POST', '/_control/news/ping', { payload: 'abc' });
    const waited = await call(srv.base, 'GET', '/_control/news/wait?texts=1&pongs=1&timeout_ms=5000');
    assert.equal(waited.status, 200);
    c.ws.close(4000, 'done');
    await call(srv.base, 'GET', '/_control/news/wait?open=0&closes=1');
    const state = (await call(srv.base, 'GET', '/_control/news')).json;
    const conn = state.connections[0];
    assert.equal(conn.api_key, 'se cret');
    assert.equal(conn.url, '/api/ws/news?api_key=se%20cret&x=1');
    assert.deepEqual(conn.query, { api_key: 'se cret', x: '1' });
    assert.equal(conn.remote_address, '127.0.0.1');
    assert.deepEqual(conn.received.map((r) => [r.kind, r.data ?? r.payload ?? r.code]), [['text', '{"type":"Pong"}'], ['pong', 'abc'], ['close', 4000]]);
    assert.deepEqual(conn.close, { frame_received: true, code: 4000, reason: 'done', library_code: 4000 });
    assert.deepEqual(pings, ['abc']);
    assert.deepEqual(c.messages.slice(0, 4), ['hello', { binary: Buffer.from([0, 255]) }, 'héllo, wörld', '{"type":"Ping"}']);
    assert.equal(state.total_connections, 1);

    const bare = connect(srv.port, '/api/ws/news');
    await bare.opened;
    bare.ws.close();
    await call(srv.base, 'GET', '/_control/news/wait?open=0&closes=2');
    const closeInfo = (await call(srv.base, 'GET', '/_control/news')).json.connections[1].close;
    assert.deepEqual(closeInfo, { frame_received: true, code: null, reason: '', library_code: 1005 }, 'a closing frame without code');
  });

  test('close frames, dropped sockets, held and refused handshakes', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const a = connect(srv.port, '/api/ws/alerts');
    await a.opened;
    const closed = once(a.ws, 'close');
    await call(srv.base, 'POST', '/_control/alerts/close', { code: 4003, reason: 'go away' });
    const [code, reason] = await closed;
    assert.equal(code, 4003);
    assert.equal(String(reason), 'go away');

    const b = connect(srv.port, '/api/ws/alerts');
    await b.opened;
    const dropped = once(b.ws, 'close');
    await call(srv.base, 'POST', '/_control/alerts/drop');
    assert.equal((await dropped)[0], 1006, 'no closing frame on a dropped socket');

    await call(srv.base, 'POST', '/_control/alerts/hold', { count: 1 });
    const held = connect(srv.port, '/api/ws/alerts');
    held.ws.on('error', () => {});
    assert.equal((await call(srv.base, 'GET', '/_control/alerts/wait?held=1')).status, 200);
    assert.equal(held.ws.readyState, WebSocket.CONNECTING, 'the handshake gets no answer');
    held.ws.terminate();

    await call(srv.base, 'POST', '/_control/patterns/refuse', { status: 401, body: 'bad key', count: 1 });
    const refused = connect(srv.port, '/api/ws/patterns');
    const [, res] = await once(refused.ws, 'unexpected-response');
    assert.equal(res.statusCode, 401);
    refused.ws.terminate();
    const next = connect(srv.port, '/api/ws/patterns');
    await next.opened;
    next.ws.close();

    await call(srv.base, 'POST', '/_control/patterns/on-connect', { send: ['{"type":"Status","data":{"connected":false}}'], close: { code: 1001, reason: 'restart' } });
    const oc = connect(srv.port, '/api/ws/patterns');
    const [ocCode] = await once(oc.ws, 'close');
    assert.equal(ocCode, 1001);
    assert.deepEqual(oc.messages, ['{"type":"Status","data":{"connected":false}}']);
  });

  test('wait answers 408 when its condition is not met in time', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const r = await call(srv.base, 'GET', '/_control/alerts/wait?open=3&timeout_ms=100');
    assert.equal(r.status, 408);
    assert.equal(r.json.open, 0);
  });

  test('HTTP interface answers the documented shapes and records requests', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const get = (route, headers = {}) => fetch(srv.base + route, { headers }).then(async (r) => ({ status: r.status, json: await r.json() }));
    const candles = await get('/api/candles/NVRX?timeframe=1m&limit=120');
    assert.equal(candles.json.length, 120);
    assert.ok(candles.json[0].ts > candles.json[1].ts, 'newest first');
    for (const bar of candles.json) assert.ok(bar.low <= Math.min(bar.open, bar.close) && bar.high >= Math.max(bar.open, bar.close));
    for (const tf of ['5s', 'D']) assert.equal((await get(`/api/candles/NVRX?timeframe=${tf}&limit=5`)).json.length, 5);

    const profile = (await get('/api/symbols/nvrx/profile')).json;
    for (const m of ['company_name', 'sector', 'industry', 'country', 'is_etf', 'float_shares', 'shares_outstanding', 'market_cap', 'shortable_shares', 'last_reverse_split', 'last_reverse_split_ratio', 'total_alerts', 'total_news', 'first_alert', 'last_alert']) {
      assert.ok(m in profile, m);
    }
    const recent = (await get('/api/alerts/recent?limit=7')).json;
    assert.equal(recent.length, 7);
    for (const m of ['alert_id', 'symbol', 'alert_type', 'timestamp', 'price', 'volume', 'volume_ratio', 'percent_move', 'quality_tier']) assert.ok(m in recent[0], m);
    const page = (await get(`/api/symbols/${recent[0].symbol}/alerts?page=1&per_page=2`)).json;
    assert.deepEqual(Object.keys(page).filter((k) => ['page', 'pages', 'total', 'alerts'].includes(k)).sort(), ['alerts', 'page', 'pages', 'total']);
    const newsList = (await get('/api/news/recent?limit=5')).json;
    assert.equal(newsList.length, 5);
    const forSymbols = (await get(`/api/news?symbols=${newsList[0].symbols[0]},ZZZZ&limit=50`)).json;
    assert.ok(forSymbols.some((a) => a.article_id === newsList[0].article_id));
    const detail = (await get(`/api/news/${newsList[0].article_id}`)).json;
    assert.deepEqual(Object.keys(detail), ['article_id', 'source', 'symbols', 'headline', 'summary', 'content', 'url', 'author', 'timestamp', 'has_content']);
    assert.ok(Object.values(detail).every((v) => v !== null));
    const symbolNews = (await get(`/api/symbols/${newsList[0].symbols[0]}/news?page=1&per_page=50`)).json;
    assert.ok(symbolNews.total >= 1 && Array.isArray(symbolNews.articles));

    const add = await fetch(`${srv.base}/api/watchlist/symbols/patterns`, { method: 'POST', headers: { 'X-API-Key': 'k', 'Content-Type': 'application/json' }, body: '{"symbols":["abc"]}' });
    assert.equal(add.status, 200);
    const del = await fetch(`${srv.base}/api/watchlist/symbols/patterns`, { method: 'DELETE', headers: { 'Content-Type': 'application/json' }, body: '{"symbols":["ABC"]}' });
    assert.equal(del.status, 200);

    const recorded = (await call(srv.base, 'GET', '/_control/http/requests?path=/api/watchlist/symbols/patterns')).json.requests;
    assert.equal(recorded.length, 2);
    assert.equal(recorded[0].method, 'POST');
    assert.equal(recorded[0].headers['x-api-key'], 'k');
    assert.equal(recorded[0].body, '{"symbols":["abc"]}');
    assert.ok(!('x-api-key' in recorded[1].headers));
    const last = (await call(srv.base, 'GET', '/_control/http/last')).json;
    assert.equal(last.method, 'DELETE');
    const candleReq = (await call(srv.base, 'GET', '/_control/http/requests?path=/api/candles/NVRX')).json.requests[0];
    assert.equal(candleReq.query, 'timeframe=1m&limit=120');
  });

  test('HTTP rules script status, body, delay, malformed JSON and missing members', async () => {
    await call(srv.base, 'POST', '/_control/reset');
    const rule = (ruleSpec) => call(srv.base, 'POST', '/_control/http/rule', ruleSpec);
    await rule({ path: '/api/symbols/ABC/profile', status: 500 });
    let r = await fetch(`${srv.base}/api/symbols/ABC/profile`);
    assert.equal(r.status, 500);
    assert.equal(r.statusText, 'Internal Server Error');
    assert.equal((await fetch(`${srv.base}/api/symbols/ABC/profile`)).status, 200, 'one-shot by default');

    await rule({ path: '/api/watchlist/symbols/patterns', method: 'POST', status: 404, body: 'not found', sticky: true });
    for (let i = 0; i < 2; i++) {
      r = await fetch(`${srv.base}/api/watchlist/symbols/patterns`, { method: 'POST', body: '{"symbols":["X"]}' });
      assert.equal(r.status, 404);
      assert.equal(await r.text(), 'not found');
    }
    await call(srv.base, 'DELETE', '/_control/http/rules');

    await rule({ path: '/api/alerts/recent', malformed: true });
    assert.throws(() => JSON.parse(''), SyntaxError);
    r = await fetch(`${srv.base}/api/alerts/recent?limit=3`);
    assert.equal(r.status, 200);
    await assert.rejects(r.json());

    await rule({ path: '/api/alerts/recent', omit: ['quality_tier'], omit_in: 'first' });
    const bent = await (await fetch(`${srv.base}/api/alerts/recent?limit=3`)).json();
    assert.ok(!('quality_tier' in bent[0]) && 'quality_tier' in bent[1]);
    const intact = await (await fetch(`${srv.base}/api/alerts/recent?limit=3`)).json();
    assert.ok('quality_tier' in intact[0], 'bending an answer leaves the history intact');

    await rule({ path: '/api/news/recent', status: 204 });
    r = await fetch(`${srv.base}/api/news/recent`);
    assert.equal(r.status, 204);

    await rule({ path: '/api/candles/NVRX', delay_ms: 300 });
    const t0 = Date.now();
    r = await fetch(`${srv.base}/api/candles/NVRX?limit=2`);
    assert.equal((await r.json()).length, 2);
    assert.ok(Date.now() - t0 >= 290, 'answer waited for the delay');
  });
});

test('an API key, when set, guards the feeds and the HTTP interface', async () => {
  const srv = await startServer(['--api-key', 'K1', '--history-hours', '0']);
  try {
    const bad = connect(srv.port, '/api/ws/alerts', '?api_key=wrong');
    const [, res] = await once(bad.ws, 'unexpected-response');
    assert.equal(res.statusCode, 401);
    bad.ws.terminate();
    const good = connect(srv.port, '/api/ws/alerts', '?api_key=K1');
    await good.opened;
    good.ws.close();
    assert.equal((await fetch(`${srv.base}/api/alerts/recent`)).status, 401);
    const ok = await fetch(`${srv.base}/api/alerts/recent`, { headers: { 'X-API-Key': 'K1' } });
    assert.deepEqual(await ok.json(), []);
  } finally {
    await srv.stop();
  }
});

test('the demo server keeps its control routes off unless asked for', async () => {
  const demo = await startServer(['--demo', '--history-hours', '0']);
  const asked = await startServer(['--demo', '--control', '--history-hours', '0']);
  try {
    const off = await fetch(`${demo.base}/_control/state`);
    assert.equal(off.status, 404);
    assert.deepEqual(await off.json(), { error: 'the control routes are off' });
    assert.equal((await fetch(`${demo.base}/_control/reset`, { method: 'POST' })).status, 404);
    assert.equal((await fetch(`${demo.base}/api/alerts/recent?limit=1`)).status, 200, 'the demo itself still answers');
    assert.equal((await fetch(`${asked.base}/_control/state`)).status, 200);
  } finally {
    await demo.stop();
    await asked.stop();
  }
});

test('exits when its stdin closes, if asked to', async () => {
  const srv = await startServer(['--exit-on-stdin-close', '--history-hours', '0']);
  srv.child.stdin.end();
  const [code] = await once(srv.child, 'exit');
  assert.equal(code, 0);
});

test('with a certificate it serves wss and https that a client trusting the test CA accepts', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ts-certs-'));
  execFileSync('bash', [path.join(here, 'make-certs.sh'), dir]);
  const srv = await startServer(['--history-hours', '1', '--cert', path.join(dir, 'server.pem'), '--key', path.join(dir, 'server.key')]);
  try {
    const ca = fs.readFileSync(path.join(dir, 'ca.pem'));
    const ws = new WebSocket(`wss://localhost:${srv.port}/api/ws/alerts`, { ca });
    await once(ws, 'open');
    const untrusted = new WebSocket(`wss://localhost:${srv.port}/api/ws/alerts`);
    const [err] = await once(untrusted, 'error');
    assert.match(err.code ?? err.message, /SELF_SIGNED|UNABLE_TO|CERT/);
    const body = await new Promise((resolve, reject) => {
      https.get(`https://localhost:${srv.port}/api/alerts/recent?limit=1`, { ca }, (res) => {
        let text = '';
        res.on('data', (c) => (text += c));
        res.on('end', () => resolve(text));
      }).on('error', reject);
    });
    assert.equal(JSON.parse(body).length, 1);
    ws.close();
  } finally {
    await srv.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
