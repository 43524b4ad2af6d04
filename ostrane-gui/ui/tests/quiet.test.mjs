// Quiet symbols on the real page in headless Chromium, with the stub bridge: the context
// menu starts a quiet time, the sidebar marks it and ends it on a click, notifications
// hold back for it, it runs out on time, and every change goes to the settings record.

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
const marked = (page) => page.$$eval('#symbol-list .symbol-item', (items) =>
  items.filter((i) => i.querySelector('.quiet-mark')).map((i) => i.dataset.symbol));
const notified = async (page) => (await callsOf(page, 'show_notification')).map((c) => c.args.symbol);
const savedQuiet = async (page) => (await callsOf(page, 'update_settings')).map((c) => c.args.settings.quiet_until);
const tierA = (symbol) => makeAlert({ symbol, tier: 'A', tier_display: 'A' });

// The paused clock stands at 2024-02-02T08:00:01Z, 08:00:01.1 once the first frame ran.
test('quiet symbols: menu, sidebar mark, no notification, expiry, saved with the settings', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    pausedClock: true,
    responses: {
      get_alerts: { result: ['LOUD', 'NEXT', 'QUIET', 'OLD'].map(tierA) },
      get_settings: {
        result: realisticSettings({
          desktop_notifications: true,
          quiet_until: { QUIET: '2024-02-02T08:10:00Z', OLD: '2024-02-02T07:59:00Z' },
        }),
      },
      show_notification: { result: null },
    },
  });
  await page.clock.runFor(100);
  assert.deepEqual(await marked(page), ['QUIET'], 'a saved quiet time that has run out is no longer marked');
  assert.match(await page.$eval('.symbol-item[data-symbol="QUIET"] .quiet-mark', (m) => m.title), /^Quiet until \d\d:\d\d:00/);

  await emit(page, 'new-alert', tierA('QUIET'));
  await emit(page, 'new-alert', tierA('OLD'));
  assert.deepEqual(await notified(page), ['OLD'], 'the quiet symbol raises no notification');

  // The menu offers both lengths; 15 min from now goes to the settings record at once.
  await page.click('.symbol-item[data-symbol="NEXT"]', { button: 'right' });
  assert.equal(await page.$eval('#ctx-quiet-60', (e) => e.textContent), 'Quiet for 1 h');
  await page.click('#ctx-quiet-15');
  assert.equal(await page.$eval('#context-menu', (m) => m.hidden), true);
  await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 1);
  const [first] = await callsOf(page, 'update_settings');
  assert.deepEqual(first.args.settings.quiet_until, { NEXT: '2024-02-02T08:15:01.100Z', QUIET: '2024-02-02T08:10:00.000Z' });
  assert.equal(first.args.settings.desktop_notifications, true, 'the rest of the record is kept');
  await page.clock.runFor(1000);
  assert.deepEqual(await marked(page), ['NEXT', 'QUIET']);
  await emit(page, 'new-alert', tierA('NEXT'));
  await page.clock.runFor(1000);
  assert.deepEqual(await notified(page), ['OLD']);

  // A click on the mark ends the quiet time; it does not select the symbol.
  await page.click('.symbol-item[data-symbol="QUIET"] .quiet-mark');
  await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 2);
  assert.deepEqual((await savedQuiet(page))[1], { NEXT: '2024-02-02T08:15:01.100Z' });
  await page.clock.runFor(100);
  assert.deepEqual(await marked(page), ['NEXT']);
  assert.equal(await page.$eval('.symbol-item[data-symbol="QUIET"]', (i) => i.classList.contains('selected')), false);
  await emit(page, 'new-alert', tierA('QUIET'));
  assert.deepEqual(await notified(page), ['OLD', 'QUIET']);

  // The quiet time runs out on its own: the mark goes, notifications come back.
  await page.clock.runFor(15 * 60_000);
  assert.deepEqual(await marked(page), []);
  await emit(page, 'new-alert', tierA('NEXT'));
  assert.deepEqual(await notified(page), ['OLD', 'QUIET', 'NEXT']);
  assert.deepEqual(errors, [], 'uncaught page errors');
  await closeContext();
});
