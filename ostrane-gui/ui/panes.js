// The pattern and news panes under the table: connection badges, Reconnect, the two lists,
// the symbol-news fetch, selection and keyboard navigation. The data and their rules live
// in panedata.js; the article dialog in newsmodal.js.

import { invoke } from './bridge.js';
import { byId, h } from './dom.js';
import { formatDateTime, formatTime, fixed } from './format.js';
import { state } from './state.js';
import { registerRenderer, scheduleRender } from './render.js';
import { saveFilterSettings } from './filters.js';
import {
  findArticle, getNewsSourceClass, getShortSourceName, newsDirty, pauseLabelText, patternDirection,
  patternTier, patternTypeText, selectNewsItem, selectedShownArticle, setNewsPaused, shownNews,
  stepSelection, visiblePatterns,
} from './panedata.js';
import { openNewsModal, setupNewsModal } from './newsmodal.js';
import { openSymbolDossier } from './dossier.js';
import { flash as flashSteps } from './flash.js';

// Entry points other modules already use.
export {
  addNewsArticle, addPatternAlert, annotateAlert, applyCachedNewsContext, handleNewsContext, hasPatternForSymbol,
  mergeHistoricalNews, newsIdentity, providerCodeToSource,
} from './panedata.js';
export { closeNewsModal, isNewsModalOpen, openNewsModal } from './newsmodal.js';

const SYMBOL_NEWS_LIMIT = 50;

// ---- connection badges ----

export function setConnectionStatus(status) {
  // A replay's badge stays: no connection is made.
  if (state.replay) return;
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
  feedUp('alerts', connected);
}

function setSmallBadge(id, connected) {
  if (state.replay) return;
  const badge = byId(id);
  badge.className = connected ? 'status connected small' : 'status disconnected small';
  badge.textContent = connected ? 'Connected' : 'Disconnected';
}

export function setPatternConnectionStatus(connected) {
  setSmallBadge('pattern-connection-status', connected === true);
  feedUp('pattern', connected === true);
}

export function setNewsConnectionStatus(connected) {
  setSmallBadge('news-connection-status', connected === true);
  feedUp('news', connected === true);
}

// ---- why a feed is down ----

const FEED_BADGES = { alerts: 'connection-status', pattern: 'pattern-connection-status', news: 'news-connection-status' };
const FEED_NAMES = { alerts: 'Alert feed', pattern: 'Pattern feed', news: 'News feed' };

// The badge's tooltip and the stats bar say why each feed that is down went down (the
// core's `feed-down`, sent just before the feed's status turns false).
function showFeedDown() {
  const down = [];
  for (const [feed, id] of Object.entries(FEED_BADGES)) {
    const reason = state.feedDown[feed];
    const badge = byId(id);
    if (badge && !state.replay) {
      const title = reason ? `Disconnected: ${reason}` : '';
      if (badge.title !== title) badge.title = title;
    }
    if (reason) down.push(`${FEED_NAMES[feed]} down: ${reason}`);
  }
  const notice = byId('feed-down-notice');
  if (!notice) return;
  const text = down.join(' \u00b7 ');
  if (notice.textContent !== text) notice.textContent = text;
  if (notice.title !== text) notice.title = text;
  notice.hidden = state.replay ? true : !text;
}

function feedUp(feed, connected) {
  if (!connected || state.feedDown[feed] === null) return;
  state.feedDown[feed] = null;
  showFeedDown();
}

export function setFeedDown(payload) {
  if (!payload || !(payload.feed in FEED_BADGES) || typeof payload.reason !== 'string') return;
  state.feedDown[payload.feed] = payload.reason;
  console.warn(`${FEED_NAMES[payload.feed]} down: ${payload.reason}`);
  showFeedDown();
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

// ---- flash of a new top item ----

function flash(item) {
  flashSteps([item]);
}

// ---- patterns ----

let lastTopPattern = null;

function patternItem(p) {
  const dir = patternDirection(p.direction);
  const tier = patternTier(p.tier);
  const item = h('div', 'pattern-item',
    h('span', 'pattern-symbol', p.symbol ?? ''),
    h('span', 'pattern-direction ' + dir.cls, dir.sign),
    h('span', 'pattern-type', patternTypeText(p.pattern_type)),
    h('span', 'pattern-price', '@$' + (typeof p.entry_price === 'number' ? fixed(p.entry_price, 2) : '0.00')),
    h('span', 'pattern-tier ' + tier.cls, tier.text),
    h('span', 'pattern-time', formatTime(p.timestamp)));
  if (p.symbol !== undefined && p.symbol !== null) item.dataset.symbol = String(p.symbol);
  return item;
}

export function renderPatternList(opts = {}) {
  const list = byId('pattern-list');
  const shown = visiblePatterns();
  const frag = document.createDocumentFragment();
  for (const p of shown) frag.append(patternItem(p));
  list.replaceChildren(frag);
  // The top item flashes when the scheduler redraws for a pattern that was not on top.
  const top = shown[0] || null;
  if (opts.fromScheduler && top && top !== lastTopPattern && list.firstChild) flash(list.firstChild);
  lastTopPattern = top;
}

// ---- news ----

let lastTopArticle = null;
let lastShown = null;

function newsItem(a, selectedId) {
  const sourceClass = getNewsSourceClass(a.source);
  const symbols = Array.isArray(a.symbols) ? a.symbols.slice(0, 3).map(String).join(', ') : '';
  let cls = 'news-item';
  if (a.is_contract_news) cls += ' contract-news';
  const id = a.article_id === undefined || a.article_id === null ? null : String(a.article_id);
  if (id !== null && id === selectedId) cls += ' selected';
  const item = h('div', cls,
    h('span', sourceClass ? 'news-source-badge ' + sourceClass : 'news-source-badge', getShortSourceName(a.source)),
    h('span', 'news-symbols', symbols),
    h('span', 'news-headline', a.headline ?? ''),
    h('span', 'news-time', formatDateTime(a.timestamp || a.created_at)));
  if (id !== null) item.dataset.articleId = id;
  return item;
}

function shownSnapshot(shown) {
  return {
    list: shown.articles, length: shown.articles.length, first: shown.articles[0], loading: shown.loading,
    selected: state.selectedNewsItem, fetched: shown.fetched, symbols: [...state.selectedSymbols].join(','),
  };
}

function sameSnapshot(a, b, ignore = null) {
  if (!a || !b) return false;
  for (const k of Object.keys(a)) if (k !== ignore && a[k] !== b[k]) return false;
  return true;
}

// A new selection alone moves the class; the items stay, so a double-click that selects
// on its first click still lands on the same element.
function moveSelection(list, selectedId) {
  for (const item of list.children) item.classList.toggle('selected', item.dataset.articleId === selectedId);
}

export function renderNewsList(opts = {}) {
  byId('pause-news-label').textContent = pauseLabelText();
  const shown = shownNews();
  const snap = shownSnapshot(shown);
  // A frame asked for by a paused article alone changes only the label.
  if (opts.fromScheduler && !newsDirty.list && sameSnapshot(snap, lastShown)) return;
  const list = byId('news-list');
  if (!newsDirty.list && sameSnapshot(snap, lastShown, 'selected') && !shown.loading) {
    moveSelection(list, state.selectedNewsItem);
    lastShown = snap;
    return;
  }
  newsDirty.list = false;
  lastShown = snap;

  if (shown.loading) {
    list.replaceChildren(h('div', 'news-loading', 'Loading news...'));
    lastTopArticle = null;
    return;
  }
  if (shown.fetched && shown.articles.length === 0) {
    list.replaceChildren(h('div', 'news-empty', 'No recent news for ' + [...state.selectedSymbols].join(', ')));
    lastTopArticle = null;
    return;
  }
  const frag = document.createDocumentFragment();
  const selectedId = state.selectedNewsItem;
  for (const a of shown.articles) frag.append(newsItem(a, selectedId));
  list.replaceChildren(frag);
  const top = shown.articles[0] || null;
  if (opts.fromScheduler && top && top !== lastTopArticle && list.firstChild) flash(list.firstChild);
  lastTopArticle = top;
}

export function toggleNewsPause(paused) {
  if (setNewsPaused(paused)) renderNewsList();
  else byId('pause-news-label').textContent = pauseLabelText();
}

// Each selection change asks again; only the answer to the latest request is shown, so a
// slower answer for a symbol no longer selected never replaces the current one.
let newsRequest = 0;

export async function fetchSymbolNews() {
  const symbols = [...state.selectedSymbols];
  const request = ++newsRequest;
  if (symbols.length === 0) {
    state.fetchedSymbolNews = [];
    state.isLoadingSymbolNews = false;
    renderNewsList();
    return;
  }
  state.isLoadingSymbolNews = true;
  renderNewsList();
  let articles;
  try {
    const answer = await invoke('fetch_news_for_symbols', { symbols, limit: SYMBOL_NEWS_LIMIT });
    articles = Array.isArray(answer) ? answer.filter((a) => a && typeof a === 'object') : [];
  } catch (e) {
    if (request !== newsRequest) return;
    console.error('Failed to fetch symbol news:', e);
    articles = [];
  }
  if (request !== newsRequest) return;
  state.fetchedSymbolNews = articles;
  state.isLoadingSymbolNews = false;
  renderNewsList();
}

export function getSelectedNewsArticle() {
  return selectedShownArticle();
}

function scrollSelectedIntoView() {
  const id = state.selectedNewsItem;
  if (id === null) return;
  for (const item of byId('news-list').children) {
    if (item.dataset.articleId === id) {
      item.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
      return;
    }
  }
}

export function handleNewsListKeydown(e) {
  if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
  e.preventDefault();
  const shown = shownNews();
  if (shown.loading) return;
  const next = stepSelection(shown.articles, state.selectedNewsItem, e.key === 'ArrowDown' ? 1 : -1);
  if (next === null) return;
  state.selectedNewsItem = next;
  renderNewsList();
  scrollSelectedIntoView();
}

// ---- controls ----

export function applyPaneSettings(settings) {
  state.filterNewsBySymbol = settings.filter_news_by_symbol !== false;
  state.filterPatternsBySymbol = settings.filter_patterns_by_symbol !== false;
  byId('filter-news-by-symbol').checked = state.filterNewsBySymbol;
  byId('filter-patterns-by-symbol').checked = state.filterPatternsBySymbol;
  scheduleRender('news', 'patterns');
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
  setupNewsModal();

  const patterns = byId('pattern-list');
  patterns.addEventListener('click', (e) => {
    const item = e.target.closest('.pattern-item[data-symbol]');
    if (item) openSymbolDossier(item.dataset.symbol);
  });

  const news = byId('news-list');
  news.addEventListener('click', (e) => {
    news.focus({ preventScroll: true });
    const item = e.target.closest('.news-item[data-article-id]');
    if (item) selectNewsItem(item.dataset.articleId);
  });
  news.addEventListener('dblclick', (e) => {
    const item = e.target.closest('.news-item[data-article-id]');
    if (!item) return;
    const article = findArticle(item.dataset.articleId, state.newsArticles, state.fetchedSymbolNews);
    if (article) openNewsModal(article);
  });
  news.addEventListener('keydown', handleNewsListKeydown);
}

registerRenderer('patterns', (opts) => renderPatternList(opts));
registerRenderer('news', (opts) => renderNewsList(opts));
