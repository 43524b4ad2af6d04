// The WCAG 2.1 A and AA audit (axe-core) of the real page, shared by the audit script and
// the page test: the main window with a realistic set of alerts, news and patterns, the
// settings dialog, the dossier with a profile, histories and a chart, and the shortcut sheet.

import fs from 'node:fs';
import { createRequire } from 'node:module';
import { openPage } from './harness.mjs';
import { realisticAlerts, realisticSettings } from './fixtures.mjs';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'];

function news(now) {
  const sources = ['benzinga', 'dow jones', 'fly', 'alpaca', 'globenewswire'];
  return sources.map((source, i) => ({
    article_id: `n${i}`, timestamp: new Date(now - (i + 1) * 90000).toISOString(), source,
    symbols: [['NVDA'], ['SMCI', 'ARM'], ['BFRG'], ['TOP'], ['SHOP']][i],
    headline: ['NVIDIA extends gains after supplier update', 'Super Micro files late annual report',
      'Bullfrog AI announces collaboration', 'TOP Financial prices offering', 'Shopify wins federal contract'][i],
    url: null, summary: null, is_contract_news: i === 4,
  }));
}

function patterns(now) {
  return [['NVDA', 'long', 'A'], ['SMCI', 'short', 'B'], ['BFRG', 'neutral', 'C']].map(([symbol, direction, tier], i) => ({
    symbol, direction, pattern_type: ['bull_flag', 'double_top', 'inside_bar'][i], entry_price: 4.5 + i,
    tier, timestamp: new Date(now - i * 60000).toISOString(),
  }));
}

function candles(n, now) {
  // Newest first, as the server sends them.
  return Array.from({ length: n }, (_, i) => {
    const close = 3 + Math.sin(i / 7) * 0.2;
    return { ts: new Date(now - i * 5000).toISOString(), open: close - 0.02, high: close + 0.05, low: close - 0.05, close, volume: 1000 + i * 13 };
  });
}

function dossierAnswers(now) {
  const types = ['hod_break', 'lod_break', 'volume_acceleration', 'top_reversal', 'bottom_reversal', 'squeeze', 'open_momentum'];
  return {
    fetch_symbol_profile: { result: {
      company_name: 'NVIDIA Corporation', sector: 'Technology', industry: 'Semiconductors', country: 'US', is_etf: false,
      float_shares: 2_440_000_000, shares_outstanding: 2_460_000_000, market_cap: 3_200_000_000_000, shortable_shares: null,
      last_reverse_split: null, last_reverse_split_ratio: null, total_alerts: 812, total_news: 57,
      first_alert: '2024-01-02T14:30:00Z', last_alert: new Date(now).toISOString(),
    } },
    fetch_symbol_alerts: { result: { page: 1, pages: 2, total: 60, alerts: types.map((alert_type, i) => ({
      timestamp: new Date(now - i * 600000).toISOString(), alert_type, price: 3.1 + i / 10,
      percent_move: i % 2 ? -1.5 - i : 2.5 + i, quality_tier: ['A', 'B', 'C'][i % 3],
    })) } },
    fetch_symbol_news: { result: { page: 1, pages: 1, total: 2, articles: [
      { article_id: 'd1', timestamp: new Date(now - 3600000).toISOString(), source: 'benzinga', headline: 'NVIDIA extends gains' },
      { article_id: 'd2', timestamp: new Date(now - 7200000).toISOString(), source: 'dow jones', headline: 'Chip stocks rally' },
    ] } },
    fetch_candles: { result: candles(200, now) },
  };
}

// The bridge's answers for the audited page: alerts, settings, feeds and the dossier.
export function auditResponses(now = Date.now()) {
  return {
    get_alerts: { result: realisticAlerts(now) },
    get_settings: { result: realisticSettings() },
    get_connection_status: { result: { connected: true, protocol: 'QUIC' } },
    get_pattern_connection_status: { result: true },
    fetch_recent_news: { result: news(now) },
    ...dossierAnswers(now),
  };
}

export function auditPatterns(now = Date.now()) {
  return patterns(now);
}

async function audit(page) {
  // The settled view: no new-item flash and no fade of the start-up tip half done.
  await page.waitForFunction(() => !document.querySelector('.new-row') &&
    document.getAnimations().every((a) => a.playState !== 'running'));
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(axeSource);
  return page.evaluate(async (tags) => {
    const result = await window.axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return result.violations.flatMap((v) => v.nodes.map((n) =>
      `${v.id} ${n.target.join(' ')}: ${(n.any[0] || n.all[0] || n.none[0] || {}).message || v.help}`));
  }, TAGS);
}

// Opens the page in `h` and audits each view in turn; returns [{ view, violations }], each
// violation one line naming the rule, the element and axe's finding.
export async function auditViews(h) {
  const now = Date.now();
  const { page, errors, closeContext } = await openPage(h, { responses: auditResponses(now) });
  const views = [];
  try {
    await page.evaluate((list) => list.forEach((p) => window.__bridge.emit('new-pattern', p)), patterns(now));
    await page.waitForSelector('#news-list .news-item');
    await page.waitForSelector('#pattern-list .pattern-item');
    views.push({ view: 'main window', violations: await audit(page) });

    await page.click('#settings-btn');
    await page.waitForSelector('#settings-modal:not(.hidden)');
    views.push({ view: 'settings dialog', violations: await audit(page) });
    await page.click('#settings-cancel');

    await page.click('#alert-tbody tr.alert-row-1', { button: 'right' });
    await page.click('#ctx-symbol-details');
    await page.waitForSelector('#dossier-content:not([hidden]) .dossier-alert-item');
    views.push({ view: 'dossier', violations: await audit(page) });
    await page.keyboard.press('Escape');

    await page.keyboard.press('?');
    await page.waitForSelector('#shortcut-sheet:not(.hidden)');
    views.push({ view: 'shortcut sheet', violations: await audit(page) });
    if (errors.length) throw new Error(`page errors: ${errors.join('; ')}`);
  } finally {
    await closeContext();
  }
  return views;
}
