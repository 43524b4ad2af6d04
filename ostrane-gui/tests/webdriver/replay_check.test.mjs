// Record and replay in the real program: a session recorded with --record against the
// alert-server double, the program killed with SIGKILL, then the recording played with
// --replay at 20 times its pace: the alerts, patterns and news come back in the window,
// the badge says REPLAY with its progress, the settings and cache files stay as they
// were and the server hears nothing.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { Session, controlDouble, harnessEnv, waitForWindows } from './wd_client.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const appDir = path.join(process.env.XDG_CONFIG_HOME, 'ostrane-gui');
const settingsPath = path.join(appDir, 'settings.json');
const cachePath = path.join(appDir, 'alert_cache.json');
const recordingsDir = path.join(process.env.XDG_DATA_HOME, 'ostrane-gui', 'recordings');
// The recording spans this long, so that a replay at 20x takes a second: long enough to
// be seen under way.
const SPAN_MS = 20000;

let server;
let port;
let session;

function startServer() {
  const child = spawn(process.execPath, [path.join(root, 'test-server/server.mjs'), '--port', '0',
    '--quiet', '--history-hours', '0', '--exit-on-stdin-close'], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', (line) => resolve([child, Number(line.split(' ').pop())]));
    child.once('exit', () => reject(new Error('test server ended')));
  });
}

const control = (route, body, method = 'POST') => controlDouble(port, route, body, method);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program the driver started for this run: its executable, with this run's home.
function programPids() {
  const binary = fs.realpathSync(harnessEnv().binary);
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readlinkSync(`/proc/${entry}/exe`) !== binary) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${process.env.HOME}`)) pids.push(Number(entry));
    } catch {
      // gone, or not ours
    }
  }
  return pids;
}

// What the page shows, by symbol and headline.
const shown = () => session.executeSync(`
  const rows = [...document.querySelectorAll('#alert-tbody tr.alert-row-1')].map((r) => r.dataset.symbol);
  return {
    alerts: rows,
    patterns: document.getElementById('pattern-list').textContent,
    news: document.getElementById('news-list').textContent,
  };`);

const fileState = (p) => (fs.existsSync(p) ? { text: fs.readFileSync(p, 'utf8'), mtime: fs.statSync(p).mtimeMs } : null);

before(async () => {
  [server, port] = await startServer();
  fs.rmSync(appDir, { recursive: true, force: true });
  fs.mkdirSync(appDir, { recursive: true });
  fs.writeFileSync(settingsPath, JSON.stringify({
    min_tier: 'C', max_alerts: 1000, audio_alerts: true, api_url: `http://127.0.0.1:${port}`,
    filter_news_by_symbol: false, filter_patterns_by_symbol: false,
  }, null, 2));
});

after(async () => {
  if (session) await session.delete().catch(() => {});
  server?.kill();
});

// Runs the program once outside the driver: its exit code and what it wrote on stderr
// (code null if it was still running after 30 s).
function runOnce(args) {
  return new Promise((resolve) => {
    const child = spawn(harnessEnv().binary, args, { stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.stderr.on('data', (d) => { err += d; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve({ code, err });
    });
  });
}

test('a recorded session killed with SIGKILL plays back at 20x without the network', async () => {
  // ---- record ----
  session = await Session.start({ args: ['--record'] });
  await session.waitFor('return document.readyState === "complete"');
  for (const feed of ['alerts', 'patterns', 'news']) await control(`${feed}/wait?open=1&timeout_ms=20000`, undefined, 'GET');

  await control('alerts/emit', { count: 1, tier: 'B', symbol: 'RPLA' });
  await control('patterns/emit', { count: 1, symbol: 'RPLP' });
  await control('news/emit', { count: 1, symbol: 'RPLN', set: { headline: 'Replay check first headline' } });
  await sleep(SPAN_MS);
  await control('alerts/emit', { count: 1, tier: 'A', symbol: 'RPLB' });
  await control('news/emit', { count: 1, symbol: 'RPLN', set: { headline: 'Replay check last headline' } });
  await session.waitFor(`return document.querySelector('#alert-tbody tr[data-symbol="RPLB"]') !== null
    && document.getElementById('news-list').textContent.includes('Replay check last headline');`, { timeoutMs: 15000 });
  // The cache writer writes 5 s after an alert; the replay must leave that file alone.
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(cachePath) && Date.now() < deadline) await sleep(200);
  // The writer flushes every second.
  await sleep(1500);

  const pids = programPids();
  assert.equal(pids.length, 1, `the program's process: ${pids}`);
  process.kill(pids[0], 'SIGKILL');
  await session.delete().catch(() => {});
  session = null;
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));

  const files = fs.readdirSync(recordingsDir);
  assert.equal(files.length, 1, `recordings: ${files}`);
  assert.match(files[0], /^session-\d{8}T\d{6}Z\.jsonl\.gz$/);
  const recording = path.join(recordingsDir, files[0]);
  assert.equal(fs.statSync(recording).mode & 0o777, 0o600, 'the recording is the owner\'s alone');
  assert.equal(fs.statSync(recordingsDir).mode & 0o777, 0o700, 'so is its folder');

  // ---- replay ----
  const settingsBefore = fileState(settingsPath);
  const cacheBefore = fileState(cachePath);
  assert.ok(cacheBefore, 'the recording run wrote its cache');
  await control('reset', {});

  session = await Session.start({ args: ['--replay', recording, '--speed', '20'] });
  await waitForWindows((titles) => titles.some((t) => t.startsWith('quarnvale Monitor') && t.endsWith('REPLAY')));
  // The badge, sampled every frame in the page until the replay is done.
  const seen = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const states = [];
    const started = performance.now();
    const look = () => {
      const badge = document.getElementById('connection-status');
      const bar = document.getElementById('replay-progress');
      const label = badge.querySelector('.replay-label');
      const s = { label: label ? label.textContent : badge.textContent,
        value: bar ? Number(bar.getAttribute('aria-valuenow')) : null,
        time: (badge.querySelector('.replay-time') || {}).textContent || '' };
      const last = states[states.length - 1];
      if (!last || last.label !== s.label || last.value !== s.value) states.push(s);
      if (s.label === 'REPLAY DONE' || performance.now() - started > 15000) done(states);
      else requestAnimationFrame(look);
    };
    look();`);
  const under = seen.filter((s) => s.label === 'REPLAY');
  assert.ok(under.some((s) => s.value !== null && s.value > 0 && s.value < 100),
    `the badge showed REPLAY with its progress under way: ${JSON.stringify(seen)}`);
  const last = seen[seen.length - 1];
  assert.equal(last.label, 'REPLAY DONE', JSON.stringify(seen));
  assert.equal(last.value, 100);
  assert.match(last.time, /^0:2\d \/ 0:2\d \u00b7 20\u00d7$/);

  await session.waitFor(`return document.getElementById('news-list').textContent.includes('Replay check last headline');`);
  const page = await shown();
  assert.deepEqual(page.alerts.filter((s) => s.startsWith('RPL')), ['RPLB', 'RPLA']);
  assert.ok(page.patterns.includes('RPLP'), page.patterns);
  assert.ok(page.news.includes('Replay check first headline'), page.news);
  assert.equal(await session.executeSync(`return document.getElementById('reconnect-btn').hidden;`), true);

  // Settings changed on the page apply, but are not saved; the server is never asked.
  const current = (await session.invoke('get_settings')).ok;
  assert.deepEqual(await session.invoke('update_settings', { settings: { ...current, show_tier_c: false } }), { ok: null });
  assert.deepEqual(await session.invoke('fetch_candles', { symbol: 'RPLA' }),
    { error: 'Not available while replaying a recording' });
  await session.invoke('close_window').catch(() => {});
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));
  session = null;
  await sleep(500);

  assert.deepEqual(fileState(settingsPath), settingsBefore, 'the settings file is as it was');
  assert.deepEqual(fileState(cachePath), cacheBefore, 'the cache file is as it was');
  assert.deepEqual(fs.readdirSync(recordingsDir), files, 'a replay records nothing');
  const counters = await control('state', undefined, 'GET');
  const connections = ['alerts', 'patterns', 'news'].map((f) => counters.feeds[f].total_connections);
  assert.deepEqual(connections, [0, 0, 0], 'no WebSocket connection');
  assert.equal((await control('http/requests', undefined, 'GET')).requests.length, 0, 'no HTTP request');

});

test('a file that is no recording is refused with a reason on stderr', async () => {
  const bogus = path.join(process.env.HOME, 'not-a-recording.jsonl.gz');
  fs.writeFileSync(bogus, 'hello\n');
  const run = runOnce;
  const refused = await run(['--replay', bogus]);
  assert.equal(refused.code, 1);
  assert.match(refused.err, /cannot replay .*not-a-recording\.jsonl\.gz: not a session recording \(not gzip-compressed\)/);
  for (const args of [['--bogus'], ['--replay'], ['--replay', bogus, '--speed', '0'], ['--speed', '2'], ['--record', '--replay', bogus]]) {
    const bad = await run(args);
    assert.equal(bad.code, 2, args.join(' '));
    assert.match(bad.err, /usage: .* \[--record\] \[--replay FILE \[--speed N\]\]/, args.join(' '));
  }
});

// Handed to a running monitor, a --replay or --record would silently not happen: it is
// refused on stderr instead. (A program started by the driver does not claim the single
// instance, so the running one is started here.)
test('--replay and --record beside a running monitor are refused with a reason', async () => {
  // A real recording (the first case made it): a bad file would be refused for that.
  const recording = path.join(recordingsDir, fs.readdirSync(recordingsDir)[0]);
  const first = spawn(harnessEnv().binary, [], { stdio: 'ignore' });
  const ended = new Promise((resolve) => first.on('exit', resolve));
  try {
    await waitForWindows((titles) => titles.some((t) => t.startsWith('quarnvale Monitor')));
    for (const args of [['--replay', recording], ['--record']]) {
      const second = await runOnce(args);
      assert.equal(second.code, 1, `${args.join(' ')}: ${second.err}`);
      assert.match(second.err, new RegExp(`is already running, and ${args[0]} needs a window of its own`));
    }
  } finally {
    first.kill('SIGTERM');
    await ended;
  }
});
