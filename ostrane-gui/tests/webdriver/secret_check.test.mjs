// The API key in the real program: typed into the settings dialog, used by the alert
// feed, the side feeds and the HTTP queries, kept in the secret store across a restart,
// and nowhere else. run.sh then scans this run's home (the secret store aside), the
// program's logs and the page documents saved here for the marker key.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, controlDouble, harnessEnv, waitForWindows } from './wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const KEY = `${process.env.OSTRANE_MARKER_KEY_HEAD}${process.env.OSTRANE_MARKER_KEY_TAIL}`;
const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');
const artifacts = harnessEnv().artifactsDir;

let server;
let port;
let session;

function startServer() {
  const child = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '1', '--exit-on-stdin-close', '--api-key', KEY],
  { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve([child, Number(line.split(' ').pop())]));
    child.once('exit', () => reject(new Error('test server ended')));
  });
}

const control = (method, route, body) => controlDouble(port, route, body, method);

// Whether the newest connection of a feed carried the key (never printed: a failure
// message must not hold it either).
async function feedUsedKey(feed) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    const c = await control('GET', feed);
    const last = c.connections?.[c.connections.length - 1];
    if (last && last.api_key === KEY && c.open_connections > 0) return true;
    await new Promise((r) => setTimeout(r, 250));
  }
  return false;
}

const alertRows = () => session.executeSync(
  'return document.querySelectorAll("#alert-tbody tr.alert-row-1").length;');

async function saveDocument(name) {
  const html = await session.executeSync('return document.documentElement.outerHTML;');
  fs.writeFileSync(path.join(artifacts, `secret_check.test-${name}.html`), html);
}

before(async () => {
  if (!process.env.OSTRANE_MARKER_KEY_HEAD) throw new Error('no marker key in the environment');
  [server, port] = await startServer();
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'),
    JSON.stringify({ min_tier: 'C', max_alerts: 1000, audio_alerts: false, api_url: `http://127.0.0.1:${port}` }));
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
});

// The page wires its buttons once its start-up requests have been answered: until then a
// click does nothing, so click until the dialog opens.
async function openSettingsDialog() {
  for (let attempt = 0; attempt < 30; attempt += 1) {
    await session.click('#settings-btn');
    const open = await session.waitFor('return !document.getElementById("settings-modal").classList.contains("hidden");',
      { timeoutMs: 1000 }).catch(() => false);
    if (open) return;
  }
  throw new Error('the settings dialog did not open');
}

test('the key typed in the settings dialog reaches every feed and query', async () => {
  await openSettingsDialog();
  // The dialog fills in once the secret store has answered (bounded at a few seconds).
  await session.waitFor('return document.getElementById("api-url").value !== "";', { timeoutMs: 30000 });
  await session.executeSync(`document.getElementById('api-key').value = arguments[0]; return true;`, KEY);
  await session.executeSync(`document.getElementById('settings-form').requestSubmit(); return true;`);
  await session.waitFor('return document.getElementById("settings-modal").classList.contains("hidden");');

  assert.ok(await feedUsedKey('alerts'), 'the alert feed did not connect with the key');
  assert.ok(await feedUsedKey('patterns'), 'the pattern feed did not connect with the key');
  assert.ok(await feedUsedKey('news'), 'the news feed did not connect with the key');
  let rows = 0;
  for (let i = 0; i < 40 && rows === 0; ++i) {
    await control('POST', 'alerts/emit', { count: 2, tier: 'B' });
    await new Promise((r) => setTimeout(r, 250));
    rows = await alertRows();
  }
  assert.ok(rows > 0, 'no alert reached the table');
  // A query sends the key in its header; a refused one would answer 401.
  const news = await session.invoke('fetch_recent_news', {});
  assert.ok(news.ok !== undefined, `the news query failed: ${news.error}`);
  await control('POST', 'patterns/emit', { count: 1 });
  await control('POST', 'news/emit', { count: 1 });
  await new Promise((r) => setTimeout(r, 500));
  await saveDocument('first-run');
});

test('the key survives a restart in the secret store only', async () => {
  // Closing writes the alert cache; the settings file was written on save.
  await session.invoke('close_window').catch(() => {});
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));
  await session.delete().catch(() => {});
  session = null;
  const saved = fs.readFileSync(path.join(appDir, 'settings.json'), 'utf8');
  assert.ok(!saved.includes(KEY), 'the settings file holds the key');
  assert.ok(!('api_key' in JSON.parse(saved)) || JSON.parse(saved).api_key === null);

  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
  assert.ok(await feedUsedKey('alerts'), 'after a restart the feed did not use the stored key');
  await saveDocument('second-run');
  await session.invoke('close_window').catch(() => {});
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));
  await session.delete().catch(() => {});
  session = null;
});
