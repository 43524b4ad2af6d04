// The WCAG 2.1 A and AA audit (axe-core) of the real page with a realistic set of alerts:
// the main window, the settings dialog, the dossier and the shortcut sheet. Prints the count
// of failing elements per view and per rule.
// usage: node tests/a11y-audit.mjs [--all]   (--all lists every failing element)
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { openPage, startHarness } from './harness.mjs';
import { realisticAlerts, realisticSettings } from './fixtures.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const all = process.argv.includes('--all');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

async function audit(page, view) {
  await page.evaluate(axeSource);
  const violations = await page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${(n.any[0] || n.all[0] || {}).message || ''}`),
    }));
  }, TAGS);
  const total = violations.reduce((n, v) => n + v.nodes.length, 0);
  console.log(`${view}: ${total}`);
  for (const v of violations) {
    console.log(`  ${v.id}: ${v.nodes.length}`);
    if (all) for (const n of v.nodes) console.log(`    ${n}`);
  }
  return total;
}

const h = await startHarness();
let sum = 0;
try {
  const { page } = await openPage(h, {
    responses: {
      get_alerts: { result: realisticAlerts() },
      get_settings: { result: realisticSettings() },
      get_connection_status: { result: { connected: true, protocol: 'QUIC' } },
      get_pattern_connection_status: { result: true },
    },
  });
  await page.waitForTimeout(400);
  sum += await audit(page, 'main window');
  await page.click('#settings-btn');
  await page.waitForTimeout(200);
  sum += await audit(page, 'settings dialog');
  await page.click('#settings-cancel');
  await page.click('#alert-tbody tr.alert-row-1', { button: 'right' });
  await page.click('#ctx-symbol-details');
  await page.waitForTimeout(400);
  sum += await audit(page, 'dossier');
  await page.keyboard.press('Escape');
  await page.waitForTimeout(100);
  await page.keyboard.press('?');
  await page.waitForTimeout(200);
  sum += await audit(page, 'shortcut sheet');
} finally {
  await h.close();
}
console.log(`total: ${sum}`);
