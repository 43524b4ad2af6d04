// Pattern and news data and their rules: the two capped lists, the news pause buffer, the
// news-context cache and its annotation of alerts, source badges and provider codes, and
// which news list the pane shows. No element is touched here; the panes' views read this
// state and redraw when the render scheduler asks.

import { state } from './state.js';
import { scheduleRender } from './render.js';
import { countEvent } from './diagnostics.js';

export const MAX_PATTERNS = 100;
export const MAX_NEWS = 200;
export const NEWS_CONTEXT_TTL_MS = 60 * 60 * 1000;

// Set whenever the news list's content (not only its pause label) has to be rebuilt.
export const newsDirty = { list: false };

function markNewsList() {
  newsDirty.list = true;
  scheduleRender('news');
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

export function visiblePatterns() {
  if (state.filterPatternsBySymbol && state.selectedSymbols.size > 0) {
    return state.patternAlerts.filter((p) => state.selectedSymbols.has(p.symbol));
  }
  return state.patternAlerts;
}

// Class and sign of a pattern's direction.
export function patternDirection(direction) {
  const d = String(direction ?? '').toLowerCase();
  if (d === 'long') return { cls: 'long', sign: '▲' };
  if (d === 'short') return { cls: 'short', sign: '▼' };
  return { cls: 'neutral', sign: '●' };
}

export function patternTypeText(type) {
  return type ? String(type).replaceAll('_', ' ') : 'unknown';
}

// Letter and class of a pattern's tier; "fade" shows as F in its own colour.
export function patternTier(tier) {
  const t = tier === null || tier === undefined ? '' : String(tier);
  if (!t) return { text: 'C', cls: 'tier-c' };
  const lower = t.toLowerCase();
  const cls = lower === 'a' ? 'tier-a' : lower === 'b' ? 'tier-b' : lower === 'fade' ? 'tier-fade' : 'tier-c';
  return { text: t.charAt(0).toUpperCase(), cls };
}

// ---- news list and pause buffer ----

// An article already listed (live list or pause buffer, by its id) is not listed again: a
// news context can bring it before the feed does, and the same id twice in the list would
// also trap the keyboard's walk on it.
function listedAlready(article) {
  const id = articleKey(article);
  if (id === null) return false;
  const same = (a) => articleKey(a) === id;
  return state.newsArticles.some(same) || state.pausedNews.some(same);
}

export function addNewsArticle(article) {
  if (!article || typeof article !== 'object') return;
  countEvent();
  if (listedAlready(article)) return;
  if (state.isNewsPaused) {
    state.pausedNews.unshift(article);
    scheduleRender('news'); // the pause label only
    return;
  }
  state.newsArticles.unshift(article);
  if (state.newsArticles.length > MAX_NEWS) state.newsArticles.length = MAX_NEWS;
  markNewsList();
}

// Follows the Pause checkbox. Switching it off puts the buffer on top of the live list.
export function setNewsPaused(paused) {
  state.isNewsPaused = paused;
  if (!paused && state.pausedNews.length > 0) {
    const merged = state.pausedNews.concat(state.newsArticles);
    if (merged.length > MAX_NEWS) merged.length = MAX_NEWS;
    state.newsArticles = merged;
    state.pausedNews = [];
    newsDirty.list = true;
    return true;
  }
  return false;
}

export function pauseLabelText() {
  const n = state.pausedNews.length;
  return state.isNewsPaused && n > 0 ? `Pause (${n})` : 'Pause';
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
    if (state.newsArticles.length > MAX_NEWS) state.newsArticles.length = MAX_NEWS;
    markNewsList();
  }
  return fresh.length;
}

// What the news pane shows. With the Filter toggle on and symbols selected: the articles
// fetched for the selection (or the loading line); otherwise the live list.
export function shownNews() {
  if (state.filterNewsBySymbol && state.selectedSymbols.size > 0) {
    if (state.isLoadingSymbolNews) return { loading: true, articles: [], fetched: true };
    return { loading: false, articles: state.fetchedSymbolNews, fetched: true };
  }
  return { loading: false, articles: state.newsArticles, fetched: false };
}

function articleKey(article) {
  return article && article.article_id !== undefined && article.article_id !== null ? String(article.article_id) : null;
}

export function selectNewsItem(articleId) {
  state.selectedNewsItem = articleId === null || articleId === undefined ? null : String(articleId);
  scheduleRender('news');
}

// ArrowDown (+1) / ArrowUp (-1) over the shown list, wrapping at both ends; from no
// selection or one not in the list, down starts at the first and up at the last.
export function stepSelection(articles, selectedId, step) {
  if (!articles.length) return null;
  const i = selectedId === null ? -1 : articles.findIndex((a) => articleKey(a) === selectedId);
  let next;
  if (i < 0) next = step > 0 ? 0 : articles.length - 1;
  else next = (i + step + articles.length) % articles.length;
  return articleKey(articles[next]);
}

export function findArticle(articleId, ...lists) {
  if (articleId === null || articleId === undefined) return null;
  const id = String(articleId);
  for (const list of lists) {
    const found = list.find((a) => articleKey(a) === id);
    if (found) return found;
  }
  return null;
}

export function selectedShownArticle() {
  const { articles, loading } = shownNews();
  return loading ? null : findArticle(state.selectedNewsItem, articles);
}

// ---- sources ----

const SOURCE_CLASSES = {
  benzinga: 'bz', 'ibkr-bz': 'bz',
  'dow jones': 'dj', dowjones: 'dj', 'ibkr-djnl': 'dj',
  fly: 'fly', 'fly on the wall': 'fly', 'ibkr-fly': 'fly',
  alpaca: 'alp',
};

export function getNewsSourceClass(source) {
  const key = String(source ?? '').toLowerCase();
  return Object.prototype.hasOwnProperty.call(SOURCE_CLASSES, key) ? SOURCE_CLASSES[key] : '';
}

export function getShortSourceName(source) {
  const cls = getNewsSourceClass(source);
  if (cls) return cls.toUpperCase();
  if (source === null || source === undefined || source === '') return 'UNK';
  return String(source).slice(0, 3).toUpperCase();
}

const PROVIDER_SOURCES = { BZ: 'ibkr-bz', 'DJ-N': 'ibkr-djnl', 'DJ-RTG': 'ibkr-djnl', 'DJ-RTS': 'ibkr-djnl', FLY: 'ibkr-fly' };

export function providerCodeToSource(code) {
  if (code === null || code === undefined || code === '') return 'ibkr';
  const upper = String(code).toUpperCase();
  return Object.prototype.hasOwnProperty.call(PROVIDER_SOURCES, upper) ? PROVIDER_SOURCES[upper] : String(code);
}

// ---- news contexts ----

// Marks an alert with a news context's entry.
export function annotateAlert(alert, entry) {
  alert.has_breaking_news = true;
  alert.news_headline = entry.headline;
  alert.latest_news_ts = entry.time;
  alert.breaking_news_keywords = entry.keywords.slice();
  if (entry.sentiment !== null) alert.news_sentiment = entry.sentiment;
}

// Keeps the context for alerts still to come and adds its articles to the news. Returns
// the entry, which the caller puts on the alerts held (through the alert model), or null.
export function handleNewsContext(ctx, now = Date.now()) {
  countEvent();
  if (!ctx || ctx.has_breaking_news !== true || !ctx.symbol) return null;
  const articles = Array.isArray(ctx.articles) ? ctx.articles.filter((a) => a && typeof a === 'object') : [];
  const top = articles[0];
  const entry = {
    headline: top && top.headline ? String(top.headline) : 'Breaking news available',
    time: top && top.article_time ? top.article_time : ctx.timestamp,
    keywords: Array.isArray(ctx.keywords) ? ctx.keywords : [],
    sentiment: typeof ctx.news_sentiment === 'number' && Number.isFinite(ctx.news_sentiment) ? ctx.news_sentiment : null,
    receivedAt: now,
  };
  state.newsContextCache.set(ctx.symbol, entry);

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
  return entry;
}

// Marks a new alert from a news context of its symbol seen within the last hour.
export function applyCachedNewsContext(alert, now = Date.now()) {
  const entry = state.newsContextCache.get(alert.symbol);
  if (!entry || now - entry.receivedAt > NEWS_CONTEXT_TTL_MS) return;
  annotateAlert(alert, entry);
}
