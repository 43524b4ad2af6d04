// The symbol dossier: a panel from the right with the chart, the company profile and the
// symbol's alert and news history. Every value from the records goes in as text.

import { invoke } from './bridge.js';
import { byId, h } from './dom.js';
import { formatDateTime, formatNumber, groupedNumber, isFiniteNumber } from './format.js';
import { typeBadge, tierBadge } from './rows.js';
import { getNewsSourceClass } from './panedata.js';
import { openNewsModal } from './newsmodal.js';
import {
  chartState, destroyChart, destroyChartPreview, loadChart, setOpenSymbolSource, setupChartControls,
  setupChartPreview,
} from './chart.js';

const PER_PAGE = 50;

const dossier = {
  symbol: null,
  alertPage: 1,
  alertPages: 1,
  newsPage: 1,
  newsPages: 1,
  opening: 0, // bumped by every opening, so a slower earlier one cannot overwrite it
};

setOpenSymbolSource(() => dossier.symbol);

export function dossierSymbol() {
  return dossier.symbol;
}

function showLoading(text) {
  const loading = byId('dossier-loading');
  loading.textContent = text;
  loading.hidden = false;
  byId('dossier-content').hidden = true;
}

export async function openSymbolDossier(symbol, alertTimestamp = null, alertPrice = null) {
  if (symbol === null || symbol === undefined) return;
  const sym = String(symbol).toUpperCase().trim();
  if (!sym) return;
  destroyChart();
  destroyChartPreview();
  const opening = ++dossier.opening;
  dossier.symbol = sym;
  dossier.alertPage = 1;
  dossier.newsPage = 1;
  dossier.alertPages = 1;
  dossier.newsPages = 1;
  byId('dossier-symbol-title').textContent = sym;
  showLoading('Loading...');
  byId('dossier-alerts').replaceChildren();
  byId('dossier-news').replaceChildren();
  byId('dossier-alert-count').textContent = '';
  byId('dossier-news-count').textContent = '';
  byId('dossier-load-more-alerts').hidden = true;
  byId('dossier-load-more-news').hidden = true;
  const panel = byId('dossier-panel');
  panel.classList.add('open');
  panel.setAttribute('aria-hidden', 'false');

  chartState.alertTimestamp = alertTimestamp || null;
  chartState.alertPrice = isFiniteNumber(alertPrice) ? alertPrice : null;

  const current = () => opening === dossier.opening && dossier.symbol === sym;
  try {
    const profile = await invoke('fetch_symbol_profile', { symbol: sym });
    if (!current()) return;
    renderDossierProfile(profile);
    const alerts = await invoke('fetch_symbol_alerts', { symbol: sym, page: 1, perPage: PER_PAGE });
    if (!current()) return;
    renderDossierAlerts(alerts, false);
    const news = await invoke('fetch_symbol_news', { symbol: sym, page: 1, perPage: PER_PAGE });
    if (!current()) return;
    renderDossierNews(news, false);
  } catch (e) {
    if (!current()) return;
    console.error('Failed to load dossier:', e);
    showLoading('Failed to load: ' + String(e));
    return;
  }
  byId('dossier-loading').hidden = true;
  byId('dossier-content').hidden = false;
  loadChart(sym, false);
}

export function closeSymbolDossier() {
  destroyChart();
  dossier.opening += 1;
  dossier.symbol = null;
  const panel = byId('dossier-panel');
  panel.classList.remove('open');
  panel.setAttribute('aria-hidden', 'true');
}

export function isDossierOpen() {
  return dossier.symbol !== null;
}

// ---- profile ----

function text(v) {
  return v === null || v === undefined || v === '' ? '-' : String(v);
}

function splitText(p) {
  if (!p.last_reverse_split) return '-';
  const when = formatDateTime(p.last_reverse_split) || '-';
  const ratio = p.last_reverse_split_ratio;
  return ratio !== null && ratio !== undefined && ratio !== '' ? `${when} (${ratio}:1)` : when;
}

export function profileRows(p) {
  const dt = (v) => formatDateTime(v) || '-';
  return [
    ['Company', text(p.company_name)],
    ['Sector', text(p.sector)],
    ['Industry', text(p.industry)],
    ['Country', text(p.country)],
    ['ETF', p.is_etf === true ? 'Yes' : 'No'],
    ['Float', formatNumber(p.float_shares)],
    ['Shares Out', formatNumber(p.shares_outstanding)],
    ['Market Cap', isFiniteNumber(p.market_cap) && p.market_cap !== 0 ? '$' + formatNumber(p.market_cap) : '-'],
    ['Shortable', formatNumber(p.shortable_shares)],
    ['R/S', splitText(p)],
    ['Total Alerts', groupedNumber(p.total_alerts)],
    ['Total News', groupedNumber(p.total_news)],
    ['First Alert', dt(p.first_alert)],
    ['Last Alert', dt(p.last_alert)],
  ];
}

export function renderDossierProfile(profile) {
  const p = profile && typeof profile === 'object' ? profile : {};
  const frag = document.createDocumentFragment();
  profileRows(p).forEach(([label, value], i) => {
    frag.append(h('div', i === 0 ? 'profile-item profile-item-wide' : 'profile-item',
      h('span', 'profile-label', label), h('span', 'profile-value', value)));
  });
  byId('dossier-profile').replaceChildren(frag);
}

// ---- history lists ----

function pageInfo(answer) {
  const page = isFiniteNumber(answer.page) ? answer.page : 1;
  const pages = isFiniteNumber(answer.pages) ? answer.pages : 1;
  return { page, pages };
}

export function renderDossierAlerts(answer, append) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const { page, pages } = pageInfo(a);
  dossier.alertPage = page;
  dossier.alertPages = pages;
  byId('dossier-alert-count').textContent = `(${isFiniteNumber(a.total) ? a.total : 0})`;
  const frag = document.createDocumentFragment();
  for (const alert of Array.isArray(a.alerts) ? a.alerts : []) {
    if (!alert || typeof alert !== 'object') continue;
    const move = isFiniteNumber(alert.percent_move) ? alert.percent_move : 0;
    const price = isFiniteNumber(alert.price) ? alert.price.toFixed(2) : '-';
    frag.append(h('div', 'dossier-alert-item',
      h('span', 'dossier-alert-time', formatDateTime(alert.timestamp)),
      h('span', 'dossier-alert-type', typeBadge(alert.alert_type)),
      h('span', 'dossier-alert-price', '$' + price + ' ',
        h('span', move >= 0 ? 'move positive' : 'move negative', (move >= 0 ? '+' : '') + move.toFixed(1) + '%')),
      h('span', 'dossier-alert-tier', tierBadge(alert.quality_tier))));
  }
  const list = byId('dossier-alerts');
  if (append) list.append(frag);
  else list.replaceChildren(frag);
  byId('dossier-load-more-alerts').hidden = !(page < pages);
}

export function renderDossierNews(answer, append) {
  const a = answer && typeof answer === 'object' ? answer : {};
  const { page, pages } = pageInfo(a);
  dossier.newsPage = page;
  dossier.newsPages = pages;
  byId('dossier-news-count').textContent = `(${isFiniteNumber(a.total) ? a.total : 0})`;
  const frag = document.createDocumentFragment();
  for (const art of Array.isArray(a.articles) ? a.articles : []) {
    if (!art || typeof art !== 'object') continue;
    const cls = getNewsSourceClass(art.source);
    const item = h('div', 'dossier-news-item',
      h('div', 'dossier-news-meta',
        h('span', 'dossier-news-time', formatDateTime(art.timestamp)),
        h('span', cls ? 'news-source-badge ' + cls : 'news-source-badge', art.source ?? '')),
      h('div', 'dossier-news-headline', art.headline ?? ''));
    if (art.article_id !== undefined && art.article_id !== null) item.dataset.articleId = String(art.article_id);
    frag.append(item);
  }
  const list = byId('dossier-news');
  if (append) list.append(frag);
  else list.replaceChildren(frag);
  byId('dossier-load-more-news').hidden = !(page < pages);
}

// One page at a time per list: a second click while a page is on its way would ask for the
// same page again and append it twice.
const loadingMore = { alerts: false, news: false };

export async function loadMoreDossierAlerts() {
  const sym = dossier.symbol;
  if (!sym || dossier.alertPage >= dossier.alertPages || loadingMore.alerts) return;
  loadingMore.alerts = true;
  try {
    const answer = await invoke('fetch_symbol_alerts', { symbol: sym, page: dossier.alertPage + 1, perPage: PER_PAGE });
    if (dossier.symbol === sym) renderDossierAlerts(answer, true);
  } catch (e) {
    console.error('Failed to load more alerts:', e);
  } finally {
    loadingMore.alerts = false;
  }
}

export async function loadMoreDossierNews() {
  const sym = dossier.symbol;
  if (!sym || dossier.newsPage >= dossier.newsPages || loadingMore.news) return;
  loadingMore.news = true;
  try {
    const answer = await invoke('fetch_symbol_news', { symbol: sym, page: dossier.newsPage + 1, perPage: PER_PAGE });
    if (dossier.symbol === sym) renderDossierNews(answer, true);
  } catch (e) {
    console.error('Failed to load more news:', e);
  } finally {
    loadingMore.news = false;
  }
}

// ---- wiring ----

export function setupDossier() {
  byId('dossier-close').addEventListener('click', closeSymbolDossier);
  byId('dossier-load-more-alerts').addEventListener('click', loadMoreDossierAlerts);
  byId('dossier-load-more-news').addEventListener('click', loadMoreDossierNews);
  byId('dossier-news').addEventListener('click', (e) => {
    const item = e.target.closest('.dossier-news-item[data-article-id]');
    if (!item) return;
    const badge = item.querySelector('.news-source-badge');
    openNewsModal({
      article_id: item.dataset.articleId,
      headline: item.querySelector('.dossier-news-headline').textContent,
      source: badge ? badge.textContent : '',
      symbols: [dossier.symbol],
      timestamp: item.querySelector('.dossier-news-time').textContent,
      url: null,
      summary: null,
    });
  });

  const input = byId('dossier-search-input');
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    const value = input.value.trim();
    if (!value) return;
    e.preventDefault();
    input.value = '';
    input.blur();
    openSymbolDossier(value);
  });

  setupChartControls();
  setupChartPreview(byId('alert-tbody'));
}
