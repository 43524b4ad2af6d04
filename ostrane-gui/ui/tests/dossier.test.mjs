// The symbol dossier in headless Chromium, against the stub bridge: openings, profile,
// paged history, the chart (through a spy on the chart kit) and the hover preview.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHarness } from './harness.mjs';
import { makeAlert } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

async function open(opts = {}) {
  const ctx = await openPage(h, { ...opts, before: spyOnChartKit });
  ctx.close = async () => {
    assert.deepEqual(await ctx.page.evaluate(() => window.__cspViolations), [], 'content security policy violations');
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

// Records what the page asks of the chart kit: chart options, and per chart the candle
// series' markers and price lines and the charts themselves (for the visible range).
function spyOnChartKit() {
  window.__charts = [];
  let kit;
  Object.defineProperty(window, 'LightweightCharts', {
    configurable: true,
    get: () => kit,
    set: (value) => {
      const createChart = value.createChart;
      kit = {
        ...value,
        createChart(el, options) {
          const chart = createChart(el, options);
          const record = { el: el.id, options, markers: [], priceLines: [], candleData: [], removed: false, chart };
          window.__charts.push(record);
          const addCandles = chart.addCandlestickSeries.bind(chart);
          chart.addCandlestickSeries = (o) => {
            const series = addCandles(o);
            const setMarkers = series.setMarkers.bind(series);
            const setData = series.setData.bind(series);
            const createPriceLine = series.createPriceLine.bind(series);
            series.setMarkers = (m) => { record.markers.push(m); return setMarkers(m); };
            series.setData = (d) => { record.candleData.push(d.length); return setData(d); };
            series.createPriceLine = (o2) => { record.priceLines.push(o2); return createPriceLine(o2); };
            return series;
          };
          const remove = chart.remove.bind(chart);
          chart.remove = () => { record.removed = true; return remove(); };
          return chart;
        },
      };
    },
  });
}

const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
const charts = (page) => page.evaluate(() => window.__charts.map(({ chart, ...r }) => r));
const waitText = (page, sel, want) =>
  page.waitForFunction(([s, w]) => document.querySelector(s)?.textContent === w, [sel, want]);

function candles(n, { start = Date.UTC(2024, 1, 2, 7, 0, 0), step = 5 } = {}) {
  // Newest first, as the server sends them.
  return Array.from({ length: n }, (_, i) => {
    const t = start + (n - 1 - i) * step * 1000;
    return { ts: new Date(t).toISOString(), open: 10, high: 11, low: 9, close: 10.5, volume: 1000 + i };
  });
}

const PROFILE = {
  company_name: 'Acme <b>Corp</b>', sector: 'Tech', industry: null, country: 'US', is_etf: false,
  float_shares: 1500, shares_outstanding: 999, market_cap: 2_500_000_000, shortable_shares: null,
  last_reverse_split: '2024-01-15T15:00:00Z', last_reverse_split_ratio: 10,
  total_alerts: 12345, total_news: 7, first_alert: '2024-01-02T14:30:00Z', last_alert: null,
};

function alertPage(page, pages) {
  return {
    page, pages, total: pages * 2,
    alerts: [
      { timestamp: '2024-06-03T14:30:00Z', alert_type: 'hod_break', price: 4.5, percent_move: 12.34, quality_tier: 'A' },
      { timestamp: '2024-06-03T14:31:00Z', alert_type: 'lod_break', price: 4.25, percent_move: -3.21, quality_tier: 'C' },
    ],
  };
}

function newsPage(page, pages) {
  return { page, pages, total: pages, articles: [{ article_id: 'dn' + page, timestamp: '2024-06-03T14:30:00Z', source: 'benzinga', headline: 'Story ' + page }] };
}

const FULL = {
  fetch_symbol_profile: { result: PROFILE },
  fetch_symbol_alerts: { result: alertPage(1, 1) },
  fetch_symbol_news: { result: newsPage(1, 1) },
  fetch_candles: { result: candles(200) },
};

describe('dossier', () => {
  test('a row click opens it with the profile, histories, chart, marker and price line', async () => {
    const alert = makeAlert({ symbol: 'ROW', timestamp: '2024-02-02T07:08:03Z', price: 10.25 });
    const { page, close } = await open({ responses: { ...FULL, get_alerts: { result: [alert] } } });
    await page.click('#alert-tbody tr[data-symbol="ROW"]');
    await waitText(page, '#dossier-chart-status', '200 bars · 5s');
    assert.equal(await text(page, '#dossier-symbol-title'), 'ROW');
    assert.deepEqual((await page.evaluate(() => window.__bridge.calls.map((c) => c.name)))
      .filter((n) => n.startsWith('fetch_') && !n.startsWith('fetch_recent')),
    ['fetch_symbol_profile', 'fetch_symbol_alerts', 'fetch_symbol_news', 'fetch_candles']);
    assert.deepEqual((await callsOf(page, 'fetch_symbol_alerts'))[0].args, { symbol: 'ROW', page: 1, perPage: 50 });
    assert.deepEqual((await callsOf(page, 'fetch_candles'))[0].args, { symbol: 'ROW', timeframe: '5s', limit: 1000 });

    const profile = await page.$$eval('#dossier-profile .profile-item', (items) => items.map((i) => [i.children[0].textContent, i.children[1].textContent]));
    assert.deepEqual(profile, [
      ['Company', 'Acme <b>Corp</b>'], ['Sector', 'Tech'], ['Industry', '-'], ['Country', 'US'], ['ETF', 'No'],
      ['Float', '1.5K'], ['Shares Out', '999'], ['Market Cap', '$2.50B'], ['Shortable', '-'],
      ['R/S', '2024-01-15 10:00:00 (10:1)'], ['Total Alerts', '12,345'], ['Total News', '7'],
      ['First Alert', '2024-01-02 09:30:00'], ['Last Alert', '-'],
    ]);
    const alerts = await page.$$eval('#dossier-alerts .dossier-alert-item', (items) => items.map((i) => [
      i.querySelector('.dossier-alert-time').textContent, i.querySelector('.type-badge').textContent,
      i.querySelector('.dossier-alert-price').textContent, i.querySelector('.move').className, i.querySelector('.tier-badge').textContent]));
    assert.deepEqual(alerts, [
      ['2024-06-03 10:30:00', 'HOD Break', '$4.50 +12.3%', 'move positive', 'A'],
      ['2024-06-03 10:31:00', 'LOD Break', '$4.25 -3.2%', 'move negative', 'C'],
    ]);
    assert.equal(await text(page, '#dossier-alert-count'), '(2)');

    const [chart] = await charts(page);
    assert.equal(chart.el, 'dossier-chart');
    assert.equal(chart.options.localization.locale, 'en-US');
    // Bars every 5 s from 07:00:00Z; the alert at 07:08:03Z is nearest the 07:08:05 bar.
    const shift = await page.evaluate(() => -new Date('2024-02-02T07:00:00Z').getTimezoneOffset() * 60);
    assert.deepEqual(chart.markers, [[{ time: Date.UTC(2024, 1, 2, 7, 8, 5) / 1000 + shift, position: 'aboveBar', color: '#ff9800', shape: 'arrowDown', text: 'ALERT' }]]);
    assert.equal(chart.priceLines.length, 1);
    assert.equal(chart.priceLines[0].price, 10.25);
    assert.equal(chart.priceLines[0].title, 'Alert');
    assert.equal(await page.$eval('#dossier-content', (c) => c.hidden), false);

    // A timeframe switch draws a new chart with both again.
    await page.click('.chart-tf-btn[data-tf="1m"]');
    await waitText(page, '#dossier-chart-status', '200 bars · 1m');
    const after = await charts(page);
    assert.equal(after.length, 2);
    assert.equal(after[0].removed, true);
    assert.equal(after[1].markers.length, 1);
    assert.equal(after[1].priceLines.length, 1);
    assert.deepEqual((await callsOf(page, 'fetch_candles')).at(-1).args, { symbol: 'ROW', timeframe: '1m', limit: 1000 });
    assert.deepEqual(await page.$$eval('.chart-tf-btn.active', (b) => b.map((x) => x.dataset.tf)), ['1m']);

    // Escape closes it and removes the chart.
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#dossier-panel', (p) => p.classList.contains('open')), false);
    assert.equal((await charts(page))[1].removed, true);
    await close();
  });

  test('the lookup field opens in upper case without marker or price line, and empties', async () => {
    const { page, close } = await open({ responses: FULL });
    await page.fill('#dossier-search-input', '  aapl ');
    await page.press('#dossier-search-input', 'Enter');
    await waitText(page, '#dossier-chart-status', '200 bars · 5s');
    assert.equal(await text(page, '#dossier-symbol-title'), 'AAPL');
    assert.equal(await page.$eval('#dossier-search-input', (i) => [i.value, document.activeElement === i].join()), ',false');
    const [chart] = await charts(page);
    assert.deepEqual([chart.markers, chart.priceLines], [[], []]);
    await close();
  });

  test('a double click on Load More asks for the next page once and appends it once', async () => {
    const { page, close } = await open({ responses: { ...FULL, fetch_symbol_alerts: { result: alertPage(1, 3) } } });
    await page.evaluate(async () => (await import('/dossier.js')).openSymbolDossier('PG'));
    await page.waitForFunction(() => !document.getElementById('dossier-content').hidden);
    await page.evaluate((a) => { window.__bridgeConfig.responses.fetch_symbol_alerts = { result: a, delayMs: 300 }; }, alertPage(2, 3));
    await page.dblclick('#dossier-load-more-alerts');
    await page.waitForFunction(() => document.querySelectorAll('#dossier-alerts .dossier-alert-item').length >= 4);
    await page.waitForTimeout(500);
    assert.equal(await page.$$eval('#dossier-alerts .dossier-alert-item', (items) => items.length), 4);
    assert.deepEqual((await callsOf(page, 'fetch_symbol_alerts')).map((c) => c.args.page), [1, 2]);
    await close();
  });

  test('Load More shows after the first and second of three pages and hides after the third', async () => {
    const { page, close } = await open({ responses: { ...FULL, fetch_symbol_alerts: { result: alertPage(1, 3) }, fetch_symbol_news: { result: newsPage(1, 2) } } });
    await page.evaluate(async () => (await import('/dossier.js')).openSymbolDossier('PG'));
    await page.waitForFunction(() => !document.getElementById('dossier-content').hidden);
    const button = '#dossier-load-more-alerts';
    const steps = [
      // [page the next answer is, button shown after it, rows after it]
      [2, true, 4],
      [3, false, 6],
    ];
    assert.equal(await page.$eval(button, (b) => !b.hidden), true, 'shown after page 1');
    for (const [next, shown, rows] of steps) {
      await page.evaluate((a) => { window.__bridgeConfig.responses.fetch_symbol_alerts = { result: a }; }, alertPage(next, 3));
      await page.click(button);
      await page.waitForFunction((n) => document.querySelectorAll('#dossier-alerts .dossier-alert-item').length === n, rows);
      assert.equal(await page.$eval(button, (b) => !b.hidden), shown, `after page ${next}`);
    }
    assert.deepEqual((await callsOf(page, 'fetch_symbol_alerts')).map((c) => c.args.page), [1, 2, 3]);
    assert.equal(await page.$eval('#dossier-load-more-news', (b) => !b.hidden), true);
    await page.evaluate((a) => { window.__bridgeConfig.responses.fetch_symbol_news = { result: a }; }, newsPage(2, 2));
    await page.click('#dossier-load-more-news');
    await page.waitForFunction(() => document.querySelectorAll('#dossier-news .dossier-news-item').length === 2);
    assert.equal(await page.$eval('#dossier-load-more-news', (b) => b.hidden), true);

    // A news item opens the article dialog over the dossier.
    await page.evaluate(() => { window.__bridgeConfig.responses.fetch_article_content = { result: { content: '<p>Two</p>' } }; });
    await page.click('#dossier-news .dossier-news-item[data-article-id="dn2"]');
    await waitText(page, '#news-modal-content', 'Two');
    assert.equal(await text(page, '#news-modal-headline'), 'Story 2');
    assert.equal(await text(page, '#news-modal-symbols'), 'PG');
    assert.equal(await page.evaluate(() => document.elementFromPoint(innerWidth / 2 + 200, innerHeight / 2)?.closest('#news-modal') !== null), true,
      'the dialog is above the dossier');
    // Escape closes the dialog on top first, then the dossier.
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('news-modal').classList.contains('hidden'),
      document.getElementById('dossier-panel').classList.contains('open')]), [true, true]);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#dossier-panel', (p) => p.classList.contains('open')), false);
    await close();
  });

  test('a failed opening says why; the next one shows Loading... again', async () => {
    const { page, close } = await open({ responses: { ...FULL, fetch_symbol_alerts: { error: 'HTTP 502' } } });
    await page.evaluate(async () => (await import('/dossier.js')).openSymbolDossier('BAD'));
    await waitText(page, '#dossier-loading', 'Failed to load: HTTP 502');
    assert.equal(await page.$eval('#dossier-content', (c) => c.hidden), true);
    await page.evaluate(() => { window.__bridgeConfig.responses.fetch_symbol_alerts = { result: { page: 1, pages: 1, total: 0, alerts: [] }, held: true }; });
    await page.evaluate(() => import('/dossier.js').then((m) => { m.openSymbolDossier('GOOD'); }));
    assert.equal(await text(page, '#dossier-loading'), 'Loading...');
    assert.equal(await page.evaluate(() => window.__bridge.release('fetch_symbol_alerts')), 1);
    await page.waitForFunction(() => !document.getElementById('dossier-content').hidden);
    await close();
  });

  test('the 5-second refresh keeps the zoom; a symbol without bars shows so and never refreshes', async () => {
    const { page, close } = await open({ responses: FULL, pausedClock: true });
    await page.evaluate(async () => (await import('/dossier.js')).openSymbolDossier('ZOOM'));
    await page.clock.runFor(100);
    await waitText(page, '#dossier-chart-status', '200 bars · 5s');
    await page.evaluate(() => window.__charts[0].chart.timeScale().setVisibleLogicalRange({ from: 50, to: 120 }));
    await page.clock.runFor(5000);
    await page.waitForFunction(() => window.__bridge.callsOf('fetch_candles').length === 2);
    await page.clock.runFor(100);
    const range = await page.evaluate(() => window.__charts[0].chart.timeScale().getVisibleLogicalRange());
    assert.deepEqual([Math.round(range.from), Math.round(range.to)], [50, 120]);
    assert.equal((await charts(page)).length, 1, 'a refresh keeps the chart');
    assert.equal((await charts(page))[0].candleData.length, 2);

    await page.evaluate(() => { window.__bridgeConfig.responses.fetch_candles = { result: [] }; });
    await page.evaluate(async () => (await import('/dossier.js')).openSymbolDossier('EMPTY'));
    await page.clock.runFor(100);
    await waitText(page, '#dossier-chart-status', 'No bar data available');
    const before = (await callsOf(page, 'fetch_candles')).length;
    await page.clock.runFor(15_000);
    assert.equal((await callsOf(page, 'fetch_candles')).length, before, 'no refresh without bars');
    assert.equal((await charts(page)).at(-1).removed, false, 'an empty chart stands');
    await close();
  });

  test('hovering a row for 500 ms shows its 1-minute preview; a click removes it', async () => {
    const alert = makeAlert({ symbol: 'HOV' });
    const { page, close } = await open({ responses: { ...FULL, get_alerts: { result: [alert] }, fetch_candles: { result: candles(120, { step: 60 }) } } });
    await page.hover('#alert-tbody tr[data-symbol="HOV"] td.symbol');
    await page.waitForFunction(() => !document.getElementById('chart-preview').hidden);
    assert.equal(await text(page, '#chart-preview-title'), 'HOV (1m)');
    assert.deepEqual((await callsOf(page, 'fetch_candles')).map((c) => c.args), [{ symbol: 'HOV', timeframe: '1m', limit: 120 }]);
    const box = await page.$eval('#chart-preview', (b) => [b.getBoundingClientRect().left, b.getBoundingClientRect().top]);
    const row = await page.$eval('#alert-tbody tr[data-symbol="HOV"]', (r) => r.getBoundingClientRect().toJSON());
    const expectLeft = Math.max(8, Math.min(row.right + 8 + 300 > 1400 ? row.left - 308 : row.right + 8, 1400 - 308));
    assert.deepEqual(box, [expectLeft, Math.max(8, row.top - 40)]);
    assert.equal((await charts(page)).filter((c) => c.el === 'chart-preview-canvas').length, 1);
    // Any click ends it, with the pointer still on the row.
    await page.evaluate(() => document.querySelector('.header').dispatchEvent(new MouseEvent('click', { bubbles: true })));
    assert.equal(await page.$eval('#chart-preview', (b) => b.hidden), true);
    assert.equal((await charts(page))[0].removed, true);
    await close();
  });
});
