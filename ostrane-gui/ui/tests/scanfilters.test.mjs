// Scan limits and filter presets on the real page in headless Chromium, with the stub
// bridge: what each field hides, what it refuses, the banner's count, the settings record,
// and presets saved, restored and deleted.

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

const callsOf = (page, name) => page.evaluate((n) => window.__bridge.callsOf(n), name);
const shown = (page) => page.evaluate(async () => (await import('/model.js')).visibleAlerts().map((a) => a.symbol).sort());
const lastSaved = async (page) => {
  await page.waitForFunction(() => window.__bridge.callsOf('update_settings').length > 0);
  const calls = await callsOf(page, 'update_settings');
  return calls[calls.length - 1].args.settings;
};
const SCAN_KEYS = ['min_price_filter', 'max_price_filter', 'min_volume_filter', 'min_rvol_filter', 'min_move_filter'];
const scanPart = (record) => Object.fromEntries(SCAN_KEYS.filter((k) => k in record).map((k) => [k, record[k]]));

async function enter(page, id, value) {
  await page.fill(`#${id}`, value);
  await page.press(`#${id}`, 'Enter');
}

// CHEAP $0.80; PRICY $45; THIN 80K shares; FLAT relative volume 1.1; DRIFT moves -0.4 %;
// BARE has none of the values; GOOD passes every limit below.
const alert = (over) => makeAlert({ price: 5, volume: 2_000_000, volume_ratio: 3, move_percent: 4, ...over });
const ALERTS = [
  alert({ symbol: 'CHEAP', price: 0.8 }),
  alert({ symbol: 'PRICY', price: 45 }),
  alert({ symbol: 'THIN', volume: 80000 }),
  alert({ symbol: 'FLAT', volume_ratio: 1.1 }),
  alert({ symbol: 'DRIFT', move_percent: -0.4 }),
  alert({ symbol: 'DROP', move_percent: -6 }),
  alert({ symbol: 'BARE', price: null, volume: null, volume_ratio: null, move_percent: null }),
  alert({ symbol: 'GOOD' }),
];
const ALL = ALERTS.map((a) => a.symbol).sort();

test('each scan limit hides what it should, counts in the banner, saves only when set', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    responses: { get_alerts: { result: ALERTS }, get_settings: { result: realisticSettings() } },
  });
  const cases = [
    // [field, entry, hidden symbols, saved key, saved value]
    ['filter-min-price', '1', ['CHEAP'], 'min_price_filter', 1],
    ['filter-max-price', '20', ['PRICY'], 'max_price_filter', 20],
    ['filter-min-volume', '500K', ['THIN'], 'min_volume_filter', 500000],
    ['filter-min-volume', '1.5m', ['THIN'], 'min_volume_filter', 1500000],
    ['filter-min-rvol', '1.2', ['FLAT'], 'min_rvol_filter', 1.2],
    ['filter-min-move', '0.5', ['DRIFT'], 'min_move_filter', 0.5],
  ];
  for (const [id, entry, hidden, key, value] of cases) {
    await enter(page, id, entry);
    assert.deepEqual(await shown(page), ALL.filter((s) => !hidden.includes(s)), `${id} ${entry}`);
    assert.deepEqual(scanPart(await lastSaved(page)), { [key]: value }, `${id} ${entry} saved alone`);
    const n = hidden.length;
    assert.ok((await page.$eval('#filter-banner-text', (e) => e.textContent))
      .endsWith(`\u2014 ${n} alert${n === 1 ? '' : 's'} hidden`), `${id} banner`);
    await enter(page, id, '');
    assert.deepEqual(await shown(page), ALL, `${id} emptied is off`);
    assert.equal(await page.$eval('#active-filter-banner', (e) => e.hidden), true);
  }
  assert.deepEqual(scanPart(await lastSaved(page)), {}, 'an emptied field leaves the record');

  // Together with the float: the banner counts every alert they hide, once.
  await enter(page, 'filter-min-price', '1');
  await enter(page, 'filter-min-rvol', '1.2');
  await page.click('label:has(#filter-float-10m)');
  assert.equal(await page.$eval('#filter-banner-text', (e) => e.textContent),
    'Float \u226410M, Price \u2265$1, RVol \u22651.2 \u2014 2 alerts hidden');
  await page.click('#filter-banner-clear');
  assert.deepEqual(await shown(page), ALL);
  assert.equal(await page.$eval('#filter-min-price', (e) => e.value), '');
  assert.deepEqual(scanPart(await lastSaved(page)), {});
  assert.deepEqual(errors, []);
  await closeContext();
});

test('a bad entry is marked at its field and changes nothing', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    responses: {
      get_alerts: { result: ALERTS },
      get_settings: { result: realisticSettings({ min_price_filter: 1, max_price_filter: 20 }) },
    },
  });
  assert.equal(await page.$eval('#filter-min-price', (e) => e.value), '1', 'loaded from the settings');
  const before = ALL.filter((s) => s !== 'CHEAP' && s !== 'PRICY');
  assert.deepEqual(await shown(page), before);
  for (const [id, entry] of [['filter-min-price', 'abc'], ['filter-max-price', '-5'], ['filter-min-price', '25'],
    ['filter-max-price', '0.5'], ['filter-min-rvol', '2x'], ['filter-min-move', '1K'], ['filter-min-volume', '1.5Q']]) {
    await enter(page, id, entry);
    assert.deepEqual(await page.$eval(`#${id}`, (e) => [e.classList.contains('invalid'), e.getAttribute('aria-invalid')]),
      [true, 'true'], `${id} ${entry} marked`);
    assert.deepEqual(await shown(page), before, `${id} ${entry} changes nothing`);
  }
  assert.equal((await callsOf(page, 'update_settings')).length, 0, 'nothing saved');
  // Fixing a field clears its mark.
  await enter(page, 'filter-min-price', '2');
  assert.equal(await page.$eval('#filter-min-price', (e) => e.classList.contains('invalid')), false);
  assert.deepEqual(errors, []);
  await closeContext();
});

test('presets: save the whole filter state, restore it, delete it; All and Clear reset the limits', async () => {
  const { page, errors, closeContext } = await openPage(h, {
    responses: { get_alerts: { result: ALERTS }, get_settings: { result: realisticSettings() } },
  });
  await page.click('label:has(#filter-tier-c)');
  await page.click('label:has(#filter-float-20m)');
  await enter(page, 'filter-min-price', '1');
  await enter(page, 'filter-min-volume', '500K');
  await page.selectOption('#filter-preset-select', 'save');
  assert.equal(await page.$eval('#filter-preset-form', (f) => f.hidden), false);
  await page.fill('#filter-preset-name', ' Gappers ');
  await page.press('#filter-preset-name', 'Enter');
  await page.waitForFunction(() => window.__bridge.callsOf('update_settings').some((c) => c.args.settings.filter_presets));
  const saved = (await lastSaved(page)).filter_presets;
  assert.equal(saved.length, 1);
  assert.equal(saved[0].name, 'Gappers');
  assert.equal(saved[0].pills.show_tier_c, false);
  assert.equal(saved[0].pills.show_hod_break, true);
  assert.equal(saved[0].max_float_filter, 20000000);
  assert.deepEqual(scanPart(saved[0]), { min_price_filter: 1, min_volume_filter: 500000 });

  // All resets pills, float and limits; the preset brings them back in one choice.
  await page.click('#filters-all-btn');
  assert.deepEqual(scanPart(await lastSaved(page)), {});
  assert.equal(await page.$eval('#filter-min-volume', (e) => e.value), '');
  assert.equal(await page.$eval('#active-filter-banner', (e) => e.hidden), true);
  await page.selectOption('#filter-preset-select', 'restore:Gappers');
  assert.equal(await page.$eval('#filter-tier-c', (e) => e.checked), false);
  assert.equal(await page.$eval('#filter-float-20m', (e) => e.checked), true);
  assert.equal(await page.$eval('#filter-min-volume', (e) => e.value), '500K');
  assert.equal(await page.$eval('#filter-preset-select', (e) => e.value), '', 'the menu shows its title again');
  const restored = await lastSaved(page);
  assert.deepEqual(scanPart(restored), { min_price_filter: 1, min_volume_filter: 500000 });
  assert.equal(restored.show_tier_c, false);

  await page.click('#filters-clear-btn');
  assert.deepEqual(scanPart(await lastSaved(page)), {});
  assert.equal(await page.$eval('#filter-min-price', (e) => e.value), '');

  await page.selectOption('#filter-preset-select', 'delete:Gappers');
  await page.waitForFunction(() => {
    const calls = window.__bridge.callsOf('update_settings');
    return !('filter_presets' in calls[calls.length - 1].args.settings);
  });
  assert.deepEqual(await page.$$eval('#filter-preset-select option', (o) => o.map((x) => x.value)), ['', 'save']);
  assert.deepEqual(errors, []);
  await closeContext();
});
