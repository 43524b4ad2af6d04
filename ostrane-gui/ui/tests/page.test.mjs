// The page's behaviour in headless Chromium: the real page files, a stub in place of the
// bridge (it records commands, answers from a table, and emits events on request).

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { nextFrames, openPage, startHarness } from './harness.mjs';
import { ALERT_TYPES, makeAlert, realisticSettings } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// ---- helpers ----

async function open(opts = {}) {
  return openPage_(opts);
}

async function openPage_(opts = {}) {
  const ctx = await openPage(h, opts);
  ctx.close = async () => {
    const violations = await ctx.page.evaluate(() => window.__cspViolations);
    assert.deepEqual(violations, [], 'content security policy violations');
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

// Live alerts that come close together are drawn at the table's next paced update.
const afterLiveUpdate = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => requestAnimationFrame(() => requestAnimationFrame(r)), 150)));
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const emitMany = (page, name, payloads) =>
  page.evaluate(([n, list]) => list.forEach((p) => window.__bridge.emit(n, p)), [name, payloads]);
const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const callNames = (page) => page.evaluate(() => window.__bridge.calls.map((c) => c.name));
const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => {
    window.__bridgeConfig.responses = window.__bridgeConfig.responses || {};
    window.__bridgeConfig.responses[n] = a;
  }, [name, answer]);

// Symbols of the table's rows in order, on screen or not (the body holds only those on
// screen): the model's rows, which the window shows.
const rowSymbols = (page) => page.evaluate(async () => (await import('/model.js')).visibleAlerts().map((a) => a.symbol));

// Symbols of the first rows of the table's blocks, top to bottom.
const tableSymbols = (page) =>
  page.$$eval('#alert-tbody tr.alert-row-1:not(.group-child)', (rows) => rows.map((r) => r.dataset.symbol));
const text = (page, sel) => page.$eval(sel, (el) => el.textContent);

function settingsWith(over = {}) {
  return { get_settings: { result: realisticSettings(over) } };
}

// ---- start-up ----

describe('start-up', () => {
  test('subscribes to all fifteen events before the first command, then loads state in order', async () => {
    const { page, consoleLines, close } = await open({ responses: settingsWith() });
    const subs = await page.evaluate(() => window.__bridge.subscriptions);
    assert.deepEqual(subs.map((s) => s.name), [
      'new-alert', 'connection-status', 'audio-alert', 'new-pattern', 'pattern-connection-status',
      'new-news', 'news-connection-status', 'news-context', 'notification-clicked',
      'alerts-recovered', 'alerts-reset', 'alerts-history', 'replay-progress', 'recording-stopped', 'feed-down',
    ]);
    // get_version comes from the badge's own module and may run in between; every other
    // command follows the subscriptions.
    const all = await callNames(page);
    for (const s of subs) assert.ok(all.slice(0, s.at).every((n) => n === 'get_version'), 'subscriptions come first');
    const names = all.filter((n) => n !== 'get_version');
    assert.deepEqual(names.slice(0, 8), [
      'get_alerts', 'get_replay_status', 'get_connection_status', 'get_pattern_connection_status', 'get_news_connection_status',
      'get_settings', 'fetch_recent_news',
    ]);
    assert.deepEqual(await callsOf(page, 'fetch_recent_alerts'), [], 'the alert history is the core\'s');
    assert.ok(consoleLines.some((l) => l.text === '[DIAG] Diagnostics started'));
    assert.equal(await text(page, '#version-badge'), 'v0.9.330 (60ee8749)');
    await close();
  });

  test('the history the core merged joins by time; rows its answer held are not listed twice', async () => {
    const live = makeAlert({ symbol: 'LIVE', timestamp: '2024-06-01T14:00:00Z', seq: 2 });
    const older = makeAlert({ symbol: 'OLD1', timestamp: '2024-06-01T13:00:00Z', seq: 1 });
    const { page, consoleLines, close } = await open({ responses: { get_alerts: { result: [live, older] } } });
    await emit(page, 'alerts-history', { rows: [makeAlert({ symbol: 'OLD2', timestamp: '2024-06-01T13:30:00Z', seq: 3 }), { ...older }] });
    await nextFrames(page);
    assert.equal(await text(page, '#stat-total-count'), '3');
    const list = await page.evaluate(async () => (await import('/model.js')).listedAlerts().map((a) => a.symbol));
    assert.deepEqual(list, ['LIVE', 'OLD2', 'OLD1']);
    assert.ok(consoleLines.some((l) => /2 historical alerts, 1 new/.test(l.text)));
    await close();
  });

  test('a live alert that arrives while get_alerts answers is kept when newer than the answer', async () => {
    const core = [makeAlert({ symbol: 'CORE', timestamp: '2024-06-01T14:00:00Z', seq: 1 }),
      makeAlert({ symbol: 'BOTH', timestamp: '2024-06-01T14:00:05Z', alert_type_code: 'H', seq: 2 })];
    const { page, close } = await open({
      waitForInit: false,
      responses: { get_alerts: { result: core, held: true } },
    });
    // While the answer is held back: one alert the core's answer already holds, one it does not.
    const released = await page.evaluate(async (live) => {
      while (window.__bridge.callsOf('get_alerts').length === 0) await new Promise((r) => setTimeout(r, 5));
      live.forEach((a) => window.__bridge.emit('new-alert', a));
      return window.__bridge.release('get_alerts');
    }, [{ ...core[1] }, makeAlert({ symbol: 'LIVE', timestamp: '2024-06-01T14:00:09Z', seq: 3 })]);
    assert.equal(released, 1, 'the live alerts went out before the answer');
    await page.waitForSelector('#startup-tip:not([hidden])');
    const list = await page.evaluate(async () => (await import('/model.js')).listedAlerts().map((a) => a.symbol));
    assert.deepEqual(list, ['LIVE', 'CORE', 'BOTH']);
    assert.deepEqual(await tableSymbols(page), ['LIVE', 'BOTH', 'CORE']);
    assert.equal(await text(page, '#stat-total-count'), '3');
    await close();
  });

  test('without settings the page keeps its defaults and stores no pane sizes', async () => {
    const { page, consoleLines, close } = await open({ responses: { get_settings: { error: 'no settings' } } });
    assert.ok(consoleLines.some((l) => l.text.startsWith('Failed to get settings:')));
    const checked = await page.$$eval('#symbol-sidebar input[type=checkbox]', (els) => els.every((e) => e.checked));
    assert.ok(checked, 'every type and tier filter on');
    assert.ok(await page.$eval('#filter-float-off', (e) => e.checked));
    const audio = await page.evaluate(async () => ({ ...(await import('/sounds.js')).audio }));
    assert.deepEqual(audio, { audioEnabled: true, soundType: 'beep', soundVolume: 0.3 });
    const box = await page.$eval('#resize-handle-h', (e) => e.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + 50, box.y + 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 50, box.y - 100);
    await page.mouse.up();
    await nextFrames(page);
    assert.equal((await callsOf(page, 'update_settings')).length, 0);
    await close();
  });

  test('saved filters, schemes and pane sizes are applied at start', async () => {
    const { page, close } = await open({
      responses: settingsWith({
        show_lod_break: false, show_tier_c: false, max_float_filter: 20000000,
        bottom_panes_height: 300, pattern_pane_ratio: 0.25,
      }),
    });
    assert.equal(await page.$eval('#filter-lod', (e) => e.checked), false);
    assert.equal(await page.$eval('#filter-tier-c', (e) => e.checked), false);
    assert.equal(await page.$eval('#filter-hod', (e) => e.checked), true);
    assert.equal(await page.$eval('#filter-float-20m', (e) => e.checked), true);
    const sizes = await page.evaluate(() => {
      const panes = document.getElementById('bottom-panes').getBoundingClientRect();
      const pattern = document.getElementById('pattern-pane').getBoundingClientRect();
      return { height: panes.height, width: panes.width, pattern: pattern.width };
    });
    assert.equal(sizes.height, 300);
    assert.ok(Math.abs(sizes.pattern - (sizes.width - 4) * 0.25) <= 1, JSON.stringify(sizes));
    await close();
  });

  test('a saved height or ratio of 0 counts as not set', async () => {
    const { page, close } = await open({ responses: settingsWith({ bottom_panes_height: 0, pattern_pane_ratio: 0 }) });
    const sizes = await page.evaluate(() => ({
      height: document.getElementById('bottom-panes').getBoundingClientRect().height,
      pattern: document.getElementById('pattern-pane').getBoundingClientRect().width,
      news: document.getElementById('news-pane').getBoundingClientRect().width,
    }));
    assert.equal(sizes.height, 200);
    assert.ok(Math.abs(sizes.news - 2 * sizes.pattern) <= 2, JSON.stringify(sizes));
    await close();
  });
});

// ---- rows ----

describe('alert rows', () => {
  test('the row block of a full alert', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    const alert = makeAlert({
      timestamp: '2024-03-15T14:30:05Z', bar_timestamp: '2024-03-15T14:29:30Z', symbol: 'ABCD',
      alert_type: 'hod_break', alert_type_code: 'H', price: 3.456, move_percent: 0, vwap_distance_pct: -1.26,
      volume: 52000, volume_display: '52K', volume_ratio: 5.0, float_shares: 4_000_000, float_display: '4.0M',
      reverse_split_date: null, tier_display: 'A', country: 'gbr', company_name: 'Abcd <b>Holdings</b>',
      sector: 'Healthcare', industry: null, data_source: 'polygon', subscription_type: 'rt',
      details: 'Broke HOD', break_count: 5, acceleration_ratio: 2.04, break_velocity: 1.25, move_from_close: -3.2,
      session_volume_display: '1.2M', has_breaking_news: true, news_sentiment: -0.7,
      breaking_news_keywords: ['FDA', 'AI', 'Merger', 'Offering', 'Phase 3'],
      news_headline: 'h'.repeat(121), latest_news_ts: new Date().toISOString(),
    });
    // The flash lasts a second, so its class is read in the frame the rows go in: a slow
    // machine may take longer than that before the next read.
    const firstClass = await page.evaluate(async (a) => {
      window.__bridge.emit('new-alert', a);
      await new Promise((r) => requestAnimationFrame(r));
      return document.querySelector('#alert-tbody tr').className;
    }, alert);
    assert.match(firstClass, /\btier-a\b.*\balert-row-1\b.*\bnew-row\b/);
    const rows = await page.$$eval('#alert-tbody tr', (trs) => trs.map((tr) => ({
      cls: tr.className,
      data: { ...tr.dataset },
      cells: [...tr.cells].map((td) => ({ cls: td.className, text: td.textContent, html: td.innerHTML })),
    })));
    assert.equal(rows.length, 3);
    const [r1, r2, r3] = rows;
    assert.match(r1.cls, /\btier-a\b.*\balert-row-1\b/);
    assert.deepEqual(r1.data, { symbol: 'ABCD', alertTimestamp: '2024-03-15T14:30:05Z', alertPrice: '3.456' });
    assert.equal(r1.cells[0].text, '10:30:05'); // New York, daylight time
    assert.equal(r1.cells[1].text, 'HOD Break');
    assert.match(r1.cells[1].html, /type-badge type-hod/);
    assert.match(r1.cells[2].cls, /has-breaking-news/);
    assert.ok(r1.cells[2].text.startsWith('ABCD ⚡'));
    assert.equal(r1.cells[3].text, '$3.46 +0.0%-1.3% VWAP');
    assert.match(r1.cells[3].html, /price-vwap negative/);
    assert.equal(r1.cells[4].text, '52K (5.0x)');
    assert.match(r1.cells[4].html, /volume-ratio ratio-high-om/);
    assert.equal(r1.cells[5].cls, 'float float-low-gcr');
    assert.equal(r1.cells[6].text, '-');
    assert.equal(r1.cells[7].text, 'A');
    // Second row
    assert.match(r2.cells[1].html, /<img class="flag-icon" alt="GB" [^>]*src="flags\/gb.svg"/);
    assert.equal(r2.cells[1].text, ' gbr');
    assert.equal(r2.cells[2].text, 'Abcd <b>Holdings</b>', 'markup in a record stays text');
    assert.ok(!r2.cells[2].html.includes('<b>'));
    assert.equal(r2.cells[3].text, 'Healthcare');
    assert.equal(r2.cells[4].text, 'polygon [rt]');
    assert.equal(r2.cells[5].text, 'Broke HOD #5 Accel:2.0x 1.3/min -3.2%close Bar:52K Ses:1.2M');
    assert.match(r2.cells[5].html, /break-count break-count-high/);
    assert.match(r2.cells[5].html, /ratio-medium-yr/);
    assert.equal(r2.cells[6].text, 'FDA AI Merger +2');
    assert.match(r2.cells[6].html, /news-badge news-badge-fda/);
    assert.equal(r2.cells[7].text, '10:29:30');
    // Third row
    assert.equal(r3.cells[1].cls, 'news-headline-cell news-headline-negative');
    assert.ok(r3.cells[1].text.startsWith('⚡ ' + 'h'.repeat(117) + '... ('));
    await close();
  });

  const detailCases = [
    ['velocity hidden with one break', { alert_type: 'lod_break', alert_type_code: 'L', break_count: 1, break_velocity: 3, volume: 0 }, '#1'],
    ['velocity shown from two breaks', { alert_type: 'lod_break', alert_type_code: 'L', break_count: 2, break_velocity: 3, volume: 0 }, '#2 3.0/min'],
    ['break figures only for H, L and O', { alert_type: 'squeeze', alert_type_code: 'S', break_count: 7, move_from_close: 2, volume: 0 }, ''],
    ['reversal signals replace the details', { alert_type: 'top_reversal', alert_type_code: 'T', reversal_signals: ['RSI', 'Wick'], volume: 1500, volume_display: '2K' }, 'RSI, Wick Bar:2K'],
  ];
  test('the second row keeps one line: keyword badges whole; details, company and sector cut with their tooltip', async () => {
    const alert = makeAlert({
      symbol: 'LONG', tier_display: 'A', alert_type: 'hod_break', alert_type_code: 'H',
      details: 'Broke the high of day on rising volume after a long consolidation under resistance',
      break_count: 6, acceleration_ratio: 3.2, break_velocity: 2.5, move_from_close: 12.3, session_volume_display: '12.3M',
      company_name: 'An Extremely Long Company Name Holdings International Incorporated',
      sector: 'Healthcare', industry: 'Biotechnology and Pharmaceutical Preparations',
      has_breaking_news: true, news_headline: 'Headline', breaking_news_keywords: ['FDA', 'Prediction Market', 'Crypto'],
    });
    for (const width of [1400, 1000]) {
      const { page, close } = await open({ viewport: { width, height: 900 }, responses: { get_alerts: { result: [alert] } } });
      const seen = await page.evaluate(() => {
        const row = document.querySelector('#alert-tbody tr.alert-row-2');
        const inside = (el, box) => {
          const range = document.createRange();
          range.selectNodeContents(el);
          const r = range.getBoundingClientRect();
          const b = box.getBoundingClientRect();
          return r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5;
        };
        const cell = (cls) => row.querySelector('td.' + cls);
        const cut = (td) => getComputedStyle(td).textOverflow === 'ellipsis' && td.scrollWidth > td.clientWidth;
        return {
          details: cut(cell('details')) && cell('details').title === cell('details').textContent,
          height: row.getBoundingClientRect().height,
          badges: [...row.querySelectorAll('.news-badge')].map((b) => inside(b, cell('news-keywords-cell')) && inside(b, row)),
          company: cut(cell('company-cell')),
          sector: cut(cell('sector-industry')),
        };
      });
      assert.deepEqual(seen, { details: true, height: 30, badges: [true, true, true], company: true, sector: true }, `at ${width} px`);
      await close();
    }
  });

  test('details text rules', async () => {
    const { page, close } = await open();
    const out = await page.evaluate(async (cases) => {
      const { formatAlertDetails } = await import('/rows.js');
      return cases.map(([, alert]) => {
        const div = document.createElement('div');
        div.append(...formatAlertDetails({ details: '', ...alert }));
        return div.textContent;
      });
    }, detailCases);
    detailCases.forEach(([name, , expected], i) => assert.equal(out[i], expected, name));
    await close();
  });

  test('news icon form, tooltip and colour', async () => {
    const { page, close } = await open();
    const now = Date.now();
    const cases = [
      [{ news_sentiment: 0.7, latest_news_ts: new Date(now - 5 * 60000).toISOString(), news_headline: 'Up', breaking_news_keywords: ['FDA'] }, '⚡', 'news-icon-positive', /^Breaking News \(\d\d:\d\d:\d\d\)\nUp\nKeywords: FDA\nSentiment: \+0\.70$/],
      [{ news_sentiment: 0.69, latest_news_ts: new Date(now - 31 * 60000).toISOString() }, '📰', 'news-icon-neutral', /^Recent News \(.*\)\nBreaking news available\nNo keywords\nSentiment: \+0\.69$/],
      [{}, '⚡', 'news-icon-neutral', /^Breaking News\nBreaking news available\nNo keywords\nSentiment: 0\.00$/],
    ];
    const out = await page.evaluate(async (cs) => {
      const { createAlertRows } = await import('/rows.js');
      return cs.map(([over]) => {
        const [row] = createAlertRows({ symbol: 'X', alert_type: 'hod_break', has_breaking_news: true, ...over }, false);
        const icon = row.querySelector('.news-icon');
        return { text: icon.textContent, cls: icon.className, title: icon.title };
      });
    }, cases.map(([over]) => [over]));
    cases.forEach(([, glyph, cls, title], i) => {
      assert.equal(out[i].text, glyph);
      assert.ok(out[i].cls.includes(cls), out[i].cls);
      assert.match(out[i].title, title);
    });
    await close();
  });

  test('values with markup never become elements', async () => {
    const { page, close } = await open();
    await emit(page, 'new-alert', makeAlert({
      symbol: '<img src=x id=evil1>', details: '<img src=x id=evil2>', country: '<b>',
      company_name: '"><img src=x id=evil3>', alert_type: '<i>odd</i>', tier_display: '<s>',
      has_breaking_news: true, news_headline: '<img src=x id=evil4>', breaking_news_keywords: ['<img id=evil5>'],
    }));
    assert.equal(await page.$$eval('[id^=evil]', (els) => els.length), 0);
    assert.equal(await page.$$eval('#alert-tbody img', (els) => els.length), 0, 'no flag for a non-code country');
    assert.ok((await text(page, '#alert-tbody')).includes('<img src=x id=evil1>'));
    await close();
  });
});

// ---- live alerts, limits, pause, clear ----

describe('alert list', () => {
  test('a new alert is inserted at the top, flashes for a second, and the empty state goes', async () => {
    const { page, close } = await open();
    assert.equal(await text(page, '#alert-tbody .empty-state-title'), 'No alerts yet');
    // Emitted and counted in one go, so a slow machine cannot let the flash end first; the
    // rows go in at the next frame.
    const flashing = await page.evaluate(async (alerts) => {
      alerts.forEach((a) => window.__bridge.emit('new-alert', a));
      await new Promise((r) => requestAnimationFrame(r));
      return document.querySelectorAll('#alert-tbody tr.new-row').length;
    }, [makeAlert({ symbol: 'ONE' }), makeAlert({ symbol: 'TWO' })]);
    assert.equal(flashing, 4);
    assert.deepEqual(await tableSymbols(page), ['TWO', 'ONE']);
    assert.equal(await page.$$eval('#alert-tbody .empty-state', (e) => e.length), 0);
    await page.waitForFunction(() => document.querySelectorAll('#alert-tbody tr.new-row').length === 0, null, { timeout: 10000 });
    await close();
  });

  const limitCases = [
    ['max_alerts 100 keeps the newest 100', settingsWith({ max_alerts: 100 }), 101, 100],
    ['without settings the limit is 1000', { get_settings: { error: 'x' } }, 1001, 1000],
    ['max_alerts 0 means the default 1000', settingsWith({ max_alerts: 0 }), 1001, 1000],
  ];
  for (const [name, responses, sent, kept] of limitCases) {
    test(name, async () => {
      const { page, close } = await open({ responses });
      const alerts = Array.from({ length: sent }, (_, i) => makeAlert({ symbol: 'S' + i }));
      await emitMany(page, 'new-alert', alerts);
      await nextFrames(page);
      assert.equal(await text(page, '#stat-total-count'), String(kept));
      const last = await page.evaluate(async () => {
        const list = (await import('/model.js')).listedAlerts();
        return [list[0].symbol, list[list.length - 1].symbol];
      });
      assert.deepEqual(last, ['S' + (sent - 1), 'S' + (sent - kept)]);
      assert.ok((await page.$$eval('#alert-tbody tr', (r) => r.length)) <= 600, 'body trimmed to 600 rows');
      await close();
    });
  }

  test('pause buffers alerts, resume puts them on top and cuts to the limit', async () => {
    const now = Date.now();
    const initial = Array.from({ length: 95 }, (_, i) => makeAlert({ symbol: 'OLD' + i, timestamp: new Date(now - (i + 1) * 1000).toISOString() }));
    const { page, close } = await open({ responses: { ...settingsWith({ max_alerts: 100 }), get_alerts: { result: initial } } });
    await page.click('#pause-btn');
    assert.equal(await text(page, '#pause-btn'), 'Resume (0)');
    assert.ok(await page.$eval('#pause-btn', (b) => b.classList.contains('paused')));
    const before = await tableSymbols(page);
    const beforeRows = await rowSymbols(page);
    await emitMany(page, 'new-alert', Array.from({ length: 10 }, (_, i) => makeAlert({ symbol: 'NEW' + i, timestamp: new Date(now + i * 1000).toISOString() })));
    await nextFrames(page);
    assert.equal(await text(page, '#pause-btn'), 'Resume (10)');
    assert.deepEqual(await tableSymbols(page), before, 'table unchanged while paused');
    assert.deepEqual(await rowSymbols(page), beforeRows, 'rows unchanged while paused');
    assert.equal(await text(page, '#stat-total-count'), '95');
    await page.click('#pause-btn');
    assert.equal(await text(page, '#pause-btn'), 'Pause');
    assert.equal(await text(page, '#stat-total-count'), '100');
    const syms = await rowSymbols(page);
    assert.deepEqual((await tableSymbols(page)).slice(0, 3), ['NEW9', 'NEW8', 'NEW7'], 'the top of the table shows them');
    assert.deepEqual(syms.slice(0, 3), ['NEW9', 'NEW8', 'NEW7']);
    assert.equal(syms[10], 'OLD0');
    assert.equal(syms[syms.length - 1], 'OLD89');
    await close();
  });

  test('Clear empties list, buffer, selection and search, and leaves the paused state', async () => {
    const alerts = [makeAlert({ symbol: 'AAA' }), makeAlert({ symbol: 'BBB' })];
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    await page.click('.symbol-item[data-symbol="AAA"]');
    await page.fill('#symbol-search-input', 'a');
    await page.click('#pause-btn');
    await emit(page, 'new-alert', makeAlert({ symbol: 'CCC' }));
    await page.click('#clear-btn');
    await page.waitForFunction(() => document.getElementById('pause-btn').textContent === 'Pause');
    assert.equal((await callsOf(page, 'clear_alerts')).length, 1);
    assert.equal(await text(page, '#stat-total-count'), '0');
    assert.equal(await page.$$eval('.symbol-item', (e) => e.length), 0);
    assert.equal(await page.$eval('#symbol-search-input', (e) => e.value), '');
    assert.equal(await text(page, '#alert-tbody .empty-state-title'), 'No alerts yet');
    const st = await page.evaluate(async () => {
      const { state } = await import('/state.js');
      const { pausedCount } = await import('/model.js');
      return { paused: pausedCount(), sel: state.selectedSymbols.size, isPaused: state.isPaused };
    });
    assert.deepEqual(st, { paused: 0, sel: 0, isPaused: false });
    await close();
  });

  test('an alert that arrives while Clear is answered stays, in the table and the counts', async () => {
    const { page, close } = await open({
      responses: { get_alerts: { result: [makeAlert({ symbol: 'OLD', seq: 1 })] }, clear_alerts: { result: null, held: true } },
    });
    await page.click('#clear-btn');
    await page.waitForFunction(() => window.__bridge.callsOf('clear_alerts').length === 1);
    await emit(page, 'new-alert', makeAlert({ symbol: 'LIVE', seq: 2 }));
    assert.equal(await page.evaluate(() => window.__bridge.release('clear_alerts')), 1);
    // Cleared once OLD has left the sidebar (the total reads 1 before the answer, too).
    await page.waitForFunction(() => !document.querySelector('.symbol-item[data-symbol="OLD"]'));
    await nextFrames(page);
    assert.deepEqual(await tableSymbols(page), ['LIVE']);
    assert.deepEqual(await page.$$eval('.symbol-item', (e) => e.map((x) => x.dataset.symbol)), ['LIVE']);
    await close();
  });

  test('a failed Clear keeps everything', async () => {
    const { page, consoleLines, close } = await open({
      responses: { get_alerts: { result: [makeAlert()] }, clear_alerts: { error: 'store busy' } },
    });
    await page.click('#clear-btn');
    await page.waitForFunction(() => window.__bridge.callsOf('clear_alerts').length === 1);
    await nextFrames(page);
    assert.ok(consoleLines.some((l) => l.text.startsWith('Failed to clear alerts:')));
    assert.equal(await text(page, '#stat-total-count'), '1');
    await close();
  });

  test('stats count every type over the whole list, filters and pause ignored', async () => {
    const alerts = ALERT_TYPES.map((t) => makeAlert({ alert_type: t })).concat(makeAlert({ alert_type: 'hod_break' }));
    const { page, close } = await open({ responses: { ...settingsWith({ show_hod_break: false }), get_alerts: { result: alerts } } });
    const stats = await page.$$eval('[id^=stat-][id$=-count]', (els) => Object.fromEntries(els.map((e) => [e.id, e.textContent])));
    assert.deepEqual(stats, {
      'stat-hod-count': '2', 'stat-lod-count': '1', 'stat-vol-count': '1', 'stat-om-count': '1',
      'stat-top-count': '1', 'stat-bot-count': '1', 'stat-sq-count': '1', 'stat-msq-count': '1',
      'stat-fade-count': '1', 'stat-hod-rev-count': '1', 'stat-lod-bnc-count': '1', 'stat-total-count': '12',
    });
    await close();
  });
});

// ---- alert events: seq, identity, reset ----

describe('alert events', () => {
  const listSymbols = (page) => page.evaluate(async () => (await import('/model.js')).listedAlerts().map((a) => a.symbol));

  test('a new alert the get_alerts answer held, or one already listed, is dropped', async () => {
    const t = '2026-03-05T14:30:00.250Z';
    const core = [makeAlert({ symbol: 'C3', seq: 3 }), makeAlert({ symbol: 'C2', seq: 2 }),
      makeAlert({ symbol: 'SAME', timestamp: t, alert_type_code: 'H', seq: 1 })];
    const { page, close } = await open({ responses: { get_alerts: { result: core } } });
    const cases = [
      // [alert, listed]
      [makeAlert({ symbol: 'OLDSEQ', seq: 2 }), false], // at or under the answer's highest seq
      [makeAlert({ symbol: 'NEW4', seq: 4 }), true],
      [makeAlert({ symbol: 'AGAIN4', seq: 4 }), false], // a seq already seen
      // the same instant, symbol and type written with an offset and more digits
      [makeAlert({ symbol: 'SAME', timestamp: '2026-03-05T09:30:00.250000-05:00', alert_type_code: 'H', seq: 5 }), false],
      [makeAlert({ symbol: 'SAME', timestamp: t, alert_type_code: 'L', seq: 6 }), true], // another type
    ];
    for (const [alert] of cases) await emit(page, 'new-alert', alert);
    await afterLiveUpdate(page);
    const expected = cases.filter(([, listed]) => listed).map(([a]) => a.symbol).reverse().concat(['C3', 'C2', 'SAME']);
    assert.deepEqual(await listSymbols(page), expected);
    assert.equal(await text(page, '#stat-total-count'), String(expected.length));
    await close();
  });

  test('alerts-reset re-reads the whole list; nothing is listed twice', async () => {
    const t0 = Date.now();
    const at = (s) => new Date(t0 + s * 1000).toISOString();
    const a = makeAlert({ symbol: 'A', seq: 1, timestamp: at(1) });
    const { page, close } = await open({ responses: { get_alerts: { result: [a] } } });
    await emit(page, 'new-alert', makeAlert({ symbol: 'B', seq: 2, timestamp: at(2) }));
    const b = (await page.evaluate(async () => (await import('/model.js')).listedAlerts()[0]));
    const c = makeAlert({ symbol: 'C', seq: 3, timestamp: at(3) });
    await setAnswer(page, 'get_alerts', { result: [makeAlert({ symbol: 'D', seq: 4, timestamp: at(4) }), c, b, a] });
    await emit(page, 'alerts-reset', null);
    await page.waitForFunction(() => window.__bridge.callsOf('get_alerts').length === 2);
    await nextFrames(page);
    assert.deepEqual(await listSymbols(page), ['D', 'C', 'B', 'A']);
    // A late new-alert for an alert the answer held is dropped.
    await emit(page, 'new-alert', { ...c });
    await nextFrames(page);
    assert.deepEqual(await tableSymbols(page), ['D', 'C', 'B', 'A']);
    assert.equal(await text(page, '#stat-total-count'), '4');
    await close();
  });
});

// ---- header ----

describe('header', () => {
  test('at the 900 px minimum width every control is inside the window and none overlaps another', async () => {
    const { page, close } = await open({ viewport: { width: 900, height: 700 } });
    const t = new Date(Date.now() - 400).toISOString();
    await emit(page, 'new-alert', makeAlert({ timestamp: t, received_at: new Date().toISOString() }));
    await emit(page, 'connection-status', { connected: true, protocol: 'WebSocket' });
    await emit(page, 'alerts-recovered', { from: t, to: t, fetched: 0, rows: [], error: null });
    await nextFrames(page);
    const boxes = await page.$$eval('header .app-title, header .status, header button, header input[type=text], header label, header .feed-delay, header .gap-notice, header .stat-group',
      (els) => els.filter((e) => !e.hidden && e.getClientRects().length).map((e) => {
        const r = e.getBoundingClientRect();
        return { id: e.id || e.className || e.textContent, left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      }));
    assert.ok(boxes.some((b) => b.id === 'feed-delay') && boxes.some((b) => b.id === 'settings-btn'));
    const width = 900;
    const outside = boxes.filter((b) => b.left < 0 || b.right > width).map((b) => b.id);
    assert.deepEqual(outside, [], 'outside the window');
    const overlaps = [];
    for (let i = 0; i < boxes.length; i += 1) {
      for (let j = i + 1; j < boxes.length; j += 1) {
        const a = boxes[i];
        const b = boxes[j];
        if (a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5) overlaps.push(`${a.id} / ${b.id}`);
      }
    }
    assert.deepEqual(overlaps, [], 'overlapping');
    await close();
  });
});

// ---- the table's window ----

describe('table window', () => {
  const many = (n, prefix = 'S') => {
    const t0 = Date.now();
    return Array.from({ length: n }, (_, i) => makeAlert({ symbol: prefix + i, timestamp: new Date(t0 - (i + 1) * 1000).toISOString() }));
  };
  // The first block whose top is at or below the table's head, and where it is.
  const firstOnScreen = (page) => page.evaluate(() => {
    const box = document.getElementById('table-container').getBoundingClientRect();
    const head = document.querySelector('#alert-table thead').getBoundingClientRect().height;
    for (const r of document.querySelectorAll('#alert-tbody tr.alert-row-1')) {
      const top = r.getBoundingClientRect().top;
      if (top >= box.top + head - 0.5) return { symbol: r.dataset.symbol, top };
    }
    return null;
  });
  const scrollTo = (page, y) => page.evaluate((v) => { document.getElementById('table-container').scrollTop = v; }, y);

  test('scrolling reaches the whole list; the body holds only the blocks on screen', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: many(500) } } });
    const blocks = await page.$$eval('#alert-tbody tr.alert-row-1', (r) => r.length);
    assert.ok(blocks > 3 && blocks < 40, `${blocks} blocks in the body`);
    await scrollTo(page, 1e7);
    await nextFrames(page);
    const symbols = await tableSymbols(page);
    assert.equal(symbols.at(-1), 'S499', 'the oldest alert is reachable');
    // Each block sits where the arithmetic puts it: no gap or overlap between neighbours.
    const gaps = await page.$$eval('#alert-tbody tr', (rows) => rows.slice(1).map((r, i) =>
      Math.round(r.getBoundingClientRect().top - rows[i].getBoundingClientRect().bottom)));
    assert.ok(gaps.every((g) => g === 0), JSON.stringify(gaps));
    await close();
  });

  test('scrolled away, new alerts go in above without moving the rows read; the marker brings the top back', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: many(200) } } });
    await scrollTo(page, 3000);
    await nextFrames(page);
    const before = await firstOnScreen(page);
    const t = Date.now();
    await emitMany(page, 'new-alert', Array.from({ length: 5 }, (_, i) => makeAlert({ symbol: 'NEW' + i, timestamp: new Date(t + i).toISOString() })));
    await nextFrames(page);
    const after = await firstOnScreen(page);
    assert.equal(after.symbol, before.symbol);
    assert.ok(Math.abs(after.top - before.top) < 1, `moved from ${before.top} to ${after.top}`);
    assert.equal(await page.$$eval('#alert-tbody tr.new-row', (r) => r.length), 0, 'nothing off screen flashes');
    assert.equal(await page.$eval('#new-alerts-marker', (m) => m.hidden), false);
    assert.equal(await text(page, '#new-alerts-marker'), '\u25b2 5 new');
    await page.click('#new-alerts-marker');
    await nextFrames(page);
    assert.equal(await page.$eval('#table-container', (c) => c.scrollTop), 0);
    assert.deepEqual((await tableSymbols(page)).slice(0, 2), ['NEW4', 'NEW3']);
    assert.equal(await page.$eval('#new-alerts-marker', (m) => m.hidden), true);
    await close();
  });

  test('grouped, the groups past the first 200 are reachable too', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: many(300, 'G') } } });
    await page.keyboard.press('g');
    await scrollTo(page, 1e7);
    await nextFrames(page);
    assert.equal((await tableSymbols(page)).at(-1), 'G299');
    await close();
  });
});

// ---- scheduler ----

describe('render scheduler', () => {
  test('a burst of 100 alerts in one frame updates the sidebar counts and the stats once', async () => {
    const { page, close } = await open();
    const result = await page.evaluate(async () => {
      const { renderCounters } = await import('/render.js');
      const before = JSON.parse(JSON.stringify(renderCounters));
      const t0 = Date.now();
      for (let i = 0; i < 100; i += 1) {
        window.__bridge.emit('new-alert', {
          symbol: 'B' + (i % 7), timestamp: new Date(t0 - i).toISOString(), alert_type: 'hod_break',
          alert_type_code: 'H', price: 1, move_percent: 1, volume: 1, volume_display: '1', volume_ratio: 1,
          tier_display: 'A', details: '',
        });
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return { before, after: JSON.parse(JSON.stringify(renderCounters)), items: document.querySelectorAll('.symbol-item').length };
    });
    assert.equal(result.after.flushes - result.before.flushes, 1);
    assert.equal(result.after.sections.counts - result.before.sections.counts, 1);
    assert.equal(result.after.sections.stats - result.before.sections.stats, 1);
    assert.equal(result.after.sections.alerts - result.before.sections.alerts, 0, 'ungrouped alerts are inserted, not rebuilt');
    assert.equal(result.items, 7);
    assert.equal(await text(page, '#stat-total-count'), '100');
    await close();
  });

  test('with grouping on, a burst rebuilds the table once in the frame, after symbols and stats', async () => {
    const { page, close } = await open();
    await page.keyboard.press('g');
    const order = await page.evaluate(async () => {
      const seen = [];
      const { renderCounters } = await import('/render.js');
      const base = { ...renderCounters.sections };
      const t0 = Date.now();
      for (let i = 0; i < 50; i += 1) {
        window.__bridge.emit('new-alert', {
          symbol: 'G', timestamp: new Date(t0 - i).toISOString(), alert_type: 'hod_break', alert_type_code: 'H',
          price: 1, move_percent: 1, volume: 1, volume_display: '1', volume_ratio: 1, tier_display: 'B', details: '',
        });
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      for (const k of Object.keys(base)) seen.push([k, renderCounters.sections[k] - base[k]]);
      return Object.fromEntries(seen);
    });
    assert.equal(order.alerts, 1);
    assert.equal(await text(page, '#alert-tbody .group-count'), '50');
    await close();
  });
});

// ---- what live alerts cost on screen ----

describe('live updates', () => {
  const feedAlert = (i, t0) => makeAlert({ symbol: 'F' + (i % 150), timestamp: new Date(t0 + i).toISOString() });
  // 100 alerts/s, one every 10 ms of the page's clock, until the list is sent.
  const feedEvery10ms = (page, list) => page.evaluate((alerts) => {
    let i = 0;
    const timer = setInterval(() => {
      window.__bridge.emit('new-alert', alerts[i]);
      i += 1;
      if (i === alerts.length) clearInterval(timer);
    }, 10);
  }, list);

  test('a fast feed updates the table about nine times a second; after a quiet spell an alert is drawn at the next frame', async () => {
    const { page, close } = await open({ pausedClock: true });
    const t0 = Date.parse('2024-02-02T08:00:01Z');
    const alerts = Array.from({ length: 100 }, (_, i) => feedAlert(i, t0));
    const flushesBefore = await page.evaluate(async () => (await import('/render.js')).renderCounters.flushes);
    await feedEvery10ms(page, alerts);
    await page.clock.runFor(1200);
    const flushes = await page.evaluate(async () => (await import('/render.js')).renderCounters.flushes) - flushesBefore;
    assert.ok(flushes >= 7 && flushes <= 11, `${flushes} updates in a second of 100 alerts`);
    assert.equal(await text(page, '#stat-total-count'), '100');
    assert.equal((await tableSymbols(page))[0], 'F99');
    // Half a second later, one alert: on screen one frame later.
    await page.clock.runFor(500);
    await page.evaluate((a) => window.__bridge.emit('new-alert', a), makeAlert({ symbol: 'LATE', timestamp: new Date(t0 + 5000).toISOString() }));
    await page.clock.runFor(20);
    assert.equal((await tableSymbols(page))[0], 'LATE');
    await close();
  });

  // Sampled at the page's clock after the rows went in: [ms, classes expected on the first row].
  const flashCases = [
    ['no-preference', [[100, 'new-row'], [600, 'new-row flash-fade-1'], [850, 'new-row flash-fade-2'], [1300, '']]],
    ['reduce', [[100, 'new-row'], [600, 'new-row'], [850, 'new-row'], [1300, '']]],
  ];
  for (const [motion, steps] of flashCases) {
    test(`the new-row flash fades in steps, never as an animation (reduced motion: ${motion})`, async () => {
      const { page, close } = await open({ pausedClock: true });
      await page.emulateMedia({ reducedMotion: motion });
      await page.evaluate((a) => window.__bridge.emit('new-alert', a), makeAlert({ symbol: 'FL' }));
      await page.clock.runFor(17);
      const animation = await page.$eval('#alert-tbody tr.alert-row-1', (r) => getComputedStyle(r, '::after').animationName);
      assert.equal(animation, 'none');
      let at = 17;
      const seen = [];
      for (const [ms] of steps) {
        await page.clock.runFor(ms - at);
        at = ms;
        seen.push([ms, await page.$eval('#alert-tbody tr.alert-row-1', (r) =>
          [...r.classList].filter((c) => c === 'new-row' || c.startsWith('flash-')).join(' '))]);
      }
      assert.deepEqual(seen, steps);
      await close();
    });
  }

  // At a fast feed the table updates about nine times a second anyway: a flash that
  // stepped on a clock of its own would add repaints of the whole table between them.
  test('in a fast feed the flashes step only in the frames that update the table', async () => {
    // Counts the flash's class changes made outside an animation frame.
    const before = () => {
      window.__outside = 0;
      window.__steps = 0;
      let inFrame = false;
      const raf = window.requestAnimationFrame.bind(window);
      window.requestAnimationFrame = (cb) => raf((t) => {
        inFrame = true;
        try { cb(t); } finally { inFrame = false; }
      });
      const fades = new Set(['flash-fade-1', 'flash-fade-2', 'new-row']);
      for (const name of ['add', 'remove']) {
        const own = DOMTokenList.prototype[name];
        DOMTokenList.prototype[name] = function (...classes) {
          if (classes.some((c) => fades.has(c)) && this.contains('new-row')) {
            window.__steps += 1;
            if (!inFrame) window.__outside += 1;
          }
          return own.apply(this, classes);
        };
      }
    };
    const { page, close } = await open({ pausedClock: true, before });
    const t0 = Date.parse('2024-02-02T08:00:01Z');
    const alerts = Array.from({ length: 150 }, (_, i) => feedAlert(i, t0));
    await page.evaluate(() => {
      window.__steps = 0;
      window.__outside = 0;
    });
    await feedEvery10ms(page, alerts);
    await page.clock.runFor(1500);
    const { outside, steps } = await page.evaluate(() => ({ outside: window.__outside, steps: window.__steps }));
    assert.ok(steps >= 20, `${steps} changes of a row's flash`);
    assert.equal(outside, 0, 'a flash stepped between the table\'s updates');
    // Once the feed stops the clock ends the flashes alone.
    await page.clock.runFor(1500);
    assert.equal(await page.$$eval('#alert-tbody tr.new-row', (r) => r.length), 0);
    await close();
  });

  test('scrolled away, live rows change nothing in the table, only the marker, until the view moves', async () => {
    const t0 = Date.now();
    const list = Array.from({ length: 200 }, (_, i) => makeAlert({ symbol: 'S' + i, timestamp: new Date(t0 - (i + 1) * 1000).toISOString() }));
    const { page, close } = await open({ responses: { get_alerts: { result: list } } });
    await page.evaluate(() => { document.getElementById('table-container').scrollTop = 3000; });
    await nextFrames(page);
    await page.evaluate(() => {
      window.__mutations = 0;
      const count = (records) => { window.__mutations += records.length; };
      new MutationObserver(count).observe(document.getElementById('alert-tbody'), { subtree: true, childList: true, attributes: true, characterData: true });
      window.__scrollTop = document.getElementById('table-container').scrollTop;
    });
    for (let i = 0; i < 5; i += 1) {
      await emit(page, 'new-alert', makeAlert({ symbol: 'NEW' + i, timestamp: new Date(t0 + i).toISOString() }));
      await page.waitForTimeout(150);
    }
    await page.waitForFunction(() => document.getElementById('new-alerts-marker').textContent === '\u25b2 5 new');
    const still = await page.evaluate(() => ({
      mutations: window.__mutations,
      scrollTop: document.getElementById('table-container').scrollTop - window.__scrollTop,
    }));
    assert.deepEqual(still, { mutations: 0, scrollTop: 0 });
    // The reader moves the view: the rows go in above, what was read stays where it was.
    const symbolAt = () => page.evaluate(() => {
      let tr = document.elementFromPoint(400, 450)?.closest('tr');
      while (tr && !tr.classList.contains('alert-row-1')) tr = tr.previousElementSibling;
      return tr ? tr.dataset.symbol : null;
    });
    const read = await symbolAt();
    assert.match(read, /^S\d+$/);
    await page.evaluate(() => { document.getElementById('table-container').scrollTop += 1; });
    await nextFrames(page);
    assert.equal(await symbolAt(), read);
    assert.deepEqual((await rowSymbols(page)).slice(0, 2), ['NEW4', 'NEW3']);
    await close();
  });
});

describe('diagnostics', () => {
  test('a gap of more than 50 ms between frames is reported with its length', async () => {
    const { page, consoleLines, close } = await open();
    const before = consoleLines.filter((l) => l.text.startsWith('[DIAG] Long frame')).length;
    // A live alert, then 150 ms of work before the next frame, as a heavy layout would be.
    await page.evaluate((alert) => new Promise((resolve) => {
      window.__bridge.emit('new-alert', alert);
      const end = performance.now() + 150;
      while (performance.now() < end) { /* busy */ }
      requestAnimationFrame(() => requestAnimationFrame(resolve));
    }), makeAlert({ symbol: 'SLOW' }));
    const lines = consoleLines.filter((l) => l.text.startsWith('[DIAG] Long frame')).slice(before);
    assert.ok(lines.length >= 1, 'no long-frame line');
    const longest = Math.max(...lines.map((l) => Number(/: (\d+)ms between animation frames$/.exec(l.text)?.[1])));
    assert.ok(longest >= 150, `reported ${longest} ms`);
    assert.equal(lines[0].type, 'warning');
    await close();
  });
});

// ---- sorting ----

describe('sorting', () => {
  const alerts = [
    makeAlert({ symbol: 'MMM', tier_display: 'B', price: 5, timestamp: '2024-01-01T10:00:02Z' }),
    makeAlert({ symbol: 'ZZZ', tier_display: 'A', price: 50, timestamp: '2024-01-01T10:00:03Z' }),
    makeAlert({ symbol: 'AAA', tier_display: 'C', price: 0.5, timestamp: '2024-01-01T10:00:01Z' }),
    makeAlert({ symbol: 'QQQ', tier_display: 'X', price: 7, timestamp: '2024-01-01T10:00:04Z' }),
  ];
  // One page; each step clicks a head (or none) and states the order that follows.
  const steps = [
    ['default is time, newest first', null, ['QQQ', 'ZZZ', 'MMM', 'AAA'], 'time', true],
    ['tier once: unranked, then C, B, A', 'tier', ['QQQ', 'AAA', 'MMM', 'ZZZ'], 'tier', true],
    ['tier twice: A first', 'tier', ['ZZZ', 'MMM', 'AAA', 'QQQ'], 'tier', false],
    ['another head starts descending', 'price', ['ZZZ', 'QQQ', 'MMM', 'AAA'], 'price', true],
    ['symbol once', 'symbol', ['ZZZ', 'QQQ', 'MMM', 'AAA'], 'symbol', true],
    ['symbol twice: ascending', 'symbol', ['AAA', 'MMM', 'QQQ', 'ZZZ'], 'symbol', false],
    ['back to time: newest first', 'time', ['QQQ', 'ZZZ', 'MMM', 'AAA'], 'time', true],
    ['time again: oldest first', 'time', ['AAA', 'MMM', 'ZZZ', 'QQQ'], 'time', false],
  ];
  test('clicking heads sorts and marks the head', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    for (const [name, click, expected, key, desc] of steps) {
      if (click) await page.click(`th[data-sort="${click}"]`);
      assert.deepEqual(await tableSymbols(page), expected, name);
      const heads = await page.$$eval('th.sorted', (ths) => ths.map((t) => [t.dataset.sort, t.classList.contains('desc'), t.querySelector('.sort-icon').textContent]));
      assert.deepEqual(heads, [[key, desc, desc ? '▼' : '▲']], name);
    }
    await close();
  });

  test('equal values keep the list order (stable)', async () => {
    const same = ['A1', 'A2', 'A3', 'A4'].map((s) => makeAlert({ symbol: s, price: 1 }));
    const { page, close } = await open({ responses: { get_alerts: { result: same } } });
    await page.click('th[data-sort="price"]');
    assert.deepEqual(await tableSymbols(page), ['A1', 'A2', 'A3', 'A4']);
    await close();
  });
});

// ---- filters ----

describe('filters', () => {
  test('turning a type pill off hides the type and saves the whole record', async () => {
    const alerts = [makeAlert({ symbol: 'HHH', alert_type: 'hod_break' }), makeAlert({ symbol: 'LLL', alert_type: 'lod_break' }),
      makeAlert({ symbol: 'NEWT', alert_type: 'brand_new_type' })];
    const { page, close } = await open({ responses: { ...settingsWith({ pattern_pane_ratio: 0.5 }), get_alerts: { result: alerts } } });
    await page.click('label:has(#filter-lod)');
    assert.deepEqual(await tableSymbols(page), ['HHH', 'NEWT']);
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 1);
    const [{ args }] = await callsOf(page, 'update_settings');
    assert.deepEqual(args.settings, realisticSettings({ show_lod_break: false, pattern_pane_ratio: 0.5 }));
    // Stats and sidebar still count the hidden alert.
    assert.equal(await text(page, '#stat-lod-count'), '1');
    assert.equal(await page.$$eval('.symbol-item', (e) => e.length), 3);
    await close();
  });

  test('Clear then All turns every type and tier filter off and on again', async () => {
    const alerts = ALERT_TYPES.map((t, i) => makeAlert({ symbol: 'T' + i, alert_type: t }));
    const { page, close } = await open({ responses: { ...settingsWith({ max_float_filter: 10000000 }), get_alerts: { result: alerts } } });
    await page.click('#filters-clear-btn');
    assert.equal(await text(page, '#alert-tbody .empty-state-title'), 'No alerts match the filters');
    assert.equal(await page.$$eval('#symbol-sidebar input[type=checkbox]:checked', (e) => e.length), 0);
    assert.ok(await page.$eval('#filter-float-off', (e) => e.checked));
    await page.click('#filters-all-btn');
    assert.equal(await page.$$eval('#symbol-sidebar input[type=checkbox]:checked', (e) => e.length), 14);
    assert.equal((await tableSymbols(page)).length, 11);
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 2);
    const last = (await callsOf(page, 'update_settings'))[1].args.settings;
    assert.equal(last.show_hod_reversal, true);
    assert.equal(last.show_lod_bounce, true);
    assert.equal(last.max_float_filter, 0);
    await close();
  });

  test('float filter, banner, dismiss and re-show', async () => {
    const alerts = [makeAlert({ symbol: 'BIG', float_shares: 12_000_000 }), makeAlert({ symbol: 'NOF', float_shares: null }),
      makeAlert({ symbol: 'SML', float_shares: 9_000_000 }), makeAlert({ symbol: 'ZERO', float_shares: 0 })];
    const { page, close } = await open({ responses: { ...settingsWith(), get_alerts: { result: alerts } } });
    await page.click('label:has(#filter-float-10m)');
    assert.deepEqual(await tableSymbols(page), ['NOF', 'SML', 'ZERO']);
    assert.equal(await page.$eval('#active-filter-banner', (e) => e.hidden), false);
    assert.equal(await text(page, '#filter-banner-text'), 'Float ≤10M — 1 alert hidden');
    await page.click('#filter-banner-dismiss');
    assert.equal(await page.$eval('#active-filter-banner', (e) => e.hidden), true);
    await page.click('label:has(#filter-float-20m)');
    assert.equal(await text(page, '#filter-banner-text'), 'Float ≤20M — 0 alerts hidden');
    await page.click('label:has(#filter-float-10m)');
    await page.click('#filter-banner-clear');
    assert.equal(await page.$eval('#active-filter-banner', (e) => e.hidden), true);
    assert.ok(await page.$eval('#filter-float-off', (e) => e.checked));
    assert.equal((await tableSymbols(page)).length, 4);
    const sent = (await callsOf(page, 'update_settings')).map((c) => c.args.settings.max_float_filter);
    assert.deepEqual(sent, [10000000, 20000000, 10000000, 0]);
    await close();
  });

  test('time range hides alerts older than the range at the next rebuild', async () => {
    const now = Date.now();
    const alerts = [makeAlert({ symbol: 'FRESH', timestamp: new Date(now - 14 * 60000).toISOString() }),
      makeAlert({ symbol: 'STALE', timestamp: new Date(now - 15 * 60000 - 1000).toISOString() })];
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    await page.click('.time-btn[data-range="15"]');
    assert.deepEqual(await tableSymbols(page), ['FRESH']);
    assert.deepEqual(await page.$$eval('.time-btn.active', (b) => b.map((x) => x.dataset.range)), ['15']);
    await page.click('.time-btn[data-range="0"]');
    assert.deepEqual(await tableSymbols(page), ['FRESH', 'STALE']);
    await close();
  });

  test('settings saves go one at a time, each record built when it is sent', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    // The first save is answered slowly, the second quickly: sent together, the older
    // record would be answered last and win.
    await setAnswer(page, 'update_settings', { result: null, delayMs: 300 });
    await page.click('label:has(#filter-lod)');
    await setAnswer(page, 'update_settings', { result: null, delayMs: 5 });
    await page.click('label:has(#filter-vol)');
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 2);
    await page.waitForTimeout(50);
    const calls = await callsOf(page, 'update_settings');
    assert.ok(calls[1].at - calls[0].at >= 250, `second save sent ${Math.round(calls[1].at - calls[0].at)} ms after the first`);
    assert.equal(calls[0].args.settings.show_volume_accel, true);
    assert.equal(calls[1].args.settings.show_lod_break, false);
    assert.equal(calls[1].args.settings.show_volume_accel, false);
    const kept = await page.evaluate(async () => {
      const { state } = await import('/state.js');
      return [state.currentSettings.show_lod_break, state.currentSettings.show_volume_accel];
    });
    assert.deepEqual(kept, [false, false]);
    await close();
  });

  test('a failed filter save keeps the filter on the page and the old record', async () => {
    const { page, consoleLines, close } = await open({ responses: { ...settingsWith(), update_settings: { error: 'disk full' } } });
    await page.click('label:has(#filter-hod)');
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 1);
    await nextFrames(page);
    assert.ok(consoleLines.some((l) => l.text.startsWith('Failed to save filter settings:')));
    const kept = await page.evaluate(async () => {
      const { state } = await import('/state.js');
      return [state.filters.hod_break, state.currentSettings.show_hod_break];
    });
    assert.deepEqual(kept, [false, true]);
    await close();
  });
});

describe('settings dialog', () => {
  test('a failed save is said in the dialog, which stays open to try again', async () => {
    const refused = 'The API key could not be saved to the keyring (the keyring is locked); nothing was changed';
    const { page, close } = await open({ responses: { ...settingsWith(), update_settings: { error: refused } } });
    await page.click('#settings-btn');
    await page.fill('#api-key', 'typed key');
    await page.click('#settings-form button[type="submit"]');
    await page.waitForFunction(() => !document.getElementById('settings-error').hidden);
    assert.equal(await text(page, '#settings-error'), `Not saved: ${refused}`);
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), false);
    assert.equal(await page.$eval('#api-key', (e) => e.value), 'typed key');

    await setAnswer(page, 'update_settings', { result: null });
    await page.click('#settings-form button[type="submit"]');
    await page.waitForFunction(() => document.getElementById('settings-modal').classList.contains('hidden'));
    await page.click('#settings-btn');
    assert.equal(await page.$eval('#settings-error', (e) => e.hidden), true);
    await close();
  });
});

// ---- symbols ----

describe('symbol sidebar', () => {
  const symbols = ['EEE', 'BBB', 'DDD', 'AAA', 'CCC'];
  const selectionCases = [
    ['plain click selects one', [['AAA']], ['AAA']],
    ['plain click on the only selected one empties', [['AAA'], ['AAA']], []],
    ['plain click on another selects only it', [['AAA'], ['BBB']], ['BBB']],
    ['shift range from the anchor', [['AAA'], ['CCC', 'Shift']], ['AAA', 'BBB', 'CCC']],
    ['ctrl+shift adds a range from the same anchor', [['AAA'], ['CCC', 'Shift'], ['EEE', 'Control+Shift']], ['AAA', 'BBB', 'CCC', 'DDD', 'EEE']],
    ['shift replaces with a new range', [['AAA'], ['CCC', 'Shift'], ['EEE', 'Control+Shift'], ['BBB', 'Shift']], ['AAA', 'BBB']],
    ['ctrl toggles', [['AAA', 'Control'], ['CCC', 'Control'], ['AAA', 'Control']], ['CCC']],
    ['range runs backwards too', [['DDD'], ['BBB', 'Shift']], ['BBB', 'CCC', 'DDD']],
  ];
  test('click, Ctrl-click and Shift-click selection', async () => {
    const alerts = symbols.map((s) => makeAlert({ symbol: s }));
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    assert.deepEqual(await page.$$eval('.symbol-item', (els) => els.map((e) => e.dataset.symbol)), ['AAA', 'BBB', 'CCC', 'DDD', 'EEE']);
    for (const [name, clicks, expected] of selectionCases) {
      // The sidebar's Clear empties the selection and forgets the anchor between cases.
      await page.click('#clear-symbols-btn');
      for (const [sym, mods] of clicks) {
        await page.click(`.symbol-item[data-symbol="${sym}"]`, { modifiers: mods ? mods.split('+') : [] });
      }
      await nextFrames(page);
      assert.deepEqual(await page.$$eval('.symbol-item.selected', (els) => els.map((e) => e.dataset.symbol)), expected, name);
      const shown = (await tableSymbols(page)).sort();
      assert.deepEqual(shown, expected.length ? expected : [...symbols].sort(), name);
    }
    await close();
  });

  test('search is a case-insensitive substring and leaves the selection alone', async () => {
    const alerts = ['AAPL', 'TSLA', 'MSFT', 'NVDA'].map((s) => makeAlert({ symbol: s }));
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    await page.click('.symbol-item[data-symbol="MSFT"]');
    await page.fill('#symbol-search-input', 'a');
    await nextFrames(page);
    assert.deepEqual(await page.$$eval('.symbol-item', (els) => els.map((e) => e.dataset.symbol)), ['AAPL', 'NVDA', 'TSLA']);
    assert.deepEqual(await tableSymbols(page), ['MSFT']);
    await close();
  });

  test('the empty table tells an empty list from one the filters hide entirely', async () => {
    const { page, close } = await open();
    const title = () => text(page, '#alert-tbody .empty-state-title');
    await page.click('#filters-clear-btn');
    assert.equal(await title(), 'No alerts yet');
    await emit(page, 'new-alert', makeAlert({ symbol: 'HID' }));
    await page.waitForFunction(() => document.querySelector('#alert-tbody .empty-state-title')?.textContent === 'No alerts match the filters');
    assert.equal(await text(page, '#alert-tbody .empty-state-text'), 'Every alert on the list is hidden by the filters.');
    await page.click('#clear-btn');
    await page.waitForFunction(() => document.querySelector('#alert-tbody .empty-state-title')?.textContent === 'No alerts yet');
    assert.equal(await text(page, '#alert-tbody .empty-state-text'), 'Waiting for alerts...');
    await close();
  });

  test('muting from the context menu hides the alerts, the sidebar strikes the symbol', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: [makeAlert({ symbol: 'MUTE' }), makeAlert({ symbol: 'MUTE' })] } } });
    await page.click('#alert-tbody tr.alert-row-1', { button: 'right' });
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), false);
    assert.equal(await text(page, '#ctx-mute'), 'Mute Symbol');
    await page.click('#ctx-mute');
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), true);
    assert.equal(await text(page, '#alert-tbody .empty-state-title'), 'No alerts match the filters');
    assert.ok(await page.$eval('.symbol-item[data-symbol="MUTE"]', (e) => e.classList.contains('muted')));
    assert.equal(await text(page, '.symbol-item[data-symbol="MUTE"] .symbol-count'), '2');
    assert.equal(await text(page, '#unmute-all-btn'), 'Unmute (1)');
    await page.click('#unmute-all-btn');
    assert.equal((await tableSymbols(page)).length, 2);
    assert.equal(await page.$eval('#unmute-all-btn', (b) => b.hidden), true);
    await close();
  });

  test('context menu commands send the symbol; watchlist entries show the answer for a second', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: [makeAlert({ symbol: 'CTX' })] } }, pausedClock: true });
    await page.click('.symbol-item[data-symbol="CTX"]', { button: 'right' });
    await page.click('#ctx-tradingview');
    assert.deepEqual((await callsOf(page, 'open_tradingview')).map((c) => c.args), [{ symbol: 'CTX' }]);
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), true);
    await page.click('.symbol-item[data-symbol="CTX"]', { button: 'right' });
    await page.click('#ctx-add-pattern');
    assert.deepEqual((await callsOf(page, 'add_to_pattern_watchlist')).map((c) => c.args), [{ symbol: 'CTX' }]);
    assert.equal(await text(page, '#ctx-add-pattern'), 'Added!');
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), false);
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#ctx-add-pattern'), 'Add to Pattern Watchlist');
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), true);
    await setAnswer(page, 'add_to_pattern_watchlist', { error: 'not allowed' });
    await page.click('.symbol-item[data-symbol="CTX"]', { button: 'right' });
    await page.click('#ctx-add-pattern');
    assert.equal(await text(page, '#ctx-add-pattern'), 'Failed!');
    await close();
  });
});

// ---- grouping ----

describe('grouping', () => {
  test('groups by symbol and type with counts; an expander shows the other members', async () => {
    const alerts = [
      ...Array.from({ length: 5 }, () => makeAlert({ symbol: 'GRP', alert_type: 'hod_break' })),
      ...Array.from({ length: 2 }, () => makeAlert({ symbol: 'GRP', alert_type: 'lod_break' })),
      makeAlert({ symbol: 'ONE', alert_type: 'squeeze' }),
    ];
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    await page.click('label:has(#group-alerts)');
    const groups = await page.$$eval('#alert-tbody tr.alert-row-1', (rows) => rows.map((r) => [
      r.dataset.symbol, r.querySelector('.group-count')?.textContent ?? null, r.classList.contains('grouped'),
    ]));
    assert.deepEqual(groups, [['GRP', '5', true], ['GRP', '2', true], ['ONE', null, false]]);
    assert.equal(await text(page, '.group-expand-icon'), '▸');
    await page.click('.group-expand-icon >> nth=0');
    assert.equal(await page.$$eval('#alert-tbody tr.group-child', (r) => r.length), 4);
    assert.equal(await text(page, '.group-expand-icon.expanded'), '▾');
    // The expanded key survives a rebuild; G switches grouping off and on.
    await page.keyboard.press('g');
    assert.equal(await page.$eval('#group-alerts', (c) => c.checked), false);
    assert.equal(await page.$$eval('#alert-tbody tr.group-child', (r) => r.length), 0);
    await page.keyboard.press('G');
    assert.equal(await page.$$eval('#alert-tbody tr.group-child', (r) => r.length), 4);
    await close();
  });
});

// ---- keyboard ----

describe('shortcuts', () => {
  test('Space pauses except in a text field; Escape toggles the settings dialog', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    await page.focus('#symbol-search-input');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#symbol-search-input', (e) => e.value), ' ');
    assert.equal(await text(page, '#pause-btn'), 'Pause');
    await page.focus('#clear-btn');
    await page.keyboard.press('Space');
    assert.equal(await text(page, '#pause-btn'), 'Resume (0)');
    assert.equal((await callsOf(page, 'clear_alerts')).length, 0, 'Space on a button does not press it');
    await page.locator('#news-list').focus();
    await page.keyboard.press('Space');
    assert.equal(await text(page, '#pause-btn'), 'Pause');

    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), false);
    await page.locator('#news-list').focus();
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), true);
    await close();
  });

  test('Space and G with Ctrl, Alt or Meta do nothing', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    await page.focus('#clear-btn');
    const grouped = () => page.$eval('#group-alerts', (c) => c.checked);
    const before = await grouped();
    for (const mod of ['Control', 'Alt', 'Meta']) {
      await page.keyboard.press(`${mod}+Space`);
      await page.keyboard.press(`${mod}+g`);
    }
    assert.equal(await text(page, '#pause-btn'), 'Pause');
    assert.equal(await grouped(), before);
    await page.keyboard.press('Space');
    await page.keyboard.press('g');
    assert.equal(await text(page, '#pause-btn'), 'Resume (0)');
    assert.equal(await grouped(), !before);
    await close();
  });

  test('Escape closes an open context menu before anything else', async () => {
    const { page, close } = await open({ responses: { get_alerts: { result: [makeAlert({ symbol: 'ESC' })] } } });
    await page.click('.symbol-item[data-symbol="ESC"]', { button: 'right' });
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#context-menu', (m) => m.hidden), true);
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), true);
    await close();
  });

  const commandKeys = [
    ['Control+Shift+D', 'open_devtools'],
    ['Control+Shift+i', 'open_devtools'],
    ['Control+w', 'close_window'],
  ];
  test('Ctrl+Shift+D, Ctrl+Shift+I and Ctrl+W send their commands', async () => {
    const { page, close } = await open();
    await page.locator('body').focus();
    for (const [keys] of commandKeys) await page.keyboard.press(keys);
    await page.waitForFunction(() => window.__bridge.callsOf('close_window').length === 1);
    const sent = (await callNames(page)).filter((n) => n === 'open_devtools' || n === 'close_window');
    assert.deepEqual(sent, commandKeys.map(([, c]) => c));
    await close();
  });

  test('Always on Top sends the new state', async () => {
    const { page, close } = await open();
    await page.click('#always-on-top');
    await page.click('#always-on-top');
    await page.waitForFunction(() => window.__bridge.callsOf('set_always_on_top').length === 2);
    assert.deepEqual((await callsOf(page, 'set_always_on_top')).map((c) => c.args), [{ enabled: true }, { enabled: false }]);
    await close();
  });
});

// ---- settings dialog ----

describe('settings dialog', () => {
  // The start-up tip sits over the dialog's footer for its first seconds; close it first.
  const open = async (opts) => {
    const ctx = await openPage_(opts);
    await ctx.page.click('#startup-tip .tip-close');
    await ctx.page.waitForSelector('#startup-tip', { state: 'hidden' });
    return ctx;
  };
  test('opening fills the form from a fresh read', async () => {
    const { page, close } = await open({
      responses: settingsWith({ api_key: 'k-123', min_tier: 'b', max_alerts: 2000, sound_volume: 55, startup_alerts_limit: 0, protocol: 'quic' }),
    });
    await page.click('#settings-btn');
    await page.waitForFunction(() => document.getElementById('max-alerts').value === '2000');
    const form = await page.evaluate(() => Object.fromEntries(
      ['api-url', 'protocol', 'quic-url', 'api-key', 'min-tier', 'max-alerts', 'startup-alerts-limit', 'startup-news-limit',
        'alert-sound', 'sound-volume', 'float-color-scheme', 'volume-color-scheme'].map((id) => [id, document.getElementById(id).value])));
    assert.deepEqual(form, {
      'api-url': 'https://alerts.quarnvale.example', protocol: 'quic', 'quic-url': 'quic://alerts.quarnvale.example:4433',
      'api-key': 'k-123', 'min-tier': 'B', 'max-alerts': '2000', 'startup-alerts-limit': '0', 'startup-news-limit': '20',
      'alert-sound': 'beep', 'sound-volume': '55', 'float-color-scheme': 'green-cyan-red', 'volume-color-scheme': 'orange-magenta',
    });
    assert.equal(await text(page, '#volume-display'), '55%');
    assert.equal((await callsOf(page, 'get_settings')).length, 2);
    await close();
  });

  test('saving sends the complete record and applies it', async () => {
    const loaded = realisticSettings({ bottom_panes_height: 250, pattern_pane_ratio: 0.4, websocket_url: 'wss://legacy/api/ws/alerts' });
    const { page, close } = await open({ responses: { get_settings: { result: loaded }, get_alerts: { result: [makeAlert({ float_shares: 5_000_000 })] } } });
    await page.click('label:has(#filter-top)'); // a filter change while the dialog is closed
    await page.click('#settings-btn');
    await page.waitForFunction(() => document.getElementById('api-url').value !== '');
    await page.fill('#api-url', '  ');
    await page.fill('#api-key', '  secret  ');
    await page.fill('#quic-url', '');
    await page.selectOption('#min-tier', 'A');
    await page.fill('#max-alerts', '5000');
    await page.fill('#startup-alerts-limit', '0');
    await page.fill('#startup-news-limit', '');
    await page.selectOption('#alert-sound', 'chime');
    await page.selectOption('#float-color-scheme', 'green-yellow-red');
    await page.$eval('#sound-volume', (e) => { e.value = '80'; e.dispatchEvent(new Event('input')); });
    await page.click('#settings-form button[type=submit]');
    await page.waitForFunction(() => document.getElementById('settings-modal').classList.contains('hidden'));
    const sent = (await callsOf(page, 'update_settings')).pop().args.settings;
    assert.deepEqual(sent, {
      ...loaded, show_top_reversal: false, api_url: null, api_key: 'secret', quic_url: '', min_tier: 'A',
      max_alerts: 5000, startup_alerts_limit: 0, startup_news_limit: 20, alert_sound: 'chime', sound_volume: 80,
      float_color_scheme: 'green-yellow-red',
    });
    const applied = await page.evaluate(async () => {
      const { state } = await import('/state.js');
      const { audio } = await import('/sounds.js');
      return { cur: state.currentSettings.alert_sound, schemes: state.colorSchemes, audio: { ...audio } };
    });
    assert.equal(applied.cur, 'chime');
    assert.deepEqual(applied.schemes, { float: 'green-yellow-red', volume: 'orange-magenta' });
    assert.deepEqual(applied.audio, { audioEnabled: true, soundType: 'chime', soundVolume: 0.8 });
    assert.equal(await page.$eval('#alert-tbody td.float', (td) => td.className), 'float float-low-gyr', 'recoloured at once');
    await close();
  });

  const blocked = [['max-alerts', '150'], ['max-alerts', '50'], ['startup-alerts-limit', '205'], ['startup-news-limit', '15']];
  test('out-of-range numbers are stopped by the form', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    await page.click('#settings-btn');
    await page.waitForFunction(() => document.getElementById('max-alerts').value !== '');
    for (const [field, value] of blocked) {
      const good = await page.$eval('#' + field, (e) => e.value);
      await page.fill('#' + field, value);
      await page.click('#settings-form button[type=submit]');
      await nextFrames(page);
      assert.equal((await callsOf(page, 'update_settings')).length, 0, `${field} = ${value}`);
      assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), false);
      await page.fill('#' + field, good);
    }
    await close();
  });

  test('a refused save says why in the dialog and keeps it open', async () => {
    const { page, close } = await open({
      responses: { ...settingsWith(), update_settings: { error: 'invalid args `settings` for command `update_settings`: bad' } },
    });
    await page.click('#settings-btn');
    await page.waitForFunction(() => document.getElementById('max-alerts').value !== '');
    await page.fill('#max-alerts', '');
    await page.click('#settings-form button[type=submit]');
    await page.waitForFunction(() => !document.getElementById('settings-error').hidden);
    assert.equal(await text(page, '#settings-error'), 'Not saved: invalid args `settings` for command `update_settings`: bad');
    assert.equal((await callsOf(page, 'update_settings'))[0].args.settings.max_alerts, null);
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), false);
    await close();
  });

  test('a failed read fills the fallback values', async () => {
    const { page, close } = await open({ responses: { get_settings: { error: 'gone' } } });
    await page.click('#settings-btn');
    await page.waitForFunction(() => document.getElementById('max-alerts').value === '1000');
    assert.equal(await page.$eval('#min-tier', (e) => e.value), 'C');
    assert.equal(await page.$eval('#audio-alerts', (e) => e.checked), true);
    await close();
  });

  test('the key toggle, Cancel and the backdrop', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    await page.click('#settings-btn');
    await page.click('#apikey-toggle');
    assert.equal(await page.$eval('#api-key', (e) => e.type), 'text');
    assert.equal(await page.$eval('#apikey-toggle', (e) => e.title), 'Hide key');
    await page.click('#settings-cancel');
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), true);
    await page.click('#settings-btn');
    assert.equal(await page.$eval('#api-key', (e) => e.type), 'text', 'visibility survives reopening');
    await page.mouse.click(5, 450);
    assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), true);
    await close();
  });
});

// ---- sounds ----

// Records what the page asks of Web Audio instead of playing it.
function fakeAudio() {
  window.__audio = { contexts: 0, tones: [] };
  class FakeParam {
    constructor(tone, name) { this.tone = tone; this.name = name; this._v = 0; }
    set value(v) { this._v = v; this.tone[this.name] = v; }
    get value() { return this._v; }
    setValueAtTime(v, t) { (this.tone.events ||= []).push(['set', v, t]); }
    exponentialRampToValueAtTime(v, t) { (this.tone.events ||= []).push(['exp', v, t]); }
  }
  window.AudioContext = class {
    constructor() { window.__audio.contexts += 1; this.state = 'running'; this.destination = {}; }
    get currentTime() { return performance.now() / 1000; }
    resume() { return Promise.resolve(); }
    createOscillator() {
      const tone = { at: performance.now() };
      window.__audio.tones.push(tone);
      return {
        frequency: new FakeParam(tone, 'frequency'),
        set type(t) { tone.type = t; },
        connect() {},
        start(t) { tone.start = t; },
        stop(t) { tone.stop = t; },
      };
    }
    createGain() {
      const gain = { gain: new FakeParam(window.__audio.tones[window.__audio.tones.length - 1], 'gain'), connect() {} };
      return gain;
    }
  };
}

describe('sounds', () => {
  const cases = [
    ['beep by default', {}, 1, 880, 'sine', 0.15],
    ['alert plays two sawtooth tones', { alert_sound: 'alert', sound_volume: 100 }, 2, 440, 'sawtooth', 0.2],
    ['chime decays over its whole length', { alert_sound: 'chime' }, 1, 1200, 'sine', 0.3],
    ['an unknown sound plays the beep', { alert_sound: 'klaxon' }, 1, 880, 'sine', 0.15],
    ['audio off plays nothing', { audio_alerts: false }, 0],
  ];
  for (const [name, over, count, freq, type, duration] of cases) {
    test(name, async () => {
      const { page, close } = await open({ responses: settingsWith(over), before: fakeAudio, pausedClock: true });
      await emit(page, 'audio-alert', null);
      await page.clock.runFor(1000);
      const audio = await page.evaluate(() => window.__audio);
      assert.equal(audio.tones.length, count);
      if (count) {
        assert.equal(audio.contexts, 1, 'one shared context');
        for (const t of audio.tones) {
          assert.equal(t.frequency, freq);
          assert.equal(t.type, type);
          assert.ok(Math.abs(t.stop - t.start - duration) < 1e-9);
        }
        const vol = (over.sound_volume ?? 30) / 100;
        const ev = audio.tones[0].events;
        if (over.alert_sound === 'chime') assert.deepEqual(ev.map((e) => e[0]), ['set', 'exp']);
        else assert.deepEqual(ev.map((e) => [e[0], e[1]]), [['set', vol], ['set', vol], ['exp', 0.001]]);
        if (count === 2) {
          const gap = audio.tones[1].at - audio.tones[0].at;
          assert.equal(gap, 250, 'second tone 250 ms after the first');
        }
      }
      await close();
    });
  }

  test('the slider sets the volume before saving; Test Sound uses it; a paused table still sounds', async () => {
    const { page, close } = await open({ responses: settingsWith(), before: fakeAudio });
    await page.click('#pause-btn');
    await emit(page, 'audio-alert', null);
    await page.click('#settings-btn');
    await page.$eval('#sound-volume', (e) => { e.value = '80'; e.dispatchEvent(new Event('input')); });
    await page.selectOption('#alert-sound', 'ding');
    await page.click('#test-sound-btn');
    const tones = await page.evaluate(() => window.__audio.tones);
    assert.equal(tones.length, 2);
    assert.equal(tones[1].events[0][1], 0.8);
    assert.equal(tones[1].frequency, 880, 'the unsaved choice does not play');
    await close();
  });
});

// ---- layout ----

describe('resize handles', () => {
  // One page; each drag starts where the last one left the panes.
  const heightDrags = [['far up stops at 600', -2000, 600], ['far down stops at 100', 2000, 100], ['a small drag up', -50, 150]];
  test('height drags stay within 100 and 600 px and store the sizes', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    let saves = 0;
    for (const [name, dy, expected] of heightDrags) {
      const box = await page.$eval('#resize-handle-h', (e) => e.getBoundingClientRect().toJSON());
      await page.mouse.move(box.x + 300, box.y + 2);
      await page.mouse.down();
      assert.ok(await page.$eval('#resize-handle-h', (e) => e.classList.contains('dragging')));
      await page.mouse.move(box.x + 300, box.y + 2 + dy, { steps: 4 });
      await page.mouse.up();
      assert.equal(await page.$eval('#bottom-panes', (e) => e.getBoundingClientRect().height), expected, name);
      saves += 1;
      await page.waitForFunction((n) => window.__bridge.callsOf('update_settings').length === n, saves);
      const sent = (await callsOf(page, 'update_settings'))[saves - 1].args.settings;
      assert.equal(sent.bottom_panes_height, expected, name);
      assert.ok(Math.abs(sent.pattern_pane_ratio - 1 / 3) < 0.01);
      assert.deepEqual({ ...sent, bottom_panes_height: null, pattern_pane_ratio: null }, realisticSettings());
      assert.ok(!(await page.$eval('#resize-handle-h', (e) => e.classList.contains('dragging'))));
    }
    const kept = await page.evaluate(async () => (await import('/state.js')).state.currentSettings.bottom_panes_height);
    assert.equal(kept, 150);
    await close();
  });

  test('width: the news pane stops at 100 px; moves that squeeze the pattern pane are ignored', async () => {
    const { page, close } = await open({ responses: settingsWith() });
    const widths = () => page.evaluate(() => ({
      total: document.getElementById('bottom-panes').clientWidth,
      pattern: document.getElementById('pattern-pane').getBoundingClientRect().width,
      news: document.getElementById('news-pane').getBoundingClientRect().width,
    }));
    let box = await page.$eval('#resize-handle-v', (e) => e.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + 2, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x + 5000, box.y + 50, { steps: 3 });
    await page.mouse.up();
    let w = await widths();
    assert.equal(w.news, 100);
    await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length === 1);
    const ratio = (await callsOf(page, 'update_settings'))[0].args.settings.pattern_pane_ratio;
    assert.ok(Math.abs(ratio - (w.total - 100 - 4) / (w.total - 4)) < 1e-6);

    box = await page.$eval('#resize-handle-v', (e) => e.getBoundingClientRect().toJSON());
    await page.mouse.move(box.x + 2, box.y + 50);
    await page.mouse.down();
    await page.mouse.move(box.x - 298, box.y + 50);
    const mid = await widths();
    await page.mouse.move(box.x - 5000, box.y + 50);
    await page.mouse.up();
    w = await widths();
    assert.equal(mid.news, 400);
    assert.deepEqual(w, mid, 'a move that would leave the pattern pane under 100 px is ignored');
    await close();
  });
});

// ---- start-up tip ----

describe('start-up tip', () => {
  // The page's clock stands still until the test moves it, so a loaded machine cannot
  // make the tip's timers run early.
  async function pausedPage() {
    const { page, closeContext } = await openPage(h, { pausedClock: true });
    page.close = closeContext;
    return page;
  }

  test('shows at start, and a click dismisses it with a fade', async () => {
    const page = await pausedPage();
    assert.match(await text(page, '#startup-tip'), /Volume note: HOD, LOD, and VOL alerts show 30-second window volume\. TOP and BOT reversals show 1-minute candle volume\./);
    await page.click('#startup-tip .tip-text');
    assert.ok(await page.$eval('#startup-tip', (e) => e.classList.contains('hiding')));
    await page.clock.runFor(310);
    assert.equal(await page.$eval('#startup-tip', (e) => e.hidden), true);
    // The cancelled timer does not come back.
    await page.clock.runFor(9000);
    assert.equal(await page.$eval('#startup-tip', (e) => e.hidden), true);
    await page.close();
  });

  test('hides by itself after 8 seconds', async () => {
    const page = await pausedPage();
    await page.clock.runFor(7900);
    assert.equal(await page.$eval('#startup-tip', (e) => e.hidden), false);
    await page.clock.runFor(500);
    assert.equal(await page.$eval('#startup-tip', (e) => e.hidden), true);
    await page.close();
  });
});
