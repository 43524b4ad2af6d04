// Spoken tier-A alerts: what is said (in Node), and on the real page in headless Chromium
// with the stub bridge which alerts are handed to the core to say, and what the settings
// dialog shows and saves.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spokenText } from '../speechtext.js';
import { NotificationFolder } from '../notifyrules.js';
import { openPage, startHarness } from './harness.mjs';
import { makeAlert, realisticSettings } from './fixtures.mjs';

test('the spoken text: symbol spelled, type, price, move, then what was folded', () => {
  const cases = [
    [{ symbol: 'ABCD', alert_type: 'hod_break', price: 3.1, move_percent: 8.84 }, 0, 'A B C D, HOD break, 3.10, up 8.8 percent'],
    [{ symbol: 'ABCD', alert_type: 'hod_break', price: 3.1, move_percent: 8.84 }, 4, 'A B C D, HOD break, 3.10, up 8.8 percent, and 4 more'],
    [{ symbol: 'XY', alert_type: 'lod_break', price: 12, move_percent: -2.25 }, 1, 'X Y, LOD break, 12.00, down 2.3 percent, and 1 more'],
    [{ symbol: 'BRK.B', alert_type: 'volume_acceleration', price: 0.5, move_percent: 0.04 }, 0, 'B R K B, volume acceleration, 0.50, unchanged'],
    [{ symbol: 'Q1', alert_type: 'lod_bounce', price: null, move_percent: null }, 0, 'Q 1, LOD bounce'],
    [{ symbol: 'NEW', alert_type: 'gap_fill', price: 1.234, move_percent: 100 }, 0, 'N E W, gap fill, 1.23, up 100.0 percent'],
  ];
  for (const [alert, folded, said] of cases) assert.equal(spokenText(alert, folded), said, JSON.stringify(alert));
});

test('utterances fold like notifications: one per symbol per 30 s, its next says how many more', () => {
  const f = new NotificationFolder(spokenText);
  const a = (symbol) => ({ symbol, alert_type: 'hod_break', price: 1, move_percent: 1 });
  assert.equal(f.offer(a('AB'), 0).notice, 'A B, HOD break, 1.00, up 1.0 percent');
  for (let i = 1; i <= 4; i += 1) assert.equal(f.offer(a('AB'), i * 1000).notice, null);
  // Another symbol's utterance does not count them; the symbol's own next one does.
  assert.equal(f.offer(a('CD'), 10_000).notice, 'C D, HOD break, 1.00, up 1.0 percent');
  assert.equal(f.offer(a('AB'), 30_500).notice, 'A B, HOD break, 1.00, up 1.0 percent, and 4 more');
});

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const said = async (page) => (await page.evaluate(() => window.__bridge.callsOf('speak_alert'))).map((c) => c.args.text);
const alertOf = (symbol, over = {}) => makeAlert({ symbol, tier: 'A', tier_display: 'A', price: 3.1, move_percent: 8.8, ...over });

test('tier-A alerts that pass the filters and are not quiet go to the core to be said', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    pausedClock: true,
    responses: {
      get_settings: {
        result: realisticSettings({ speak_alerts: true, show_lod_break: false, quiet_until: { HUSH: '2024-02-02T09:00:00Z' } }),
      },
      speak_alert: { result: null },
    },
  });
  await emit(page, 'new-alert', alertOf('ABCD'));
  await emit(page, 'new-alert', alertOf('BEE', { tier: 'B', tier_display: 'B' }));
  await emit(page, 'new-alert', alertOf('LOD', { alert_type: 'lod_break' })); // its type is filtered out
  await emit(page, 'new-alert', alertOf('HUSH')); // quiet
  await page.clock.runFor(1000);
  await emit(page, 'new-alert', alertOf('NEXT'));
  assert.deepEqual(await said(page), ['A B C D, HOD break, 3.10, up 8.8 percent', 'N E X T, HOD break, 3.10, up 8.8 percent']);

  // Off: nothing is said.
  await page.evaluate(() => import('/state.js').then(({ state }) => {
    state.currentSettings = { ...state.currentSettings, speak_alerts: false };
  }));
  await page.clock.runFor(60_000);
  await emit(page, 'new-alert', alertOf('OFF'));
  await page.clock.runFor(2000);
  assert.equal((await said(page)).length, 2);
  assert.deepEqual(errors, [], 'uncaught page errors');
  await closeContext();
});

test('the settings dialog says when the speech service is missing, and saves the option', async () => {
  for (const [status, note] of [
    [{ available: false, error: 'Can\'t find speech-dispatcher' }, 'Speech service not available: Can\'t find speech-dispatcher'],
    [{ available: true, error: null }, null],
  ]) {
    const { page, errors, closeContext } = await openPage(h, {
      responses: { get_settings: { result: realisticSettings() }, get_speech_status: { result: status } },
    });
    await page.click('#settings-btn');
    await page.waitForFunction(() => window.__bridge.callsOf('get_speech_status').length === 1);
    await page.waitForFunction(() => window.__bridge.callsOf('get_settings').length === 2);
    if (note) await page.waitForSelector('#speech-status:not([hidden])');
    assert.equal(await page.$eval('#speech-status', (e) => (e.hidden ? null : e.textContent)), note);
    assert.equal(await page.$eval('#speak-alerts', (e) => e.checked), false, 'off by default');
    await page.check('#speak-alerts');
    await page.click('#settings-form button[type="submit"]');
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 1);
    const [call] = await page.evaluate(() => window.__bridge.callsOf('update_settings'));
    assert.equal(call.args.settings.speak_alerts, true);
    assert.deepEqual(errors, [], 'uncaught page errors');
    await closeContext();
  }
});
