// The real program against the alert-server double and a fake desktop on the private
// session bus (which stands in for the system bus too): a tier-A alert raises a desktop
// notification whose click opens the symbol; alerts missed while the feed was down come
// back once, in order, with the stats-bar notice; logind's resume signal reconnects the
// feeds.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, controlDouble } from './wd_client.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../../..');
const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');

let server;
let port;
let desktop;
let session;
const desktopEvents = [];
const desktopWaiters = [];

function startServer() {
  const child = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '0', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve([child, Number(line.split(' ').pop())]));
    child.once('exit', () => reject(new Error('test server ended')));
  });
}

function startDesktop() {
  const child = spawn('/usr/bin/python3', [path.join(here, 'fake_desktop.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    desktopEvents.push(JSON.parse(line));
    for (const w of desktopWaiters.splice(0)) w();
  });
  return child;
}

async function desktopEvent(pred, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const found = desktopEvents.find(pred);
    if (found) return found;
    const left = deadline - Date.now();
    if (left <= 0) throw new Error(`no such desktop event; seen: ${JSON.stringify(desktopEvents)}`);
    await new Promise((r) => {
      desktopWaiters.push(r);
      setTimeout(r, left);
    });
  }
}

const control = (route, body, method = 'POST') => controlDouble(port, route, body, method);

const tableSymbols = () => session.executeSync(
  `return [...document.querySelectorAll('#alert-tbody tr.alert-row-1')].map((r) => r.dataset.symbol);`);

async function emitUntilShown(body) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    await control('alerts/emit', body);
    await new Promise((r) => setTimeout(r, 500));
    if ((await tableSymbols()).includes(body.symbol)) return true;
  }
  return false;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  [server, port] = await startServer();
  desktop = startDesktop();
  await desktopEvent((e) => e.event === 'ready');
  fs.rmSync(appDir, { recursive: true, force: true });
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(path.join(appDir, 'settings.json'), JSON.stringify({
    min_tier: 'C', max_alerts: 1000, audio_alerts: true, api_url: `http://127.0.0.1:${port}`,
    desktop_notifications: true,
  }, null, 2));
  session = await Session.start();
  await session.waitFor('return document.readyState === "complete"');
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
  desktop?.kill();
});

test('a tier-A alert raises a desktop notification; its click opens the symbol', async () => {
  assert.ok(await emitUntilShown({ count: 1, tier: 'B', symbol: 'QUIET' }), 'the feed never delivered');
  await control('alerts/emit', { count: 1, tier: 'A', symbol: 'LOUD', alert_type: 'hod_break' });
  const shown = await desktopEvent((e) => e.event === 'notify');
  assert.match(shown.summary, /^LOUD HOD Break$/);
  assert.match(shown.body, /^\$\d+\.\d\d \([+-]\d/);
  assert.ok(shown.actions.includes('default'), JSON.stringify(shown.actions));
  assert.equal(desktopEvents.filter((e) => e.event === 'notify').length, 1, 'tier B raised none');

  desktop.stdin.write(`click ${shown.id}\n`);
  await session.waitFor('return document.getElementById("dossier-symbol-title").textContent === "LOUD";');
  await session.screenshot('feed-health-notification-dossier');
  await session.executeSync('document.getElementById("dossier-close").click(); return true;');
});

test('the settings dialog shows the notification option as saved', async () => {
  await session.executeSync('document.getElementById("settings-btn").click(); return true;');
  await session.waitFor('return document.getElementById("desktop-notifications").checked === true;');
  await session.executeSync('document.getElementById("settings-cancel").click(); return true;');
  await session.waitFor('return document.getElementById("settings-modal").classList.contains("hidden");');
});

test('alerts missed while the feed was down appear once, in order, with the notice', async () => {
  await session.collectEvents('audio-alert');
  // The server refuses the feed's reconnections while it makes alerts nobody receives.
  await control('alerts/refuse', { status: 503, body: 'down' });
  await control('alerts/drop');
  await control('alerts/wait?open=0&timeout_ms=10000', undefined, 'GET');
  for (const symbol of ['GAPA', 'GAPB', 'GAPC']) {
    await control('alerts/emit', { count: 1, tier: 'A', symbol });
    await sleep(20);
  }
  const notifiesBefore = desktopEvents.filter((e) => e.event === 'notify').length;
  await control('alerts/refuse', { status: null });
  await control('alerts/wait?open=1&timeout_ms=20000', undefined, 'GET');

  await session.waitFor('const n = document.getElementById("gap-notice"); return !n.hidden && n.textContent.includes("recovered");',
    { timeoutMs: 15000 });
  const notice = await session.text('#gap-notice');
  assert.match(notice, /^Feed interrupted \d\d:\d\d:\d\d-\d\d:\d\d:\d\d \u00b7 3 alerts recovered$/);
  const symbols = await tableSymbols();
  const gap = symbols.filter((s) => s.startsWith('GAP'));
  assert.deepEqual(gap, ['GAPC', 'GAPB', 'GAPA'], `table: ${symbols.join(',')}`);
  assert.ok(symbols.indexOf('GAPA') < symbols.indexOf('LOUD'), 'the recovered alerts are newer than LOUD');
  // Recovered alerts make no sound and raise no notification.
  await sleep(300);
  assert.deepEqual(await session.events('audio-alert'), []);
  assert.equal(desktopEvents.filter((e) => e.event === 'notify').length, notifiesBefore);

  // A click puts the notice away; live alerts go on as before.
  await session.click('#gap-notice');
  await session.waitFor('return document.getElementById("gap-notice").hidden;');
  assert.ok(await emitUntilShown({ count: 1, tier: 'B', symbol: 'AFTER' }));
  assert.equal((await tableSymbols())[0], 'AFTER');
});

// All three feeds are replaced at once: the pattern and news feeds skip their usual
// 5-second pause for this one reconnection.
const RECONNECT_BOUND_MS = { alerts: 1000, patterns: 1000, news: 1000 };

test('the resume signal reconnects all three feeds within a second', async () => {
  const feeds = ['alerts', 'patterns', 'news'];
  for (const f of feeds) await control(`${f}/wait?open=1&timeout_ms=20000`, undefined, 'GET');
  const before = {};
  for (const f of feeds) before[f] = (await control(`${f}?received=0`, undefined, 'GET')).total_connections;
  const sent = Date.now();
  desktop.stdin.write('resume\n');
  await desktopEvent((e) => e.event === 'sent' && e.what === 'resume');
  for (const f of feeds) {
    const counters = await control(`${f}/wait?total=${before[f] + 1}&open=1&timeout_ms=10000`, undefined, 'GET');
    assert.ok(counters.total >= before[f] + 1, `${f}: ${JSON.stringify(counters)}`);
  }
  const state = {};
  for (const f of feeds) state[f] = await control(`${f}?received=0`, undefined, 'GET');
  for (const f of feeds) {
    const newest = state[f].connections.map((c) => Date.parse(c.opened_at)).sort((a, b) => b - a)[0];
    assert.ok(newest - sent < RECONNECT_BOUND_MS[f], `${f} reconnected ${newest - sent} ms after the signal`);
  }
  // The page counts the replaced connection as an interruption and says nothing was missed.
  await session.waitFor('const n = document.getElementById("gap-notice"); return !n.hidden && n.textContent.endsWith("none missed");',
    { timeoutMs: 10000 });
});
