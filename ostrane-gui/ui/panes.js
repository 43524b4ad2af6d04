// Pattern and news feeds: connection badges, the pattern and news lists as data, news
// contexts and their annotation of alerts. The panes' item rendering, the symbol-news fetch,
// the keyboard navigation and the article dialog are not built yet: their entry points
// below keep the page working and are where that work goes.

import { invoke } from './bridge.js';
import { byId, h } from './dom.js';
import { state } from './state.js';
import { registerRenderer, scheduleRender } from './render.js';
import { countEvent } from './diagnostics.js';
import { saveFilterSettings } from './filters.js';

const MAX_PATTERNS = 100;
const MAX_NEWS = 200;
const NEWS_CONTEXT_TTL_MS = 60 * 60 * 1000;

// ---- connection badges ----

export function setConnectionStatus(status) {
  const badge = byId('connection-status');
  const connected = !!(status && status.connected);
  const protocol = status && typeof status.protocol === 'string' ? status.protocol : null;
  console.log('Alerts connection status:', connected ? 'connected' : 'disconnected', protocol || '');
  badge.replaceChildren();
  if (connected) {
    badge.className = 'status connected';
    if (protocol) badge.append(h('span', 'status-protocol', protocol));
    badge.append('Connected');
  } else {
    badge.className = 'status disconnected';
    badge.textContent = 'Disconnected';
  }
}

function setSmallBadge(id, connected) {
  const badge = byId(id);
  badge.className = connected ? 'status connected small' : 'status disconnected small';
  badge.textContent = connected ? 'Connected' : 'Disconnected';
}

export function setPatternConnectionStatus(connected) {
  setSmallBadge('pattern-connection-status', connected === true);
}

export function setNewsConnectionStatus(connected) {
  setSmallBadge('news-connection-status', connected === true);
}

export async function reconnectAlerts() {
  console.log('Manual reconnect requested');
  const badge = byId('connection-status');
  badge.className = 'status reconnecting';
  badge.textContent = 'Reconnecting...';
  try {
    await invoke('reconnect', {});
  } catch (e) {
    console.error('Reconnect failed:', e);
    badge.className = 'status disconnected';
    badge.textContent = 'Disconnected';
  }
}

// ---- patterns ----

export function addPatternAlert(pattern) {
  if (!pattern || typeof pattern !== 'object') return;
  countEvent();
  state.patternAlerts.unshift(pattern);
  if (state.patternAlerts.length > MAX_PATTERNS) state.patternAlerts.length = MAX_PATTERNS;
  scheduleRender('patterns');
}

export function hasPatternForSymbol(symbol) {
  return state.patternAlerts.some((p) => p && p.symbol === symbol);
}

export function renderPatternList() {
  // Item rendering of the pattern pane is not built yet.
}

// ---- news ----

function updateNewsPauseLabel() {
  const n = state.pausedNews.length;
  byId('pause-news-label').textContent = state.isNewsPaused && n > 0 ? `Pause (${n})` : 'Pause';
}

export function addNewsArticle(article) {
  if (!article || typeof article !== 'object') return;
  countEvent();
  if (state.isNewsPaused) {
    state.pausedNews.unshift(article);
    updateNewsPauseLabel();
    return;
  }
  state.newsArticles.unshift(article);
  if (state.newsArticles.length > MAX_NEWS) state.newsArticles.length = MAX_NEWS;
  scheduleRender('news');
}

export function toggleNewsPause(paused) {
  state.isNewsPaused = paused;
  if (!paused && state.pausedNews.length > 0) {
    const merged = state.pausedNews.concat(state.newsArticles);
    if (merged.length > MAX_NEWS) merged.length = MAX_NEWS;
    state.newsArticles = merged;
    state.pausedNews = [];
    renderNewsList();
  }
  updateNewsPauseLabel();
}

export function newsIdentity(article) {
  return article.article_id ? String(article.article_id) : `${article.symbol}-${article.headline}`;
}

// Start-up history: articles not yet in the live list go in front, in the order returned.
export function mergeHistoricalNews(articles) {
  const known = new Set(state.newsArticles.map(newsIdentity));
  const fresh = articles.filter((a) => a && typeof a === 'object' && !known.has(newsIdentity(a)));
  if (fresh.length) {
    state.newsArticles = fresh.concat(state.newsArticles);
    renderNewsList();
  }
  return fresh.length;
}

export function renderNewsList() {
  // Item rendering of the news pane is not built yet.
}

export function fetchSymbolNews() {
  // The per-selection news fetch comes with the news pane.
  if (state.selectedSymbols.size === 0) state.fetchedSymbolNews = [];
}

export function getSelectedNewsArticle() {
  return null;
}

export function openNewsModal(_article) {
  // The article dialog is not built yet.
}

export function isNewsModalOpen() {
  return !byId('news-modal').classList.contains('hidden');
}

export function closeNewsModal() {
  byId('news-modal').classList.add('hidden');
}

// ---- news contexts ----

const PROVIDER_SOURCES = { BZ: 'ibkr-bz', 'DJ-N': 'ibkr-djnl', 'DJ-RTG': 'ibkr-djnl', 'DJ-RTS': 'ibkr-djnl', FLY: 'ibkr-fly' };

export function providerCodeToSource(code) {
  if (code === null || code === undefined || code === '') return 'ibkr';
  const upper = String(code).toUpperCase();
  return Object.prototype.hasOwnProperty.call(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : String(code);
}

function annotate(alert, entry) {
  alert.has_breaking_news = true;
  alert.news_headline = entry.headline;
  alert.latest_news_ts = entry.time;
  alert.breaking_news_keywords = entry.keywords.slice();
  if (entry.sentiment !== null) alert.news_sentiment = entry.sentiment;
}

export function handleNewsContext(ctx) {
  countEvent();
  if (!ctx || ctx.has_breaking_news !== true || !ctx.symbol) return;
  const articles = Array.isArray(ctx.articles) ? ctx.articles : [];
  const top = articles[0];
  const entry = {
    headline: top && top.headline ? String(top.headline) : 'Breaking news available',
    time: top && top.article_time ? top.article_time : ctx.timestamp,
    keywords: Array.isArray(ctx.keywords) ? ctx.keywords : [],
    sentiment: typeof ctx.news_sentiment === 'number' && Number.isFinite(ctx.news_sentiment) ? ctx.news_sentiment : null,
    receivedAt: Date.now(),
  };
  state.newsContextCache.set(ctx.symbol, entry);

  let changed = false;
  for (const alert of state.alerts) {
    if (alert.symbol === ctx.symbol) {
      annotate(alert, entry);
      changed = true;
    }
  }
  if (changed) scheduleRender('alerts');

  if (articles.length) {
    const present = new Set([...state.newsArticles, ...state.pausedNews].map((a) => a.article_id));
    const oldestFirst = articles.slice().sort((a, b) => Date.parse(a.article_time) - Date.parse(b.article_time));
    for (const art of oldestFirst) {
      if (present.has(art.article_id)) continue;
      // addNewsArticle counts the article as one event.
      addNewsArticle({
        article_id: art.article_id,
        timestamp: art.article_time,
        source: providerCodeToSource(art.provider),
        symbols: [ctx.symbol],
        headline: art.headline,
        is_contract_news: true,
        has_content: false,
      });
      present.add(art.article_id);
    }
  }
}

// Marks a new alert from a news context of its symbol seen within the last hour.
export function applyCachedNewsContext(alert) {
  const entry = state.newsContextCache.get(alert.symbol);
  if (!entry || Date.now() - entry.receivedAt > NEWS_CONTEXT_TTL_MS) return;
  annotate(alert, entry);
}

// ---- controls ----

export function applyPaneSettings(settings) {
  state.filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  state.filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  byId('filter-news-by-symbol').checked = state.filterNewsBySymbol;
  byId('filter-patterns-by-symbol').checked = state.filterPatternsBySymbol;
}

export function setupPaneControls() {
  byId('reconnect-btn').addEventListener('click', reconnectAlerts);
  byId('filter-patterns-by-symbol').addEventListener('change', (e) => {
    state.filterPatternsBySymbol = e.target.checked;
    renderPatternList();
    saveFilterSettings();
  });
  byId('filter-news-by-symbol').addEventListener('change', (e) => {
    state.filterNewsBySymbol = e.target.checked;
    renderNewsList();
    saveFilterSettings();
  });
  byId('pause-news').addEventListener('change', (e) => toggleNewsPause(e.target.checked));
  byId('news-modal-close').addEventListener('click', closeNewsModal);
}

registerRenderer('patterns', () => renderPatternList());
registerRenderer('news', () => renderNewsList());
