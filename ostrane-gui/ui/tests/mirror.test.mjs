// The page as a mirror of the core's list: what the model reports each frame, the re-read
// rules, the marker of new rows and the reader's place through every change. The real
// page, with the stub bridge in place of the core.

import { after, before, describe, test } from 'node:test';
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

// Alerts as the core numbers them: seq n, newest first in a list.
const numbered = (n, over = {}) =>
  makeAlert({ seq: n, symbol: `R${String(n).padStart(3, '0')}`, timestamp: new Date(Date.UTC(2024, 1, 2, 9) + n * 1000).toISOString(), ...over });

async function open(opts = {}) {
  const responses = { get_settings: { result: realisticSettings() }, ...(opts.responses || {}) };
  const ctx = await openPage(h, { ...opts, responses });
  ctx.close = async () => {
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

describe('change report', () => {
  // Each case runs steps on the model within one task (no frame between them), then takes
  // the report. Steps: ['live', seq...], ['pause'], ['resume'], ['reread', seq...] (the
  // core's answer, the records made anew), ['max', n].
  const CASES = [
    { name: 'live rows are inserted',
      steps: [['live', 1, 2, 3]], want: { inserted: [1, 2, 3], removed: [], updated: [], total: true, paused: false } },
    { name: 'the maximum trims the oldest',
      steps: [['max', 2], ['live', 1, 2, 3]], want: { inserted: [2, 3], removed: [], updated: [], total: true, paused: false } },
    { name: 'held by pause: counted, not shown',
      steps: [['pause'], ['live', 1, 2]], want: { inserted: [], removed: [], updated: [], total: false, paused: true } },
    { name: 'resume shows the buffer',
      steps: [['pause'], ['live', 1, 2], ['take'], ['resume']], want: { inserted: [1, 2], removed: [], updated: [], total: true, paused: true } },
    { name: 'a re-read reports what it brought and what it no longer lists',
      steps: [['live', 1, 2, 3], ['take'], ['reread', 3, 1, 4]], want: { inserted: [4], removed: [2], updated: [], total: true, paused: false } },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const ctx = await open();
      const report = await ctx.page.evaluate(async ({ steps, alerts }) => {
        const m = await import('/model.js');
        const { state } = await import('/state.js');
        const rec = (n) => JSON.parse(JSON.stringify(alerts[n]));
        m.takeChange();
        for (const [op, ...args] of steps) {
          if (op === 'live') for (const n of args) m.addLive(rec(n));
          else if (op === 'pause') m.setPaused(true);
          else if (op === 'resume') m.setPaused(false);
          else if (op === 'reread') m.replaceAll(args.map(rec));
          else if (op === 'max') state.currentSettings = { ...state.currentSettings, max_alerts: args[0] };
          else if (op === 'take') m.takeChange();
        }
        const r = m.takeChange();
        const sorted = (l) => [...l].sort((x, y) => x - y);
        return { inserted: sorted(r.inserted), removed: sorted(r.removed), updated: sorted(r.updated), total: r.total, paused: r.paused, symbols: r.symbols };
      }, { steps: c.steps, alerts: Object.fromEntries([1, 2, 3, 4].map((n) => [n, numbered(n)])) });
      const { symbols, ...rest } = report;
      assert.deepEqual(rest, c.want);
      if (c.want.total) assert.ok(symbols.length > 0, 'the symbols whose counts changed');
      await ctx.close();
    });
  }
});

// ---- the table's view of the list ----

const N = 60;
const ROW_PX = 66; // one alert block without VWAP or headline

// Rows R001..R060 as the core lists them (newest first), with `over(n)` for some of them.
function coreList(over = () => ({})) {
  const list = [];
  for (let n = N; n >= 1; n -= 1) list.push(numbered(n, over(n)));
  return list;
}

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const frames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// Scrolls so that the block of alert `seq` starts right under the sticky head.
async function scrollToRow(page, seq) {
  await page.evaluate(async ([s, px]) => {
    const { visibleAlerts } = await import('/model.js');
    const i = visibleAlerts().findIndex((a) => a.seq === s);
    document.getElementById('table-container').scrollTop = i * px;
  }, [seq, ROW_PX]);
  await frames(page);
  await frames(page);
}

// The first block wholly below the head: its symbol and its offset from the head, in px.
function readerRow(page) {
  return page.evaluate(() => {
    const container = document.getElementById('table-container');
    const head = container.querySelector('thead').getBoundingClientRect().bottom;
    for (const r of document.querySelectorAll('#alert-tbody tr.alert-row-1:not(.group-child)')) {
      const top = r.getBoundingClientRect().top;
      if (top >= head - 0.5) return { symbol: r.dataset.symbol, offset: Math.round(top - head) };
    }
    return null;
  });
}

const markerText = (page) => page.$eval('#new-alerts-marker', (m) => (m.hidden ? null : m.textContent));
const pauseText = (page) => page.$eval('#pause-btn', (b) => b.textContent);
const listed = (page) => page.evaluate(async () => (await import('/model.js')).visibleAlerts().map((a) => a.seq));

// The core's answer to get_alerts is held until `release`; meanwhile events may come.
async function heldReread(page, answer) {
  await page.evaluate((a) => {
    window.__bridgeConfig.responses.get_alerts = { result: a, held: true };
    window.__bridge.emit('alerts-reset', null);
  }, answer);
  await page.waitForFunction((n) => window.__bridge.callsOf('get_alerts').length === n, 2);
  return async () => {
    await page.evaluate(() => window.__bridge.release('get_alerts'));
    await frames(page);
  };
}

describe('re-read', () => {
  test('history rows the core merged, with no live alert of theirs, stay through a re-read', async () => {
    const ctx = await open({ responses: { get_alerts: { result: [numbered(2), numbered(1)] } } });
    // Numbered by the core after the live rows, older in time.
    const history = [numbered(3, { timestamp: numbered(0).timestamp }), numbered(4, { timestamp: numbered(-1).timestamp })];
    await emit(ctx.page, 'alerts-history', { rows: history });
    await frames(ctx.page);
    assert.deepEqual(await listed(ctx.page), [2, 1, 3, 4]);
    const release = await heldReread(ctx.page, [numbered(2), numbered(1)].concat(history));
    await release();
    assert.deepEqual(await listed(ctx.page), [2, 1, 3, 4]);
    assert.equal(await ctx.page.$eval('#stat-total-count', (e) => e.textContent), '4');
    await ctx.close();
  });

  test('a recovered row newer than the answer stays, and nothing is listed twice', async () => {
    const ctx = await open({ responses: { get_alerts: { result: [numbered(2), numbered(1)] } } });
    const release = await heldReread(ctx.page, [numbered(4), numbered(2), numbered(1)]);
    // The core numbered the recovered row after it wrote the answer.
    await emit(ctx.page, 'alerts-recovered', { rows: [numbered(5, { timestamp: numbered(3).timestamp })], from: null, to: null });
    await release();
    assert.deepEqual(await listed(ctx.page), [4, 5, 2, 1]);
    assert.equal(await ctx.page.$eval('#stat-total-count', (e) => e.textContent), '4');
    await ctx.close();
  });

  test('during Pause the table holds still and what it lacks is counted in the buffer', async () => {
    const ctx = await open({ responses: { get_alerts: { result: [numbered(2), numbered(1)] } } });
    await ctx.page.click('#pause-btn');
    await emit(ctx.page, 'new-alert', numbered(4));
    assert.equal(await pauseText(ctx.page), 'Resume (1)');
    // Alert 3 never reached the page before the reset.
    const release = await heldReread(ctx.page, [numbered(4), numbered(3), numbered(2), numbered(1)]);
    await release();
    assert.deepEqual(await listed(ctx.page), [2, 1]);
    assert.equal(await pauseText(ctx.page), 'Resume (2)');
    await ctx.page.click('#pause-btn');
    await frames(ctx.page);
    assert.deepEqual(await listed(ctx.page), [4, 3, 2, 1]);
    await ctx.close();
  });
});

describe('marker of new rows', () => {
  // Each case starts scrolled to R030 and brings three rows in above it, with `then` run in
  // the same task (before any frame).
  const CASES = [
    { name: 'with a rebuild in the same frame', grouped: false,
      then: (page) => emit(page, 'alerts-recovered', { rows: [numbered(90, { timestamp: numbered(0).timestamp })], from: null, to: null }) },
    { name: 'in grouped mode', grouped: true, then: null },
    { name: 'through a re-read', grouped: false, reread: true },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const ctx = await open({ responses: { get_alerts: { result: coreList() } } });
      if (c.grouped) await ctx.page.evaluate(async () => (await import('/filterbar.js')).setGrouping(true));
      await scrollToRow(ctx.page, 30);
      const before = await readerRow(ctx.page);
      assert.equal(before.symbol, 'R030');
      const fresh = [61, 62, 63].map((n) => numbered(n));
      if (c.reread) {
        const release = await heldReread(ctx.page, fresh.slice().reverse().concat(coreList()));
        await release();
      } else {
        await ctx.page.evaluate((list) => list.forEach((a) => window.__bridge.emit('new-alert', a)), fresh);
        if (c.then) await c.then(ctx.page);
      }
      await frames(ctx.page);
      assert.equal(await markerText(ctx.page), '\u25b2 3 new');
      assert.deepEqual(await readerRow(ctx.page), before);
      await ctx.close();
    });
  }
});

describe("reader's place", () => {
  // Alert 30 is the first row wholly in view, 31 the one under the head above it; the
  // change takes both away with rows above them, or folds the rows above, or makes every
  // record anew. The nearest row left takes the reader's place, the one below first.
  const CASES = [
    { name: 'the row filtered out', over: (n) => ({ alert_type: n % 2 || n === 30 ? 'volume_acceleration' : 'hod_break' }),
      change: (page) => page.evaluate(() => document.getElementById('filter-vol').click()), want: 'R028' },
    { name: 'the row muted', over: (n) => (n === 30 || n === 31 || (n >= 40 && n <= 45) ? { symbol: 'MUTE' } : {}),
      from: 'MUTE', change: (page) => page.evaluate(async () => (await import('/symbols.js')).muteSymbol('MUTE')), want: 'R029' },
    { name: 'grouping on', over: (n) => (n > 31 ? { symbol: 'DUP' } : {}),
      change: (page) => page.evaluate(async () => (await import('/filterbar.js')).setGrouping(true)), want: 'R030' },
    { name: 'a re-read that brings rows above', over: () => ({}),
      change: async (page) => (await heldReread(page, [numbered(62), numbered(61)].concat(coreList())))(), want: 'R030' },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const ctx = await open({ responses: { get_alerts: { result: coreList(c.over) } } });
      await scrollToRow(ctx.page, 30);
      const before = await readerRow(ctx.page);
      assert.equal(before.symbol, c.from || 'R030');
      await c.change(ctx.page);
      await frames(ctx.page);
      assert.deepEqual(await readerRow(ctx.page), { symbol: c.want, offset: before.offset });
      await ctx.close();
    });
  }
});

test('a news context marks the alerts held by Pause too', async () => {
  const ctx = await open({ responses: { get_alerts: { result: [numbered(1, { symbol: 'CTX' })] } } });
  await ctx.page.click('#pause-btn');
  await emit(ctx.page, 'new-alert', numbered(2, { symbol: 'CTX' }));
  await emit(ctx.page, 'news-context', {
    symbol: 'CTX', has_breaking_news: true, timestamp: numbered(3).timestamp, keywords: ['FDA'],
    articles: [{ article_id: 'n1', headline: 'Trial met its goal', article_time: numbered(3).timestamp, provider: 'BZ' }],
  });
  await ctx.page.click('#pause-btn');
  await frames(ctx.page);
  const marks = await ctx.page.evaluate(async () =>
    (await import('/model.js')).visibleAlerts().map((a) => [a.seq, a.news_headline ?? null]));
  assert.deepEqual(marks, [[2, 'Trial met its goal'], [1, 'Trial met its goal']]);
  assert.equal(await ctx.page.$$eval('#alert-tbody td.symbol.has-breaking-news', (e) => e.length), 2);
  await ctx.close();
});
