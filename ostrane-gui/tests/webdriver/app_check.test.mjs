// The real program in its window, against the alert-server double: title, commands,
// errors, the page's policy, live alerts, the tone signal of tier A, Clear with the cache
// file, a new server address from the settings dialog, always on top, and closing with
// the final cache write.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, controlDouble, waitForWindows } from './wd_client.mjs';

const VERSION = '0.9.330 (60ee8749)';
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const configHome = process.env.XDG_CONFIG_HOME;
const appDir = path.join(configHome, 'ostrane-gui');
const cachePath = path.join(appDir, 'alert_cache.json');

let server;
let port;
let second;
let secondPort;
let session;

async function control(route, body = {}) {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

function startServer() {
  const child = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '0', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve([child, Number(line.split(' ').pop())]));
    child.once('exit', () => reject(new Error('test server ended')));
  });
}

const controlAt = controlDouble;

// Rows of alerts in the table (the "No alerts yet" row is not one).
const alertRows = (symbol) => session.executeSync(
  `const sel = arguments[0] ? '#alert-tbody tr.alert-row-1[data-symbol="' + arguments[0] + '"]' : '#alert-tbody tr.alert-row-1';
   return document.querySelectorAll(sel).length;`, symbol ?? null);

// Sends alerts until the page shows rows (of `symbol` when given): the feed may still be
// connecting.
async function emitUntilShown(atPort, body, symbol) {
  const deadline = Date.now() + 20000;
  let rows = 0;
  while (Date.now() < deadline && rows === 0) {
    await controlAt(atPort, 'alerts/emit', body);
    await new Promise((r) => setTimeout(r, 500));
    rows = await alertRows(symbol);
  }
  return rows;
}

before(async () => {
  [server, port] = await startServer();
  fs.rmSync(appDir, { recursive: true, force: true });
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'),
    JSON.stringify({ min_tier: 'C', max_alerts: 1000, audio_alerts: true, api_url: `http://127.0.0.1:${port}` }, null, 2));
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
  second?.kill();
});

test('the window title carries the version', async () => {
  await waitForWindows((titles) => titles.includes(`quarnvale Monitor v${VERSION}`));
});

test('get_version answers through the bridge', async () => {
  assert.deepEqual(await session.invoke('get_version'), { ok: VERSION });
});

test('an argument error reaches the page unchanged', async () => {
  const answer = await session.invoke('fetch_article_content', { article_id: 'abc' });
  assert.ok(answer.error?.startsWith('invalid args `articleId` for command `fetch_article_content`: '),
    JSON.stringify(answer));
});

test('the policy blocks an inline script', async () => {
  const ran = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    window.__inlineRan = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(s);
    setTimeout(() => done(window.__inlineRan), 200);`);
  assert.equal(ran, false);
});

test('alerts from the server reach the table', async () => {
  assert.equal(await alertRows(), 0, 'no alert rows before the first alert');
  const rows = await emitUntilShown(port, { count: 3, tier: 'C' });
  assert.ok(rows > 0, 'no alert row appeared');
  const alerts = await session.invoke('get_alerts');
  assert.ok(Array.isArray(alerts.ok) && alerts.ok.length > 0);
  await session.screenshot('app-live-alerts');
});

test('a tier A alert raises audio-alert', async () => {
  await session.collectEvents('audio-alert');
  await session.collectEvents('new-alert');
  await control('alerts/emit', { count: 1, tier: 'C', symbol: 'QUIET' });
  await control('alerts/emit', { count: 1, tier: 'A', symbol: 'LOUD' });
  await session.waitFor('return (window.__wdEvents["new-alert"] || []).some((a) => a.symbol === "LOUD");');
  await new Promise((r) => setTimeout(r, 300));
  const heard = await session.events('audio-alert');
  const seen = (await session.events('new-alert')).map((a) => a.symbol);
  assert.deepEqual(seen, ['QUIET', 'LOUD']);
  assert.equal(heard.length, 1, `audio-alert events: ${JSON.stringify(heard)}`);
});

test('Clear empties the table and the cache file', async () => {
  // The cache writer saves 5 s after an alert.
  const deadline = Date.now() + 15000;
  while (!fs.existsSync(cachePath) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 200));
  assert.ok(fs.existsSync(cachePath), 'the cache file was written before Clear');
  await session.click('#clear-btn');
  await session.waitFor('return document.querySelector("#alert-tbody .empty-state") !== null;');
  assert.equal(await alertRows(), 0);
  assert.deepEqual(await session.invoke('get_alerts'), { ok: [] });
  assert.equal(fs.existsSync(cachePath), false, 'the cache file is gone');
});

test('a new base URL saved in the settings dialog moves the feed to it', async () => {
  [second, secondPort] = await startServer();
  await session.click('#settings-btn');
  await session.waitFor('return document.getElementById("api-url").value !== "";');
  await session.executeSync(`document.getElementById('api-url').value = arguments[0]; return true;`,
    `http://127.0.0.1:${secondPort}`);
  // Submitted as its Save button does (the start-up tip may lie over the button).
  await session.executeSync(`document.getElementById('settings-form').requestSubmit(); return true;`);
  await session.waitFor('return document.getElementById("settings-modal").classList.contains("hidden");');
  await controlAt(secondPort, 'alerts/wait?open=1&timeout_ms=20000', undefined, 'GET');
  const rows = await emitUntilShown(secondPort, { count: 1, tier: 'B', symbol: 'MOVED' }, 'MOVED');
  assert.ok(rows > 0, 'no alert from the new address');
  const saved = JSON.parse(fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8'));
  assert.equal(saved.api_url, `http://127.0.0.1:${secondPort}`);
});

test('always on top can be switched', async () => {
  assert.deepEqual(await session.invoke('set_always_on_top', { enabled: true }), { ok: null });
  assert.deepEqual(await session.invoke('set_always_on_top', { enabled: false }), { ok: null });
});

test('close_window ends the program after the final cache write', async () => {
  fs.rmSync(cachePath, { force: true });
  await session.invoke('close_window').catch(() => {});
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));
  const deadline = Date.now() + 5000;
  while (!fs.existsSync(cachePath) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const cached = JSON.parse(fs.readFileSync(cachePath, 'utf8'));
  assert.ok(Array.isArray(cached) && cached.length > 0, 'the final write holds the alerts');
  session = null;
});
