// The table's keyboard in headless Chromium against the stub bridge: the row cursor, the
// keys that act on its row, "/" for the symbol search and the "?" sheet, beside the
// window's own shortcuts.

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
    assert.deepEqual(await ctx.page.evaluate(() => window.__cspViolations), [], 'content security policy violations');
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  // The start-up tip covers the bottom of the window for its first seconds.
  await ctx.page.click('#startup-tip .tip-close');
  await ctx.page.waitForSelector('#startup-tip', { state: 'hidden' });
  return ctx;
}

// n alerts S0 (newest) .. S<n-1>, a second apart.
function many(n, prefix = 'S') {
  const t0 = Date.now();
  return Array.from({ length: n }, (_, i) =>
    makeAlert({ symbol: prefix + i, timestamp: new Date(t0 - (i + 1) * 1000).toISOString() }));
}
const withAlerts = (list, more = {}) => ({ responses: { get_alerts: { result: list }, ...more } });

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__bridge.emit(n, p), [name, payload]);
const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);

// What the cursor is on, from the table itself (on screen or not).
const cursorAlert = (page) => page.evaluate(async () => {
  const t = (await import('/tablecursor.js')).cursorTarget();
  return t ? { symbol: t.alert.symbol, timestamp: t.alert.timestamp, group: t.group } : null;
});

// The cursor's row as drawn: its symbol, whether it lies wholly in the table's view below
// the sticky head, and the container's naming of it.
const cursorRow = (page) => page.evaluate(() => {
  const c = document.getElementById('table-container');
  const rows = [...document.querySelectorAll('#alert-tbody tr.row-cursor')];
  if (rows.length === 0) return null;
  const box = c.getBoundingClientRect();
  const head = document.querySelector('#alert-table thead').getBoundingClientRect().height;
  const top = rows[0].getBoundingClientRect().top;
  const bottom = rows.at(-1).getBoundingClientRect().bottom;
  return {
    symbol: rows[0].dataset.symbol,
    inView: top >= box.top + head - 1 && bottom <= box.bottom + 1,
    top,
    active: c.getAttribute('aria-activedescendant') === rows[0].id && rows[0].id !== '',
    scrollTop: c.scrollTop,
  };
});

async function press(page, ...keys) {
  for (const k of keys) await page.keyboard.press(k);
  await nextFrames(page);
}

const focusTable = (page) => page.focus('#table-container');

describe('row cursor', () => {
  test('arrows and J/K walk the rows, Home and End go to the ends, and the cursor is scrolled into view', async () => {
    const { page, close } = await open(withAlerts(many(200)));
    await focusTable(page);
    const steps = [
      // [keys, cursor on, scrolled by the step]
      [['ArrowDown'], 'S0', false], // no cursor yet: it appears on the first row in view
      [['ArrowDown'], 'S1', false],
      [['j', 'j', 'J'], 'S4', false],
      [Array(26).fill('j'), 'S30', true], // far below the first screen
      [['k'], 'S29', false],
      [['ArrowUp'], 'S28', false],
      [['End'], 'S199', true],
      [['ArrowDown'], 'S199', false], // no row below the last
      [['Home'], 'S0', true],
      [['K'], 'S0', false],
    ];
    for (const [keys, want, scrolls] of steps) {
      const before = await page.$eval('#table-container', (c) => c.scrollTop);
      await press(page, ...keys);
      const row = await cursorRow(page);
      const label = `${keys.join(' ')} -> ${want}`;
      assert.equal((await cursorAlert(page)).symbol, want, label);
      assert.ok(row, `${label}: the cursor row is drawn`);
      assert.equal(row.symbol, want, label);
      assert.ok(row.inView, `${label}: in view`);
      assert.ok(row.active, `${label}: the container names it`);
      assert.equal(row.scrollTop !== before, scrolls, `${label}: scrolled ${before} -> ${row.scrollTop}`);
    }
    assert.equal(await page.$eval('#table-container', (c) => c.scrollTop), 0, 'Home is the top');
    const looks = await page.$eval('#alert-tbody tr.row-cursor', (r) => getComputedStyle(r).boxShadow);
    assert.match(looks, /inset/, 'the cursor is drawn');
    await close();
  });

  test('a click puts the cursor on the clicked row', async () => {
    const { page, close } = await open(withAlerts(many(20)));
    await page.click('#alert-tbody tr.alert-row-1[data-symbol="S3"] td.price');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'table-container', 'the click focuses the table');
    await press(page, 'Escape'); // the dossier the click opened
    await press(page, 'j');
    assert.equal((await cursorAlert(page)).symbol, 'S4');
    await close();
  });

  test('the cursor stays on its alert when alerts arrive above it and when the order changes', async () => {
    const list = many(200);
    const { page, close } = await open(withAlerts(list));
    await focusTable(page);
    const t = Date.now();
    const fresh = (name, i) => makeAlert({ symbol: name, timestamp: new Date(t + i * 10).toISOString() });

    // At the top: rows go in above it, it keeps its alert.
    await press(page, 'ArrowDown', 'j', 'j');
    for (let i = 0; i < 3; i++) await emit(page, 'new-alert', fresh('TOP' + i, i));
    await nextFrames(page);
    assert.deepEqual(await cursorAlert(page), { symbol: 'S2', timestamp: list[2].timestamp, group: false });
    await press(page, 'k');
    assert.equal((await cursorAlert(page)).symbol, 'S1', 'the next key moves from where it is now');

    // Scrolled away: the rows read stay put, the cursor with them.
    await press(page, ...Array(40).fill('j'));
    const before = await cursorRow(page);
    assert.equal(before.symbol, 'S41');
    for (let i = 0; i < 5; i++) await emit(page, 'new-alert', fresh('NEW' + i, 10 + i));
    await nextFrames(page);
    const after = await cursorRow(page);
    assert.equal(after.symbol, 'S41');
    assert.ok(Math.abs(after.top - before.top) < 1, `moved from ${before.top} to ${after.top}`);
    await press(page, 'j');
    assert.equal((await cursorAlert(page)).symbol, 'S42');

    // A new sort puts the same alert elsewhere; the walk follows the new order.
    await page.click('#alert-table th[data-sort="symbol"]');
    await nextFrames(page);
    assert.equal((await cursorAlert(page)).symbol, 'S42');
    const order = await page.evaluate(async () => (await import('/model.js')).visibleAlerts().map((a) => a.symbol));
    await press(page, 'j');
    assert.equal((await cursorAlert(page)).symbol, order[order.indexOf('S42') + 1]);
    assert.equal((await cursorRow(page)).inView, true);
    await close();
  });

  test('the core\'s list read again keeps the cursor on the same alert', async () => {
    const list = many(30).map((a, i) => ({ ...a, seq: 30 - i }));
    const { page, close } = await open(withAlerts(list));
    await focusTable(page);
    await press(page, 'ArrowDown', 'j', 'j', 'j');
    // alerts-reset: the page reads the list anew; the same alerts as new records, one more on top.
    await page.evaluate((rows) => { window.__bridgeConfig.responses.get_alerts = { result: rows }; }, [makeAlert({ symbol: 'RESET', seq: 31, timestamp: new Date(Date.now() + 1000).toISOString() }), ...list.map((a) => ({ ...a }))]);
    await emit(page, 'alerts-reset', null);
    await page.waitForFunction(() => window.__bridge.callsOf('get_alerts').length === 2);
    await nextFrames(page);
    assert.equal((await cursorAlert(page)).symbol, 'S3');
    await close();
  });

  // symbols in list order, the cursor's row, the row it is on after M
  const muteCases = [
    ['the row below takes it', ['AAA', 'BBB', 'AAA', 'CCC'], 1, 2],
    ['the last row: the one above', ['AAA', 'BBB', 'CCC', 'DDD'], 3, 2],
    ['every row of the symbol goes: the nearest left', ['AAA', 'BBB', 'AAA', 'AAA', 'CCC'], 2, 1],
  ];
  test('M mutes the cursor row\'s symbol and the cursor moves to the nearest shown row', async () => {
    for (const [name, symbols, at, lands] of muteCases) {
      const t0 = Date.now();
      const list = symbols.map((s, i) => makeAlert({ symbol: s, timestamp: new Date(t0 - (i + 1) * 1000).toISOString() }));
      const { page, close } = await open(withAlerts(list));
      await focusTable(page);
      await press(page, 'Home', ...Array(at).fill('j'));
      const muted = symbols[at];
      await press(page, 'm');
      assert.deepEqual(await page.evaluate(async () => [...(await import('/state.js')).state.mutedSymbols]), [muted], name);
      assert.deepEqual(await cursorAlert(page), { symbol: symbols[lands], timestamp: list[lands].timestamp, group: false }, name);
      assert.equal((await cursorRow(page)).symbol, symbols[lands], name);
      assert.equal(await page.$eval('#unmute-all-btn', (b) => b.hidden), false, name);
      await close();
    }
  });

  test('grouped, the cursor walks group heads and open members; Enter on a head opens its symbol', async () => {
    const t0 = Date.now();
    const at = (i) => new Date(t0 - (i + 1) * 1000).toISOString();
    const list = [
      makeAlert({ symbol: 'AAA', timestamp: at(0) }), makeAlert({ symbol: 'BBB', timestamp: at(1) }),
      makeAlert({ symbol: 'AAA', timestamp: at(2) }), makeAlert({ symbol: 'CCC', timestamp: at(3) }),
    ];
    const { page, close } = await open(withAlerts(list));
    await focusTable(page);
    await press(page, 'Home', 'j', 'j'); // on the second AAA
    await press(page, 'g');
    assert.deepEqual(await cursorAlert(page), { symbol: 'AAA', timestamp: at(0), group: true }, 'folded into its group');
    await press(page, 'j');
    assert.deepEqual(await cursorAlert(page), { symbol: 'BBB', timestamp: at(1), group: true });
    await press(page, 'g');
    assert.deepEqual(await cursorAlert(page), { symbol: 'BBB', timestamp: at(1), group: false }, 'the head alone again');
    await press(page, 'g', 'Home');
    assert.deepEqual(await cursorAlert(page), { symbol: 'AAA', timestamp: at(0), group: true });
    await page.click('.group-expand-icon');
    await focusTable(page);
    await press(page, 'j');
    assert.deepEqual(await cursorAlert(page), { symbol: 'AAA', timestamp: at(2), group: false }, 'the open member');
    await press(page, 'j', 'j');
    assert.equal((await cursorAlert(page)).symbol, 'CCC');
    await press(page, 'Home');
    await press(page, 'Enter');
    await page.waitForFunction(() => window.__bridge.callsOf('fetch_symbol_profile').length === 1);
    assert.deepEqual((await callsOf(page, 'fetch_symbol_profile')).map((c) => c.args), [{ symbol: 'AAA' }]);
    await close();
  });
});

describe('keys on the cursor row', () => {
  test('Enter opens the cursor row\'s dossier with its time and price', async () => {
    const list = many(10);
    const { page, close } = await open(withAlerts(list));
    await focusTable(page);
    await press(page, 'ArrowDown', 'j', 'Enter');
    await page.waitForFunction(() => window.__bridge.callsOf('fetch_symbol_profile').length === 1);
    assert.deepEqual((await callsOf(page, 'fetch_symbol_profile')).map((c) => c.args), [{ symbol: 'S1' }]);
    assert.equal(await page.$eval('#dossier-symbol-title', (e) => e.textContent), 'S1');
    await close();
  });

  // How the copy goes: the asynchronous clipboard, or the old way when it refuses.
  const copyCases = [
    ['the clipboard takes it', 'ok', { written: ['S2'], copied: [] }],
    ['the clipboard refuses: copied from a selection', 'refuse', { written: ['S2'], copied: ['S2'] }],
  ];
  test('C copies the cursor row\'s symbol', async () => {
    for (const [name, mode, want] of copyCases) {
      const { page, close } = await open({
        ...withAlerts(many(5)),
        before: `(() => {
          window.__copies = { written: [], copied: [] };
          const mode = ${JSON.stringify(mode)};
          Object.defineProperty(navigator, 'clipboard', { configurable: true, value: {
            writeText: (t) => { window.__copies.written.push(t); return mode === 'ok' ? Promise.resolve() : Promise.reject(new Error('denied')); },
          } });
          document.execCommand = (cmd) => {
            if (cmd === 'copy') window.__copies.copied.push(document.activeElement.value);
            return true;
          };
        })();`,
      });
      await focusTable(page);
      await press(page, 'ArrowDown', 'j', 'j', 'c');
      await page.waitForFunction((n) => window.__copies.written.length === 1 && window.__copies.copied.length === n, want.copied.length);
      assert.deepEqual(await page.evaluate(() => window.__copies), want, name);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'table-container', `${name}: the focus stays`);
      await close();
    }
  });

  // What is open, and how to open it with the table focused afterwards.
  const openers = [
    ['the dossier', async (page) => { await press(page, 'Enter'); }],
    ['the settings', async (page) => { await page.click('#settings-btn'); await page.waitForSelector('#settings-modal:not(.hidden)'); }],
    ['the context menu', async (page) => { await page.click('#alert-tbody tr[data-symbol="S1"]', { button: 'right' }); }],
    ['the article dialog', async (page) => { await page.evaluate(async () => (await import('/newsmodal.js')).openNewsModal({ article_id: 'x', headline: 'H', symbols: [] })); }],
    ['the shortcut sheet', async (page) => { await press(page, '?'); }],
  ];
  test('with a panel, dialog or menu open the table keys do nothing', async () => {
    const { page, close } = await open(withAlerts(many(10)));
    for (const [name, openIt] of openers) {
      await focusTable(page);
      await press(page, 'Home', 'j');
      await openIt(page);
      await focusTable(page);
      await press(page, 'j', 'End', 'm', 'Enter');
      assert.equal((await cursorAlert(page)).symbol, 'S1', name);
      assert.deepEqual(await page.evaluate(async () => [...(await import('/state.js')).state.mutedSymbols]), [], name);
      await press(page, 'Escape');
      assert.deepEqual(await page.evaluate(async () => [
        (await import('/dossier.js')).isDossierOpen(), (await import('/settings.js')).isSettingsOpen(),
        (await import('/contextmenu.js')).isContextMenuOpen(), (await import('/newsmodal.js')).isNewsModalOpen(),
        (await import('/shortcutsheet.js')).isShortcutSheetOpen(),
      ]), [false, false, false, false, false], `${name}: Escape closed it`);
    }
    await close();
  });

  test('keys typed into a text field stay with the field', async () => {
    const { page, close } = await open(withAlerts(many(10)));
    await focusTable(page);
    await press(page, 'ArrowDown', 'j');
    await page.focus('#symbol-search-input');
    await press(page, 'j', 'k', 'ArrowDown', 'End', 'm', 'c', '/', '?', 'Enter');
    assert.equal(await page.$eval('#symbol-search-input', (e) => e.value), 'jkmc/?');
    assert.equal((await cursorAlert(page)).symbol, 'S1');
    assert.deepEqual(await page.evaluate(async () => [...(await import('/state.js')).state.mutedSymbols]), []);
    assert.equal(await page.$eval('#shortcut-sheet', (m) => m.classList.contains('hidden')), true);
    assert.equal((await callsOf(page, 'fetch_symbol_profile')).length, 0);
    await close();
  });
});

describe('window keys beside the table', () => {
  // Where the focus is when "/" is pressed.
  const places = [
    ['nothing', (page) => page.evaluate(() => document.activeElement.blur())],
    ['the table', (page) => page.focus('#table-container')],
    ['the news list', (page) => page.focus('#news-list')],
    ['a button', (page) => page.focus('#pause-btn')],
    ['the dossier', async (page) => { await page.focus('#table-container'); await press(page, 'ArrowDown', 'Enter'); }],
  ];
  test('"/" focuses the symbol lookup from anywhere, without typing the slash', async () => {
    const { page, close } = await open(withAlerts(many(3)));
    for (const [name, focus] of places) {
      await page.evaluate(() => { const i = document.getElementById('dossier-search-input'); i.value = ''; i.blur(); });
      await focus(page);
      await press(page, '/');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'dossier-search-input', name);
      assert.equal(await page.$eval('#dossier-search-input', (e) => e.value), '', name);
    }
    // Behind a dialog the search is out of reach: the key stays with the dialog.
    await page.click('#dossier-close');
    await page.click('#settings-btn');
    await page.waitForSelector('#settings-modal:not(.hidden)');
    await page.focus('#settings-cancel');
    await press(page, '/');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-cancel', 'behind the settings');
    await close();
  });

  function article(id) {
    return { article_id: id, timestamp: '2024-06-03T14:30:05Z', source: 'benzinga', symbols: ['AAA'], headline: 'Headline ' + id, url: null, summary: null };
  }
  test('Enter opens the selected article from the news list, and the cursor row\'s dossier from the table', async () => {
    const { page, close } = await open(withAlerts(many(5), { fetch_article_content: { result: { content: '<p>Body</p>' } } }));
    await emit(page, 'new-news', article('a'));
    await nextFrames(page);
    await focusTable(page);
    await press(page, 'ArrowDown');
    await page.click('#news-list .news-item[data-article-id="a"]');
    await press(page, 'Enter');
    await page.waitForSelector('#news-modal:not(.hidden)');
    assert.equal(await page.$eval('#news-modal-headline', (e) => e.textContent), 'Headline a');
    assert.equal((await callsOf(page, 'fetch_symbol_profile')).length, 0, 'no dossier');
    await press(page, 'Escape');
    // The article is still selected; with the table focused Enter is the table's.
    await focusTable(page);
    await press(page, 'Enter');
    await page.waitForFunction(() => window.__bridge.callsOf('fetch_symbol_profile').length === 1);
    assert.equal(await page.$eval('#news-modal', (m) => m.classList.contains('hidden')), true);
    assert.equal((await callsOf(page, 'fetch_article_content')).length, 1);
    await close();
  });

  const closers = [['?'], ['Escape'], ['Shift+Slash']];
  test('"?" shows the sheet of every shortcut; "?" or Escape closes it and the focus goes back', async () => {
    const { page, close } = await open(withAlerts(many(3)));
    for (const [closeKey] of closers) {
      await focusTable(page);
      await press(page, '?');
      assert.equal(await page.$eval('#shortcut-sheet', (m) => m.classList.contains('hidden')), false, closeKey);
      await press(page, closeKey);
      assert.equal(await page.$eval('#shortcut-sheet', (m) => m.classList.contains('hidden')), true, closeKey);
      assert.equal(await page.$eval('#settings-modal', (m) => m.classList.contains('hidden')), true, `${closeKey}: no settings`);
      assert.equal(await page.evaluate(() => document.activeElement.id), 'table-container', `${closeKey}: focus back`);
    }
    await press(page, '?');
    const groups = await page.$$eval('#shortcut-sheet .shortcut-group', (gs) => gs.map((g) => ({
      title: g.querySelector('h3').firstChild.textContent.trim(),
      keys: [...g.querySelectorAll('dt')].map((dt) => dt.textContent.replace(/\s+/g, ' ').trim()),
    })));
    assert.deepEqual(groups.map((g) => g.title), ['Table', 'Window']);
    assert.deepEqual(groups[0].keys, ['↑ ↓ or K J', 'Home End', 'Enter', 'M', 'C']);
    for (const k of ['/', '?', 'Space', 'G', 'Esc', 'Enter', 'Ctrl+E', 'Ctrl+W', 'Ctrl+Shift+D or I']) {
      assert.ok(groups[1].keys.includes(k), `the window's ${k}`);
    }
    await close();
  });
});
