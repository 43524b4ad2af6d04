// The pattern and news panes and the article dialog in headless Chromium, against the stub
// bridge: caps, badges, pause, symbol news, keyboard, news contexts and the dialog's
// fallbacks and sanitising.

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

// allowedViolations: Chromium reports an inline handler attribute against the policy as
// soon as any parser (even an inert one, as the sanitiser's) reads it, though nothing runs.
async function open(opts = {}, allowedViolations = []) {
  const ctx = await openPage(h, opts);
  ctx.close = async () => {
    const violations = await ctx.page.evaluate(() => window.__cspViolations);
    assert.deepEqual(violations.filter((v) => !allowedViolations.includes(v)), [], 'content security policy violations');
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

const emitMany = (page, name, payloads) =>
  page.evaluate(([n, list]) => list.forEach((p) => window.__bridge.emit(n, p)), [name, payloads]);
const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const setAnswer = (page, name, answer) =>
  page.evaluate(([n, a]) => {
    window.__bridgeConfig.responses = window.__bridgeConfig.responses || {};
    window.__bridgeConfig.responses[n] = a;
  }, [name, answer]);
const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
const newsIds = (page) => page.$$eval('#news-list .news-item', (items) => items.map((i) => i.dataset.articleId));
const selectedId = (page) => page.$$eval('#news-list .news-item.selected', (items) => items.map((i) => i.dataset.articleId));

function article(id, over = {}) {
  return {
    article_id: id, timestamp: '2024-06-03T14:30:05Z', source: 'benzinga', symbols: ['AAA'],
    headline: 'Headline ' + id, url: null, summary: null, ...over,
  };
}

function pattern(symbol, over = {}) {
  return { symbol, direction: 'long', pattern_type: 'bull_flag', entry_price: 4.5, tier: 'A', timestamp: '2024-06-03T14:30:05Z', ...over };
}

describe('pattern pane', () => {
  test('the 101st pattern drops the oldest; items carry their text and classes', async () => {
    const { page, close } = await open();
    // The flash lasts a second: it is counted in the frame that shows the list, so that a
    // slow round trip to the test cannot outlast it.
    const flashing = await page.evaluate((list) => {
      list.forEach((p) => window.__bridge.emit('new-pattern', p));
      return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() =>
        resolve(document.querySelectorAll('#pattern-list .pattern-item.new-row').length))));
    }, Array.from({ length: 101 }, (_, i) => pattern('P' + i)));
    const symbols = await page.$$eval('#pattern-list .pattern-item', (items) => items.map((i) => i.dataset.symbol));
    assert.equal(symbols.length, 100);
    assert.equal(symbols[0], 'P100');
    assert.equal(symbols[99], 'P1');
    assert.equal(flashing, 1, 'the new top item flashes');
    await close();
  });

  const itemCases = [
    // [name, pattern, [direction class, sign], type text, price, [tier class, tier text]]
    ['long A bull_flag', pattern('L', {}), ['long', '▲'], 'bull flag', '@$4.50', ['tier-a', 'A']],
    ['short b', pattern('S', { direction: 'SHORT', tier: 'b', entry_price: 12 }), ['short', '▼'], 'bull flag', '@$12.00', ['tier-b', 'B']],
    ['fade tier shows F', pattern('F', { tier: 'fade' }), ['long', '▲'], 'bull flag', '@$4.50', ['tier-fade', 'F']],
    ['no tier, no price, no type, other direction', pattern('N', { tier: null, entry_price: null, pattern_type: null, direction: 'flat' }),
      ['neutral', '●'], 'unknown', '@$0.00', ['tier-c', 'C']],
  ];
  test('direction, type, price and tier of an item (table of cases)', async () => {
    const { page, close } = await open();
    for (const [name, p, dir, type, price, tier] of itemCases) {
      await emitMany(page, 'new-pattern', [p]);
      await nextFrames(page);
      const got = await page.$eval('#pattern-list .pattern-item', (item) => ({
        dir: [item.querySelector('.pattern-direction').className, item.querySelector('.pattern-direction').textContent],
        type: item.querySelector('.pattern-type').textContent,
        price: item.querySelector('.pattern-price').textContent,
        tier: [item.querySelector('.pattern-tier').className, item.querySelector('.pattern-tier').textContent],
      }));
      assert.deepEqual(got, { dir: ['pattern-direction ' + dir[0], dir[1]], type, price, tier: ['pattern-tier ' + tier[0], tier[1]] }, name);
    }
    await close();
  });

  test('markup in a record stays text; a click opens the dossier without alert time or price', async () => {
    const { page, close } = await open();
    await emitMany(page, 'new-pattern', [pattern('<b>X</b>', { pattern_type: '<img src=x onerror=alert(1)>' })]);
    await nextFrames(page);
    assert.equal(await page.$$eval('#pattern-list b, #pattern-list img', (e) => e.length), 0);
    assert.equal(await text(page, '#pattern-list .pattern-symbol'), '<b>X</b>');
    await emitMany(page, 'new-pattern', [pattern('ZZZ')]);
    await nextFrames(page);
    await page.click('#pattern-list .pattern-item[data-symbol="ZZZ"]');
    await page.waitForFunction(() => document.getElementById('dossier-symbol-title').textContent === 'ZZZ');
    assert.deepEqual((await callsOf(page, 'fetch_symbol_profile')).map((c) => c.args), [{ symbol: 'ZZZ' }]);
    await close();
  });
});

describe('news pane', () => {
  test('the 201st article drops the oldest; history comes first at start-up', async () => {
    const history = [article('h1'), article('h2')];
    const { page, close } = await open({ responses: { fetch_recent_news: { result: history } } });
    await nextFrames(page);
    assert.deepEqual(await newsIds(page), ['h1', 'h2']);
    await emitMany(page, 'new-news', Array.from({ length: 199 }, (_, i) => article('n' + i)));
    await nextFrames(page);
    const ids = await newsIds(page);
    assert.equal(ids.length, 200);
    assert.equal(ids[0], 'n198');
    assert.equal(ids[199], 'h1', 'the 201st article pushed out the oldest');
    await close();
  });

  test('an item shows badge, three symbols, headline and local time, all as text', async () => {
    const { page, close } = await open();
    await emitMany(page, 'new-news', [
      article('a1', { source: 'Dow Jones', symbols: ['AAA', 'BBB', 'CCC', 'DDD'], headline: '<i>Big</i> news' }),
      article('a2', { source: null, symbols: undefined, headline: undefined, timestamp: null, created_at: '2024-06-03T15:00:00Z' }),
    ]);
    await nextFrames(page);
    const items = await page.$$eval('#news-list .news-item', (list) => list.map((i) => ({
      badge: [i.querySelector('.news-source-badge').className, i.querySelector('.news-source-badge').textContent],
      symbols: i.querySelector('.news-symbols').textContent,
      headline: i.querySelector('.news-headline').textContent,
      time: i.querySelector('.news-time').textContent,
      elements: i.querySelectorAll('i').length,
    })));
    // The page runs in New York time (UTC-4 in June).
    assert.deepEqual(items, [
      { badge: ['news-source-badge', 'UNK'], symbols: '', headline: '', time: '2024-06-03 11:00:00', elements: 0 },
      { badge: ['news-source-badge dj', 'DJ'], symbols: 'AAA, BBB, CCC', headline: '<i>Big</i> news', time: '2024-06-03 10:30:05', elements: 0 },
    ]);
    await close();
  });

  test('pausing buffers articles with a count in the label; unpausing puts them on top', async () => {
    const { page, close } = await open();
    await emitMany(page, 'new-news', [article('old')]);
    await nextFrames(page);
    await page.check('#pause-news');
    await emitMany(page, 'new-news', [article('p1'), article('p2'), article('p3')]);
    await nextFrames(page);
    assert.equal(await text(page, '#pause-news-label'), 'Pause (3)');
    assert.deepEqual(await newsIds(page), ['old']);
    await page.uncheck('#pause-news');
    assert.equal(await text(page, '#pause-news-label'), 'Pause');
    assert.deepEqual(await newsIds(page), ['p3', 'p2', 'p1', 'old']);
    await close();
  });

  test('selecting symbols fetches their news; Filter off shows the live list', async () => {
    const alerts = [makeAlert({ symbol: 'AAA' }), makeAlert({ symbol: 'BBB' })];
    const { page, close } = await open({
      responses: { get_alerts: { result: alerts }, fetch_news_for_symbols: { result: [article('f1', { symbols: ['AAA'] })], held: true } },
    });
    await emitMany(page, 'new-news', [article('live1', { symbols: ['ZZZ'] })]);
    await nextFrames(page);
    await page.click('.symbol-item[data-symbol="AAA"]');
    assert.equal(await text(page, '#news-list'), 'Loading news...');
    assert.equal(await page.evaluate(() => window.__bridge.release('fetch_news_for_symbols')), 1);
    await page.waitForFunction(() => document.querySelector('#news-list .news-item[data-article-id="f1"]'));
    assert.deepEqual(await newsIds(page), ['f1']);
    assert.deepEqual((await callsOf(page, 'fetch_news_for_symbols')).map((c) => c.args), [{ symbols: ['AAA'], limit: 50 }]);

    await page.uncheck('#filter-news-by-symbol');
    assert.deepEqual(await newsIds(page), ['live1']);
    await page.check('#filter-news-by-symbol');
    assert.deepEqual(await newsIds(page), ['f1']);

    // An empty answer says so instead of leaving the pane blank.
    await setAnswer(page, 'fetch_news_for_symbols', { result: [] });
    await page.click('.symbol-item[data-symbol="BBB"]', { modifiers: ['Control'] });
    await page.waitForFunction(() => document.querySelector('#news-list .news-empty'));
    assert.equal(await text(page, '#news-list'), 'No recent news for AAA, BBB');
    assert.deepEqual((await callsOf(page, 'fetch_news_for_symbols')).at(-1).args, { symbols: ['AAA', 'BBB'], limit: 50 });

    // A failed fetch shows the same; clearing the selection brings the live list back.
    await setAnswer(page, 'fetch_news_for_symbols', { error: 'offline' });
    await page.click('.symbol-item[data-symbol="AAA"]', { modifiers: ['Control'] });
    await page.waitForFunction(() => document.querySelector('#news-list .news-empty')?.textContent === 'No recent news for BBB');
    await page.click('.symbol-item[data-symbol="BBB"]', { modifiers: ['Control'] });
    await page.waitForFunction(() => document.querySelector('#news-list .news-item[data-article-id="live1"]'));
    await close();
  });

  test('the answer to the latest selection wins, however late the earlier one comes', async () => {
    const alerts = [makeAlert({ symbol: 'AAA' }), makeAlert({ symbol: 'BBB' })];
    const { page, close } = await open({
      responses: { get_alerts: { result: alerts }, fetch_news_for_symbols: { result: [article('slow', { symbols: ['AAA'] })], delayMs: 600 } },
    });
    await page.click('.symbol-item[data-symbol="AAA"]');
    await setAnswer(page, 'fetch_news_for_symbols', { result: [article('quick', { symbols: ['BBB'] })] });
    await page.click('.symbol-item[data-symbol="BBB"]');
    await page.waitForFunction(() => document.querySelector('#news-list .news-item[data-article-id="quick"]'));
    await page.waitForTimeout(900); // the slow answer for AAA has come meanwhile
    assert.deepEqual(await newsIds(page), ['quick']);
    await close();
  });

  test('an article from a news context and again from the feed is listed once; the arrows move on', async () => {
    const { page, close } = await open();
    await emitMany(page, 'new-news', [article('old')]);
    await emitMany(page, 'news-context', [{
      symbol: 'AAA', has_breaking_news: true, timestamp: '2024-06-03T14:30:00Z',
      articles: [{ article_id: 'dup', headline: 'Same story', article_time: '2024-06-03T14:30:05Z', provider: 'BZ' }],
    }]);
    await emitMany(page, 'new-news', [article('dup', { headline: 'Same story' })]);
    await nextFrames(page);
    assert.deepEqual(await newsIds(page), ['dup', 'old']);
    await page.focus('#news-list');
    const walk = [];
    for (let i = 0; i < 3; i += 1) {
      await page.keyboard.press('ArrowDown');
      walk.push((await selectedId(page))[0]);
    }
    assert.deepEqual(walk, ['dup', 'old', 'dup']);
    await close();
  });

  test('keyboard: arrows walk the list with wrap-around, Enter opens, double-click opens', async () => {
    const { page, close } = await open({ responses: { fetch_article_content: { result: { content: '<p>Body</p>' } } } });
    await emitMany(page, 'new-news', [article('c'), article('b'), article('a')]); // shown a, b, c
    await nextFrames(page);
    await page.focus('#news-list');
    const steps = [
      // [key, selected after]
      ['ArrowUp', 'c'], // nothing selected: the last
      ['ArrowDown', 'a'], // from the last: wraps to the first
      ['ArrowDown', 'b'],
      ['ArrowUp', 'a'],
      ['ArrowUp', 'c'], // from the first: wraps to the last
    ];
    for (const [key, want] of steps) {
      await page.keyboard.press(key);
      // The selection is drawn in the next frame, which a loaded machine may hold back.
      await page.waitForFunction((id) => [...document.querySelectorAll('#news-list .news-item.selected')]
        .map((i) => i.dataset.articleId).join() === id, want, { timeout: 3000 }).catch(() => {});
      assert.deepEqual(await selectedId(page), [want], `${key} selects ${want}`);
    }
    const focusRing = await page.$eval('#news-list', (el) => getComputedStyle(el).boxShadow);
    assert.match(focusRing, /inset/, 'the focused list shows its ring');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('news-modal-content').textContent === 'Body');
    assert.equal(await text(page, '#news-modal-headline'), 'Headline c');
    assert.deepEqual((await callsOf(page, 'fetch_article_content')).map((c) => c.args), [{ articleId: 'c' }]);
    await page.keyboard.press('Escape');
    assert.equal(await page.$eval('#news-modal', (m) => m.classList.contains('hidden')), true);

    await page.click('#news-list .news-item[data-article-id="b"]');
    await page.waitForSelector('#news-list .news-item.selected[data-article-id="b"]', { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await selectedId(page), ['b']);
    await page.dblclick('#news-list .news-item[data-article-id="a"]');
    await page.waitForFunction(() => document.getElementById('news-modal-headline').textContent === 'Headline a');
    await close();
  });
});

describe('news contexts', () => {
  function context(symbol, over = {}) {
    return {
      symbol, has_breaking_news: true, timestamp: '2024-02-02T07:59:00Z', keywords: ['FDA'], news_sentiment: 0.8,
      articles: [
        { article_id: 'ctx-new', headline: 'Newest', article_time: '2024-02-02T07:58:00Z', provider: 'DJ-N' },
        { article_id: 'ctx-old', headline: 'Older', article_time: '2024-02-02T07:50:00Z', provider: null },
      ],
      ...over,
    };
  }
  const alertsOf = (page, symbol) => page.evaluate(async (s) => {
    const { listedAlerts } = await import('/model.js');
    return listedAlerts().filter((a) => a.symbol === s).map((a) => [a.has_breaking_news, a.news_headline ?? null]);
  }, symbol);

  test('marks the alerts of its symbol and adds its articles once, newest on top', async () => {
    const alerts = [makeAlert({ symbol: 'CTX' }), makeAlert({ symbol: 'CTX' }), makeAlert({ symbol: 'OTH' })];
    const { page, close } = await open({ responses: { get_alerts: { result: alerts } } });
    await emitMany(page, 'news-context', [context('CTX')]);
    await nextFrames(page);
    assert.deepEqual(await alertsOf(page, 'CTX'), [[true, 'Newest'], [true, 'Newest']]);
    assert.deepEqual(await alertsOf(page, 'OTH'), [[false, null]]);
    assert.equal(await page.$$eval('#alert-tbody td.symbol.has-breaking-news', (e) => e.length), 2);
    assert.deepEqual(await newsIds(page), ['ctx-new', 'ctx-old']);
    const first = await page.$eval('#news-list .news-item', (i) => [i.className.includes('contract-news'), i.querySelector('.news-source-badge').textContent]);
    assert.deepEqual(first, [true, 'DJ']);
    // The same articles again add nothing.
    await emitMany(page, 'news-context', [context('CTX')]);
    await nextFrames(page);
    assert.deepEqual(await newsIds(page), ['ctx-new', 'ctx-old']);
    await close();
  });

  const ageCases = [
    // [minutes after the context, marked]
    [59, true],
    [60, true],
    [61, false],
  ];
  test('a new alert within 60 minutes of a context is marked, a later one is not (table of cases)', async () => {
    for (const [minutes, marked] of ageCases) {
      const { page, close } = await open({ pausedClock: true });
      await emitMany(page, 'news-context', [context('LATE', { articles: [] })]);
      await page.clock.runFor(minutes * 60_000);
      await emitMany(page, 'new-alert', [makeAlert({ symbol: 'LATE' })]);
      assert.deepEqual(await alertsOf(page, 'LATE'), [[marked, marked ? 'Breaking news available' : null]], `${minutes} minutes`);
      await close();
    }
  });
});

describe('article dialog', () => {
  const fallbackCases = [
    // [name, answer, article over, shown text, link shown]
    ['content as formatted text', { result: { content: '<p>Full <b>text</b></p>', summary: 'S' } }, {}, 'Full text', false],
    ['summary when no content', { result: { content: null, summary: '<p>Short</p>' } }, {}, 'Short', false],
    ['neither', { result: { content: '', summary: null } }, {}, 'No content available.', false],
    ['failure: the article\'s summary', { error: 'HTTP 500' }, { summary: 'Own summary' }, 'Own summary', false],
    ['failure without summary', { error: 'HTTP 500' }, {}, 'Failed to load content: HTTP 500', false],
    ['https link shown', { result: { content: 'x' } }, { url: 'https://news.example/a?b=1' }, 'x', true],
    ['script link hidden', { result: { content: 'x' } }, { url: 'javascript:alert(1)' }, 'x', false],
    ['data link hidden', { result: { content: 'x' } }, { url: 'data:text/html,<script>1</script>' }, 'x', false],
  ];
  test('content, summary and failure fallbacks; Open Original only for web addresses (table of cases)', async () => {
    const { page, close } = await open();
    for (const [name, answer, over, shown, linked] of fallbackCases) {
      await setAnswer(page, 'fetch_article_content', answer);
      await page.evaluate(async (a) => (await import('/newsmodal.js')).openNewsModal(a), article('d1', over));
      await page.waitForFunction(() => document.getElementById('news-modal-content').textContent !== 'Loading...');
      assert.equal(await text(page, '#news-modal-content'), shown, name);
      const link = await page.$eval('#news-modal-url', (a) => [!a.hidden, a.getAttribute('href')]);
      assert.deepEqual(link, linked ? [true, over.url] : [false, null], name + ' (link)');
    }
    const meta = await page.evaluate(() => ['news-modal-source', 'news-modal-symbols', 'news-modal-time'].map((id) => document.getElementById(id).textContent));
    assert.deepEqual(meta, ['BZ', 'AAA', '2024-06-03 10:30:05']);
    await close();
  });

  test('an article body with scripts, handlers and forms shows its text and runs nothing', async () => {
    const hostile = [
      '<p id="news-modal-close" class="modal" style="position:fixed;inset:0">Readable text</p>',
      '<script>window.__pwned = "script"</script>',
      '<img src="x" onerror="window.__pwned = \'onerror\'">',
      '<img src="https://tracker.example/pixel.gif">',
      '<a href="javascript:window.__pwned=\'link\'">click me</a>',
      '<a href="https://ok.example/">fine link</a>',
      '<form action="https://evil.example"><input name="q"><button>Go</button></form>',
      '<iframe src="https://evil.example"></iframe>',
      '<svg><script>window.__pwned = "svg"</script></svg>',
      '<style>body{display:none}</style>',
    ].join('');
    const { page, close } = await open({ responses: { fetch_article_content: { result: { content: hostile } } } },
      ['script-src-attr inline']);
    await page.evaluate(async (a) => (await import('/newsmodal.js')).openNewsModal(a), article('evil'));
    await page.waitForFunction(() => document.getElementById('news-modal-content').textContent.includes('Readable text'));
    const body = await page.$eval('#news-modal-content', (el) => ({
      tags: [...el.querySelectorAll('*')].map((e) => e.tagName.toLowerCase()),
      attrs: [...el.querySelectorAll('*')].flatMap((e) => [...e.attributes].map((a) => `${e.tagName.toLowerCase()}[${a.name}=${a.value}]`)),
    }));
    assert.deepEqual(body.tags, ['p', 'a', 'a']);
    assert.deepEqual(body.attrs, [
      'a[href=https://ok.example/]', 'a[target=_blank]', 'a[rel=noopener noreferrer]',
    ]);
    assert.equal(await page.$$eval('#news-modal-close', (e) => e.length), 1, 'no second element with a page id');
    await page.click('#news-modal-content a:not([href])');
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await page.evaluate(() => window.__pwned ?? null), null);
    await close();
  });
});
