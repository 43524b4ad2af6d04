// The window for keyboard and screen-reader users, on the real page in headless Chromium:
// Tab reaches every control of the sidebar and the table with a visible focus mark, the
// symbol list walks with the arrow keys, and the table, its rows, the list and the dialogs
// carry the roles and names a screen reader reads; axe-core's WCAG 2.1 A and AA rules find
// nothing in the main window, the settings dialog, the dossier and the shortcut sheet.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHarness } from './harness.mjs';
import { makeAlert, realisticSettings } from './fixtures.mjs';
import { auditViews } from './axe-views.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

const SYMBOLS = ['AAA', 'BBB', 'CCC'];
const responses = () => ({
  get_alerts: { result: SYMBOLS.map((symbol) => makeAlert({ symbol })) },
  get_settings: { result: realisticSettings() },
});

test('Tab reaches the filter controls, the symbol list and the table, each with a visible focus mark', async () => {
  const { page, errors, closeContext } = await openPage(h, { responses: responses() });
  const reached = new Map();
  for (let i = 0; i < 80; i += 1) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el === document.body) return null;
      const s = getComputedStyle(el);
      // A ring, an inner frame or a changed border: any of them shows where the keyboard is.
      // The table shows its focus as the row cursor.
      const marked = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 || s.boxShadow !== 'none' ||
        s.borderColor === 'rgb(59, 130, 246)' || !!el.querySelector('.row-cursor');
      return { id: el.id || el.tagName, marked };
    });
    if (at) reached.set(at.id, at.marked);
  }
  for (const id of ['filters-all-btn', 'filter-tier-a', 'filter-float-off', 'filter-min-price', 'filter-max-price',
    'filter-min-volume', 'filter-min-rvol', 'filter-min-move', 'filter-preset-select', 'symbol-search-input',
    'symbol-list', 'table-container', 'pause-btn', 'settings-btn']) {
    assert.ok(reached.has(id), `${id} is reached with Tab`);
  }
  const unmarked = [...reached].filter(([, marked]) => !marked).map(([id]) => id);
  assert.deepEqual(unmarked, [], 'every control reached shows its focus');
  assert.deepEqual(errors, []);
  await closeContext();
});

test('the symbol list walks with the arrow keys and chooses with Enter', async () => {
  const { page, errors, closeContext } = await openPage(h, { responses: responses() });
  const active = () => page.$eval('#symbol-list', (l) => {
    const id = l.getAttribute('aria-activedescendant');
    return id ? document.getElementById(id).dataset.symbol : null;
  });
  await page.focus('#symbol-list');
  assert.equal(await active(), 'AAA');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await active(), 'CCC', 'stops at the end');
  await page.keyboard.press('ArrowUp');
  assert.equal(await active(), 'BBB');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('.symbol-item[data-symbol="BBB"]').getAttribute('aria-selected') === 'true');
  const rows = await page.evaluate(async () => (await import('/model.js')).visibleAlerts().map((a) => a.symbol));
  assert.deepEqual(rows, ['BBB'], 'Enter selects as a click does');
  assert.equal(await page.evaluate(() => window.__bridge.calls.some((c) => c.name === 'toggle_pause')), false);
  await page.keyboard.press('End');
  assert.equal(await active(), 'CCC');
  await page.keyboard.press('Home');
  assert.equal(await active(), 'AAA');
  assert.deepEqual(errors, []);
  await closeContext();
});

test('roles and names: the table, its rows, the symbol list and the dialogs', async () => {
  const { page, errors, closeContext } = await openPage(h, { responses: responses() });
  assert.equal(await page.getByRole('group', { name: 'Alerts' }).count(), 1);
  assert.equal(await page.getByRole('table').count(), 1);
  assert.ok(await page.getByRole('row').count() >= 1 + SYMBOLS.length, 'header and alert rows are rows');
  assert.equal(await page.getByRole('columnheader', { name: 'Symbol' }).count(), 1);
  assert.equal(await page.getByRole('listbox', { name: 'Symbols' }).count(), 1);
  assert.deepEqual(await page.getByRole('listbox', { name: 'Symbols' }).getByRole('option').allTextContents(), ['AAA1', 'BBB1', 'CCC1']);
  assert.equal(await page.getByRole('textbox', { name: 'Minimum price' }).count(), 1);
  assert.equal(await page.getByRole('combobox', { name: 'Filter presets' }).count(), 1);
  await page.click('#settings-btn');
  assert.equal(await page.getByRole('dialog', { name: 'Settings' }).isVisible(), true);
  await page.click('#settings-cancel');
  await page.keyboard.press('?');
  assert.equal(await page.getByRole('dialog', { name: 'Keyboard shortcuts' }).isVisible(), true);
  assert.deepEqual(errors, []);
  await closeContext();
});

test('announce_alerts: off by default; tier-A and watched alerts go to a polite live region, folded', async () => {
  const region = (page) => page.$eval('#alert-announcer', (r) => r.textContent);
  const tierOf = (symbol, t) => makeAlert({ symbol, tier: t, tier_display: t, price: 2.5, move_percent: 6 });
  const off = await openPage(h, { responses: responses() });
  assert.deepEqual(await off.page.$eval('#alert-announcer', (r) => [r.getAttribute('role'), r.getAttribute('aria-live')]),
    ['status', 'polite']);
  await off.page.evaluate((a) => window.__bridge.emit('new-alert', a), tierOf('TOPA', 'A'));
  await off.page.waitForTimeout(100);
  assert.equal(await region(off.page), '', 'nothing is announced while the option is off');
  await off.page.click('#settings-btn');
  assert.equal(await off.page.$eval('#announce-alerts', (c) => c.checked), false);
  assert.equal(await off.page.getByLabel('Announce top-tier alerts to screen readers').count(), 1);
  await off.closeContext();

  const { page, errors, closeContext } = await openPage(h, {
    pausedClock: true,
    responses: { ...responses(), get_settings: { result: realisticSettings({ announce_alerts: true, watched_symbols: ['WAT'] }) } },
  });
  await page.clock.runFor(100);
  const emit = (a) => page.evaluate((x) => window.__bridge.emit('new-alert', x), a);
  await emit(tierOf('TOPA', 'A'));
  await page.clock.runFor(100);
  assert.equal(await region(page), 'TOPA HOD Break: $2.50 (+6.0%) \u00b7 Tier A');
  await page.clock.runFor(2000);
  await emit(tierOf('PLAIN', 'C'));
  await emit(tierOf('TOPA', 'A'));
  await page.clock.runFor(100);
  assert.equal(await region(page), 'TOPA HOD Break: $2.50 (+6.0%) \u00b7 Tier A', 'tier C and a folded repeat say nothing');
  await emit(tierOf('WAT', 'C'));
  await page.clock.runFor(100);
  assert.equal(await region(page), 'WAT HOD Break: $2.50 (+6.0%) \u00b7 Tier C', 'a watched symbol is told whatever its tier');
  assert.deepEqual(errors, []);
  await closeContext();
});

test('axe-core finds no WCAG 2.1 A or AA violation in any view', async () => {
  const views = await auditViews(h);
  assert.deepEqual(views.map((v) => v.view), ['main window', 'settings dialog', 'dossier', 'shortcut sheet']);
  const found = views.filter((v) => v.violations.length)
    .map((v) => `${v.view}: ${v.violations.length}\n  ${v.violations.join('\n  ')}`);
  assert.ok(found.length === 0, `violations:\n${found.join('\n')}`);
});
