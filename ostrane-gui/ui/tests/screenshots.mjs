// Screenshots of the page with a realistic set of alerts, for looking at the design.
// usage: node tests/screenshots.mjs OUTDIR
import fs from 'node:fs';
import path from 'node:path';
import { nextFrames, openPage, startHarness } from './harness.mjs';
import { realisticAlerts, realisticSettings } from './fixtures.mjs';

const out = path.resolve(process.argv[2] || 'screenshots');
fs.mkdirSync(out, { recursive: true });
const h = await startHarness();
try {
  const responses = {
    get_alerts: { result: realisticAlerts() },
    get_settings: { result: realisticSettings() },
    get_connection_status: { result: { connected: true, protocol: 'QUIC' } },
    get_pattern_connection_status: { result: true },
  };
  const { page, errors } = await openPage(h, { responses });
  await page.waitForTimeout(400);
  await page.screenshot({ path: path.join(out, 'table.png') });

  await page.click('#settings-btn');
  await page.waitForTimeout(200);
  await page.screenshot({ path: path.join(out, 'settings.png') });
  await page.click('#settings-cancel');

  await page.click('#group-alerts');
  await page.click('.group-expand-icon');
  await nextFrames(page);
  await page.screenshot({ path: path.join(out, 'grouped.png') });

  await page.click('#group-alerts');
  await page.click('label:has(#filter-float-10m)');
  await page.click('.symbol-item[data-symbol="BFRG"]');
  await nextFrames(page);
  await page.click('#alert-tbody tr.alert-row-1', { button: 'right' });
  await page.screenshot({ path: path.join(out, 'filtered-menu.png') });
  await page.keyboard.press('Escape');
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.click('#filters-all-btn');
  await page.click('#clear-symbols-btn');
  await nextFrames(page);
  await page.screenshot({ path: path.join(out, 'narrow.png') });
  if (errors.length) console.error('page errors:', errors);
  console.log(`screenshots in ${out}`);
} finally {
  await h.close();
}
