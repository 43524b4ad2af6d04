// Modal sheets and dialogs, the focus after a control hides itself, and the controls at
// start-up, in headless Chromium against the stub bridge.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { nextFrames, openPage, startHarness } from './harness.mjs';
import { makeAlert } from './fixtures.mjs';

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
  if (opts.waitForInit !== false) {
    await ctx.page.click('#startup-tip .tip-close');
    await ctx.page.waitForSelector('#startup-tip', { state: 'hidden' });
  }
  return ctx;
}

function many(n) {
  const t0 = Date.now();
  return Array.from({ length: n }, (_, i) =>
    makeAlert({ symbol: 'S' + i, seq: n - i, timestamp: new Date(t0 - (i + 1) * 1000).toISOString() }));
}

async function press(page, ...keys) {
  for (const k of keys) await page.keyboard.press(k);
  await nextFrames(page);
}

const activeId = (page) => page.evaluate(() => document.activeElement.id);
const openState = (page) => page.evaluate(async () => [
  (await import('/shortcutsheet.js')).isShortcutSheetOpen(), (await import('/settings.js')).isSettingsOpen(),
  (await import('/newsmodal.js')).isNewsModalOpen(),
]);

describe('modal', () => {
  const MODALS = [
    ['the shortcut sheet', (page) => press(page, '?'), [true, false, false]],
    ['the settings', async (page) => { await page.click('#settings-btn'); await page.waitForSelector('#settings-modal:not(.hidden)'); }, [false, true, false]],
    ['the article reader', (page) => page.evaluate(async () => (await import('/newsmodal.js')).openNewsModal({ article_id: 'x', headline: 'H', symbols: [] })), [false, false, true]],
  ];
  test('while a sheet or dialog is open only its own keys act', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: many(5) } } });
    for (const [name, openIt, opened] of MODALS) {
      await page.focus('#table-container');
      await openIt(page);
      assert.deepEqual(await openState(page), opened, name);
      await press(page, 'g', 'G', '/');
      assert.deepEqual(await openState(page), opened, `${name}: still open`);
      await press(page, 'Escape');
      assert.deepEqual(await openState(page), [false, false, false], `${name}: Escape closed it`);
      // Space too: it may press the focused button of the sheet, never Pause behind it.
      await openIt(page);
      await press(page, ' ');
      const st = await page.evaluate(async () => {
        const { state } = await import('/state.js');
        return { paused: state.isPaused, grouped: state.groupingEnabled };
      });
      assert.deepEqual(st, { paused: false, grouped: false }, `${name}: nothing behind it acted`);
      if ((await openState(page)).some(Boolean)) await press(page, 'Escape');
      assert.deepEqual(await openState(page), [false, false, false], `${name}: Escape closed it`);
    }
    await close();
  });
});

describe('a control that hides itself', () => {
  const CONTROLS = [
    ['the new-rows marker', async (page) => {
      await page.evaluate(() => { document.getElementById('table-container').scrollTop = 2000; });
      await nextFrames(page);
      await page.evaluate((list) => list.forEach((a) => window.__bridge.emit('new-alert', a)),
        [makeAlert({ symbol: 'NEW1', seq: 101 }), makeAlert({ symbol: 'NEW2', seq: 102 })]);
      await nextFrames(page);
      return '#new-alerts-marker';
    }],
    ['Unmute', async (page) => {
      await page.evaluate(async () => (await import('/symbols.js')).muteSymbol('S3'));
      await nextFrames(page);
      return '#unmute-all-btn';
    }],
    ["the float banner's dismiss", async (page) => {
      await page.evaluate(async () => (await import('/filterbar.js')).chooseFloatFilter(10_000_000));
      await nextFrames(page);
      return '#filter-banner-dismiss';
    }],
  ];
  for (const [name, arrange] of CONTROLS) {
    test(`${name} gives the focus back to the table`, async () => {
      const { page, close } = await open({ responses: { get_alerts: { result: many(60) } } });
      const sel = await arrange(page);
      await page.focus(sel);
      await press(page, 'Enter');
      assert.equal(await page.$eval(sel, (el) => el.closest('[hidden]') !== null), true, 'hidden');
      assert.equal(await activeId(page), 'table-container');
      await close();
    });
  }
});

test('the controls work before the start-up history answers', async () => {
  const { page, close } = await open({
    waitForInit: false,
    responses: { fetch_recent_alerts: { result: [], held: true }, fetch_recent_news: { result: [], held: true } },
  });
  await page.waitForFunction(() => window.__bridge.calls.some((c) => c.name.startsWith('fetch_recent_')));
  await page.click('#pause-btn');
  assert.equal(await page.$eval('#pause-btn', (b) => b.textContent), 'Resume (0)');
  await page.focus('#table-container');
  await press(page, '?');
  assert.deepEqual(await openState(page), [true, false, false]);
  await close();
});
