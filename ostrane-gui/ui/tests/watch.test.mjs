// Watched symbols on the real page in headless Chromium, with the stub bridge: the context
// menu watches and unwatches, a star marks the symbol in the table and the sidebar, the
// sidebar can list the watched alone, every alert of a watched symbol is notified and
// spoken whatever its tier (a quiet time still wins), and the list goes to the settings.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHarness } from './harness.mjs';
import { makeAlert, realisticSettings } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const notified = async (page) => (await callsOf(page, 'show_notification')).map((c) => c.args.symbol);
const spoken = async (page) => (await callsOf(page, 'speak_alert')).length;
const starred = async (page) => ({
  table: [...new Set(await page.$$eval('#alert-tbody tr[data-symbol]', (rows) =>
    rows.filter((r) => r.querySelector('.watch-star')).map((r) => r.dataset.symbol)))].sort(),
  sidebar: await page.$$eval('#symbol-list .symbol-item', (items) =>
    items.filter((i) => i.querySelector('.watch-star')).map((i) => i.dataset.symbol)),
});
const listed = (page) => page.$$eval('#symbol-list .symbol-item', (items) => items.map((i) => i.dataset.symbol));
const tier = (symbol, t) => makeAlert({ symbol, tier: t, tier_display: t });

async function savedWatch(page, count) {
  await page.waitForFunction((n) => window.__bridge.callsOf('update_settings').length === n, count);
  const calls = await callsOf(page, 'update_settings');
  return calls[count - 1].args.settings;
}

test('watched symbols: menu, stars, watched-only list, told whatever the tier, quiet wins, saved', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    pausedClock: true,
    responses: {
      get_alerts: { result: [tier('WAT', 'C'), tier('OTHER', 'C'), tier('HUSH', 'B')] },
      get_settings: {
        result: realisticSettings({
          desktop_notifications: true, speak_alerts: true, watched_symbols: ['WAT', 'HUSH'],
          quiet_until: { HUSH: '2024-02-02T09:00:00Z' },
        }),
      },
      show_notification: { result: null },
      speak_alert: { result: null },
    },
  });
  await page.clock.runFor(100);
  assert.deepEqual(await starred(page), { table: ['HUSH', 'WAT'], sidebar: ['HUSH', 'WAT'] });

  // A watched tier-C alert is told; another symbol's is not; a quiet watched one is not.
  await emit(page, 'new-alert', tier('OTHER', 'C'));
  await emit(page, 'new-alert', tier('HUSH', 'C'));
  await emit(page, 'new-alert', tier('WAT', 'C'));
  await page.clock.runFor(100);
  assert.deepEqual(await notified(page), ['WAT']);
  assert.equal(await spoken(page), 1);

  // Watch from a row's menu: the star shows at once and the list is saved.
  await page.click('#alert-tbody tr[data-symbol="OTHER"]', { button: 'right' });
  assert.equal(await page.$eval('#ctx-watch', (e) => e.textContent), 'Watch Symbol');
  await page.click('#ctx-watch');
  assert.deepEqual((await savedWatch(page, 1)).watched_symbols, ['WAT', 'HUSH', 'OTHER']);
  await page.clock.runFor(100);
  assert.deepEqual(await starred(page), { table: ['HUSH', 'OTHER', 'WAT'], sidebar: ['HUSH', 'OTHER', 'WAT'] });
  await page.clock.runFor(2000);
  await emit(page, 'new-alert', tier('OTHER', 'B'));
  await page.clock.runFor(100);
  assert.deepEqual(await notified(page), ['WAT', 'OTHER']);

  // Unwatch from the sidebar's menu; the last one unwatched leaves the record.
  await page.click('.symbol-item[data-symbol="OTHER"]', { button: 'right' });
  assert.equal(await page.$eval('#ctx-watch', (e) => e.textContent), 'Unwatch Symbol');
  await page.click('#ctx-watch');
  assert.deepEqual((await savedWatch(page, 2)).watched_symbols, ['WAT', 'HUSH']);

  // The sidebar lists the watched alone while its star button is pressed.
  await page.click('#watched-only-btn');
  await page.clock.runFor(100);
  assert.deepEqual(await listed(page), ['HUSH', 'WAT']);
  assert.equal(await page.$eval('#watched-only-btn', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.click('#watched-only-btn');
  assert.deepEqual(await listed(page), ['HUSH', 'OTHER', 'WAT']);

  for (const [symbol, n] of [['WAT', 3], ['HUSH', 4]]) {
    await page.click(`.symbol-item[data-symbol="${symbol}"]`, { button: 'right' });
    await page.click('#ctx-watch');
    await savedWatch(page, n);
  }
  assert.equal('watched_symbols' in (await savedWatch(page, 4)), false);
  await page.clock.runFor(100);
  assert.deepEqual(await starred(page), { table: [], sidebar: [] });
  assert.deepEqual(errors, []);
  await closeContext();
});
