// The feed-health features on the real page in headless Chromium, with the stub bridge:
// the delay tooltip and header figure, the core's recovery of alerts after an interruption, the
// desktop-notification requests and the CSV export.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { nextFrames, openPage, startHarness } from './harness.mjs';
import { makeAlert, realisticSettings } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

async function open(opts = {}) {
  const ctx = await openPage(h, opts);
  ctx.close = async () => {
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => {
    window.__bridgeConfig.responses = window.__bridgeConfig.responses || {};
    window.__bridgeConfig.responses[n] = a;
  }, [name, answer]);
// Live alerts that come close together are drawn at the table's next paced update.
const afterLiveUpdate = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 150)));
const tableSymbols = (page) =>
  page.$$eval('#alert-tbody tr.alert-row-1:not(.group-child)', (rows) => rows.map((r) => r.dataset.symbol));

const at = (iso, ms) => new Date(Date.parse(iso) + ms).toISOString();

test('the time cell tells the feed delay; the header shows the median, amber above 2 s', async () => {
  const { page, close } = await open({ responses: { get_settings: { result: realisticSettings() } } });
  assert.equal(await page.$eval('#feed-delay', (el) => el.hidden), true, 'hidden until an alert is received live');
  const t = '2026-12-15T14:30:00.000Z';
  await emit(page, 'new-alert', makeAlert({ symbol: 'FAST', timestamp: t, received_at: at(t, 400) }));
  await nextFrames(page);
  assert.equal(await page.$eval('#feed-delay', (el) => el.textContent), 'feed delay 0.4 s');
  assert.equal(await page.$eval('#feed-delay', (el) => el.className), 'feed-delay delay-ok');
  const tip = await page.$eval('#alert-tbody tr[data-symbol="FAST"] td.time', (el) => el.title);
  assert.match(tip, /^Feed delay 0\.4 s \(received \d\d:\d\d:00\.400\)$/);

  for (const [sym, ms] of [['S1', 3000], ['S2', 3000]]) {
    await emit(page, 'new-alert', makeAlert({ symbol: sym, timestamp: t, received_at: at(t, ms) }));
  }
  await nextFrames(page);
  assert.equal(await page.$eval('#feed-delay', (el) => el.textContent), 'feed delay 3.0 s');
  assert.equal(await page.$eval('#feed-delay', (el) => el.className), 'feed-delay delay-amber');

  // A row without a receive time (cache, history) says so rather than guessing.
  await emit(page, 'new-alert', makeAlert({ symbol: 'OLD', timestamp: t }));
  await afterLiveUpdate(page);
  assert.equal(await page.$eval('#alert-tbody tr[data-symbol="OLD"] td.time', (el) => el.title),
    'Feed delay unknown (not received live)');
  await close();
});

test('the core\'s recovery event: missed alerts go in once, by time, with the notice', async () => {
  const t0 = Date.now();
  const iso = (s) => new Date(t0 + s * 1000).toISOString();
  const live = makeAlert({ symbol: 'BEFORE', timestamp: iso(-10), alert_type_code: 'H', seq: 1 });
  const { page, close } = await open({
    responses: {
      get_settings: { result: realisticSettings({ max_alerts: 1000 }) },
      get_connection_status: { result: { connected: true, protocol: 'WebSocket' } },
      get_alerts: { result: [live] },
    },
  });
  await emit(page, 'connection-status', { connected: false });
  await emit(page, 'connection-status', { connected: true, protocol: 'WebSocket' });
  await emit(page, 'new-alert', makeAlert({ symbol: 'AFTER', timestamp: iso(3), alert_type_code: 'H', seq: 2 }));
  // The page fetches nothing itself: the core tells what it recovered.
  assert.equal((await callsOf(page, 'fetch_recent_alerts')).length, 0);
  const from = '2026-12-15T14:31:05.000Z';
  const to = '2026-12-15T14:31:40.000Z';
  await emit(page, 'alerts-recovered', {
    from, to, fetched: 5, error: null,
    rows: [
      makeAlert({ symbol: 'GAP2', timestamp: iso(2), alert_type_code: 'H', seq: 3 }),
      makeAlert({ symbol: 'GAP1', timestamp: iso(1), alert_type_code: 'H', seq: 4 }),
      // already listed: the same instant written with another offset
      { ...live, timestamp: live.timestamp.replace('Z', '+00:00'), seq: 5 },
    ],
  });
  await afterLiveUpdate(page);
  // The page's clock is New York's (UTC-5 in December).
  assert.equal(await page.$eval('#gap-notice', (el) => el.textContent),
    'Feed interrupted 09:31:05-09:31:40 \u00b7 2 alerts recovered');
  assert.deepEqual(await tableSymbols(page), ['AFTER', 'GAP2', 'GAP1', 'BEFORE']);
  assert.equal(await page.$eval('#stat-total-count', (el) => el.textContent), '4');

  // A click puts it away; an interruption with nothing missed says so; one whose history
  // could not be fetched says that.
  await page.click('#gap-notice');
  assert.equal(await page.$eval('#gap-notice', (el) => el.hidden), true);
  await emit(page, 'alerts-recovered', { from, to, fetched: 3, rows: [], error: null });
  await nextFrames(page);
  assert.match(await page.$eval('#gap-notice', (el) => el.textContent), /\u00b7 none missed$/);
  await emit(page, 'alerts-recovered', { from, to, fetched: 0, rows: [], error: 'HTTP 503' });
  await nextFrames(page);
  assert.match(await page.$eval('#gap-notice', (el) => el.textContent), /\u00b7 missed alerts could not be fetched$/);
  assert.deepEqual(await tableSymbols(page), ['AFTER', 'GAP2', 'GAP1', 'BEFORE']);

  // While paused, recovered alerts wait in the buffer with the live ones.
  await page.click('#pause-btn');
  await emit(page, 'alerts-recovered', {
    from, to, fetched: 1, error: null, rows: [makeAlert({ symbol: 'GAP3', timestamp: iso(2.5), seq: 6 })],
  });
  assert.equal(await page.$eval('#pause-btn', (el) => el.textContent), 'Resume (1)');
  await close();
});

test('the feed delay goes with the connection', async () => {
  const { page, close } = await open({
    responses: { get_connection_status: { result: { connected: true, protocol: 'QUIC' } } },
  });
  const t = '2026-12-15T14:30:00.000Z';
  await emit(page, 'new-alert', makeAlert({ symbol: 'FAST', timestamp: t, received_at: at(t, 400) }));
  await nextFrames(page);
  assert.equal(await page.$eval('#feed-delay', (el) => el.hidden), false);
  await emit(page, 'connection-status', { connected: false });
  await nextFrames(page);
  assert.equal(await page.$eval('#feed-delay', (el) => el.hidden), true, 'no delay beside Disconnected');
  assert.equal(await page.$eval('#connection-status', (el) => el.textContent), 'Disconnected');
  await close();
});

test('tier-A alerts that pass the filters ask for a notification only while the option is on', async () => {
  const { page, close } = await open({ responses: { get_settings: { result: realisticSettings() } } });
  await emit(page, 'new-alert', makeAlert({ symbol: 'OFF', tier: 'A', tier_display: 'A' }));
  await nextFrames(page);
  assert.deepEqual(await callsOf(page, 'show_notification'), [], 'off by default');

  await page.evaluate(() => import('/state.js').then(({ state }) => {
    state.currentSettings = { ...state.currentSettings, desktop_notifications: true };
  }));
  await setAnswer(page, 'show_notification', { result: null });
  await emit(page, 'new-alert', makeAlert({ symbol: 'BEE', tier: 'B', tier_display: 'B' }));
  await emit(page, 'new-alert', makeAlert({ symbol: 'TOP', tier: 'A', tier_display: 'A', price: 2.5, move_percent: 10 }));
  await emit(page, 'new-alert', makeAlert({ symbol: 'TOP', tier: 'A', tier_display: 'A' }));
  await nextFrames(page);
  const calls = await callsOf(page, 'show_notification');
  assert.equal(calls.length, 1, JSON.stringify(calls));
  assert.deepEqual(calls[0].args, {
    title: 'TOP HOD Break', body: '$2.50 (+10.0%) \u00b7 Tier A', symbol: 'TOP', tag: 'alert-TOP',
  });

  // A click on it opens the symbol's dossier.
  await emit(page, 'notification-clicked', { symbol: 'TOP' });
  await page.waitForFunction(() => document.getElementById('dossier-symbol-title').textContent === 'TOP');
  await close();
});

test('notifications follow tier, type and mute rules, not the sidebar\'s selection', async () => {
  const settings = realisticSettings({ desktop_notifications: true });
  const { page, close } = await open({
    responses: {
      get_settings: { result: settings }, show_notification: { result: null },
      get_alerts: { result: [makeAlert({ symbol: 'PICK' }), makeAlert({ symbol: 'MUTE' })] },
    },
  });
  await page.click('.symbol-item[data-symbol="PICK"]'); // the table shows PICK alone
  await page.evaluate(async () => (await import('/symbols.js')).muteSymbol('MUTE'));
  await emit(page, 'new-alert', makeAlert({ symbol: 'OTHER', tier: 'A', tier_display: 'A' }));
  await page.waitForTimeout(1100); // past the overall limit
  await emit(page, 'new-alert', makeAlert({ symbol: 'MUTE', tier: 'A', tier_display: 'A' }));
  await nextFrames(page);
  const calls = await callsOf(page, 'show_notification');
  assert.deepEqual(calls.map((c) => c.args.symbol), ['OTHER']);
  await close();
});

test('Ctrl+E and the button save the shown alerts, filtered and sorted, as CSV', async () => {
  const { page, close } = await open({ responses: { get_settings: { result: realisticSettings() } } });
  await setAnswer(page, 'save_export', { result: '/tmp/alerts.csv' });
  await emit(page, 'new-alert', makeAlert({ symbol: 'CHEAP', price: 1, timestamp: '2026-12-15T14:30:00Z' }));
  await emit(page, 'new-alert', makeAlert({ symbol: 'DEAR', price: 9, timestamp: '2026-12-15T14:29:00Z', details: '=1+1' }));
  await emit(page, 'new-alert', makeAlert({ symbol: 'HIDDEN', price: 5, tier: 'C', tier_display: 'C' }));
  await page.evaluate(() => Promise.all([import('/state.js'), import('/tablecontrols.js')]).then(([{ state }, table]) => {
    state.filters.tier_c = false;
    table.setSort('price');
  }));
  await page.locator('body').click({ position: { x: 5, y: 5 } }).catch(() => {});
  await page.keyboard.press('Control+e');
  await page.waitForFunction(() => window.__bridge.callsOf('save_export').length === 1);
  const [call] = await callsOf(page, 'save_export');
  assert.match(call.args.fileName, /^alerts-\d{8}-\d{6}\.csv$/);
  const lines = call.args.text.split('\r\n');
  assert.equal(lines.length, 4, call.args.text);
  assert.match(lines[0], /^Time,Type,Symbol,Price,/);
  assert.match(lines[1], /^\d\d:\d\d:\d\d,HOD Break,DEAR,9,/);
  assert.ok(lines[1].includes(",'=1+1,"), lines[1]);
  assert.match(lines[2], /,CHEAP,1,/);
  await page.click('#export-btn');
  await page.waitForFunction(() => window.__bridge.callsOf('save_export').length === 2);
  await close();
});

test('a replay shows REPLAY with its progress in place of the connection badge and fetches no history', async () => {
  const status = { file: 'session-x.jsonl.gz', speed: 20, position_ms: 0, total_ms: 80000, messages: 5, done: false, error: null };
  const { page, close } = await open({
    responses: { get_settings: { result: realisticSettings() }, get_replay_status: { result: status } },
  });
  const badge = () => page.$eval('#connection-status', (el) => ({
    cls: el.className,
    label: el.querySelector('.replay-label')?.textContent,
    value: el.querySelector('#replay-progress')?.getAttribute('aria-valuenow'),
    time: el.querySelector('.replay-time')?.textContent,
  }));
  assert.deepEqual(await badge(), { cls: 'status replay', label: 'REPLAY', value: '0', time: '0:00 / 1:20 \u00b7 20\u00d7' });
  assert.deepEqual(await callsOf(page, 'fetch_recent_alerts'), []);
  assert.deepEqual(await callsOf(page, 'fetch_recent_news'), []);
  assert.equal(await page.$eval('#reconnect-btn', (el) => el.hidden), true);

  // The connection events of a live run would not move it; the replay's own do.
  await emit(page, 'connection-status', { connected: false });
  await emit(page, 'news-connection-status', false);
  await emit(page, 'replay-progress', { ...status, position_ms: 20000 });
  assert.deepEqual(await badge(), { cls: 'status replay', label: 'REPLAY', value: '25', time: '0:20 / 1:20 \u00b7 20\u00d7' });
  assert.equal(await page.$eval('#news-connection-status', (el) => el.textContent), 'Replay');
  await emit(page, 'replay-progress', { ...status, position_ms: 80000, done: true });
  assert.deepEqual(await badge(), { cls: 'status replay replay-done', label: 'REPLAY DONE', value: '100', time: '1:20 / 1:20 \u00b7 20\u00d7' });
  await close();
});

test('a live run keeps its connection badge and fetches the news history', async () => {
  const { page, close } = await open({ responses: { get_settings: { result: realisticSettings() }, get_replay_status: { result: null } } });
  await emit(page, 'connection-status', { connected: true, protocol: 'WebSocket' });
  assert.equal(await page.$eval('#connection-status', (el) => el.className), 'status connected');
  assert.equal(await page.$('#replay-progress'), null);
  assert.equal((await callsOf(page, 'fetch_recent_news')).length, 1);
  await close();
});

// Why a feed is down is in the window (badge tooltip and stats bar), not only in the log;
// it goes when the feed is back.
test('a feed that goes down says why on its badge and in the stats bar, until it is back', async () => {
  const { page, close } = await open({ responses: { get_connection_status: { result: { connected: true, protocol: 'WebSocket' } } } });
  const seen = () => page.evaluate(() => ({
    alerts: document.getElementById('connection-status').title,
    news: document.getElementById('news-connection-status').title,
    bar: document.getElementById('feed-down-notice').hidden ? null : document.getElementById('feed-down-notice').textContent,
  }));
  await emit(page, 'feed-down', { feed: 'alerts', reason: 'Failed to connect to alerts.example:443: Connection refused' });
  await emit(page, 'connection-status', { connected: false });
  await emit(page, 'feed-down', { feed: 'news', reason: 'WebSocket handshake failed: HTTP 401 Unauthorized' });
  await emit(page, 'news-connection-status', false);
  assert.deepEqual(await seen(), {
    alerts: 'Disconnected: Failed to connect to alerts.example:443: Connection refused',
    news: 'Disconnected: WebSocket handshake failed: HTTP 401 Unauthorized',
    bar: 'Alert feed down: Failed to connect to alerts.example:443: Connection refused \u00b7 News feed down: WebSocket handshake failed: HTTP 401 Unauthorized',
  });
  // A later failure replaces the reason; a feed that is back drops it.
  await emit(page, 'feed-down', { feed: 'alerts', reason: 'Timed out connecting to WebSocket after 10 s' });
  await emit(page, 'news-connection-status', true);
  assert.deepEqual(await seen(), {
    alerts: 'Disconnected: Timed out connecting to WebSocket after 10 s',
    news: '',
    bar: 'Alert feed down: Timed out connecting to WebSocket after 10 s',
  });
  await emit(page, 'connection-status', { connected: true, protocol: 'WebSocket' });
  assert.deepEqual(await seen(), { alerts: '', news: '', bar: null });
  await close();
});
