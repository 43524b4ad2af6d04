// The real program in its window, against the alert-server double: title, commands,
// errors, the page's policy, live alerts, always on top, and closing with the final
// cache write.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, waitForWindows } from './wd_client.mjs';

const VERSION = '0.9.330 (60ee8749)';
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const configHome = process.env.XDG_CONFIG_HOME;
const appDir = path.join(configHome, 'ostrane-gui');
const cachePath = path.join(appDir, 'alert_cache.json');

let server;
let port;
let session;

async function control(route, body = {}) {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}

before(async () => {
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
    JSON.stringify({ min_tier: 'C', max_alerts: 1000, audio_alerts: true, api_url: `http://127.0.0.1:${port}` }, null, 2));
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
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
  await session.waitFor(
    'return document.querySelector("#connection-status, .connection-status") !== null', { timeoutMs: 5000 }).catch(() => {});
  // The feed may still be connecting: send until the page shows rows.
  const deadline = Date.now() + 20000;
  let rows = 0;
  while (Date.now() < deadline && rows === 0) {
    await control('alerts/emit', { count: 3, tier: 'A' });
    await new Promise((r) => setTimeout(r, 500));
    rows = await session.executeSync('return document.querySelectorAll("#alert-tbody tr").length');
  }
  assert.ok(rows > 0, 'no alert row appeared');
  const alerts = await session.invoke('get_alerts');
  assert.ok(Array.isArray(alerts.ok) && alerts.ok.length > 0);
  await session.screenshot('app-live-alerts');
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
