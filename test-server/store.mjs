// What the server remembers: alert history, news articles and the pattern
// watchlists, all bounded so a demo can run for days.

const MAX_ALERTS = 20_000;
const MAX_ARTICLES = 5_000;

export class Store {
  constructor() {
    this.alerts = []; // { row, record }, oldest first
    this.articles = []; // oldest first
    this.articleById = new Map();
    this.watchlists = new Map(); // api key ('' without one) -> Set of symbols
  }

  addAlert(row, record) {
    this.alerts.push({ row, record });
    if (this.alerts.length > MAX_ALERTS) this.alerts.splice(0, this.alerts.length - MAX_ALERTS);
  }

  addArticle(article) {
    this.articles.push(article);
    this.articleById.set(article.article_id, article);
    if (this.articles.length > MAX_ARTICLES) {
      for (const old of this.articles.splice(0, this.articles.length - MAX_ARTICLES)) this.articleById.delete(old.article_id);
    }
  }

  // Newest first.
  recentAlerts(limit) {
    return this.alerts.slice(-limit).reverse().map((a) => a.record);
  }

  symbolAlerts(symbol) {
    return this.alerts.filter((a) => a.row.symbol === symbol).reverse().map((a) => a.record);
  }

  recentArticles(limit) {
    return this.byTime(this.articles).slice(0, limit);
  }

  articlesFor(symbols) {
    const wanted = new Set(symbols);
    return this.byTime(this.articles.filter((a) => a.symbols.some((s) => wanted.has(s))));
  }

  // Newest first by the article's own time (articles may arrive out of order).
  byTime(list) {
    return [...list].sort((a, b) => (a.timestamp < b.timestamp ? 1 : a.timestamp > b.timestamp ? -1 : 0));
  }

  watchlist(key) {
    const k = key ?? '';
    if (!this.watchlists.has(k)) this.watchlists.set(k, new Set());
    return this.watchlists.get(k);
  }

  anyWatchedSymbols() {
    const all = new Set();
    for (const set of this.watchlists.values()) for (const s of set) all.add(s);
    return [...all];
  }
}

export function paginate(list, page, perPage, key) {
  const total = list.length;
  const pages = Math.max(1, Math.ceil(total / perPage));
  const start = (page - 1) * perPage;
  return { page, per_page: perPage, pages, total, [key]: list.slice(start, start + perPage) };
}
