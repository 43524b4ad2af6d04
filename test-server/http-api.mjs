// The HTTP look-up interface: candles, symbol profiles, alert and news history,
// article content and the pattern watchlist. Tests can replace or bend any answer
// with rules (status, body, delay, malformed JSON, members left out) and read back
// what each request carried.

import { EventEmitter } from 'node:events';
import { paginate } from './store.mjs';
import { detailArticle, listArticle } from './records.mjs';

const MAX_RECORDED = 1_000;
const TIMEFRAMES = { '5s': 5, '1m': 60, D: 86_400 };

class ApiError extends Error {
  constructor(status, msg) {
    super(msg);
    this.status = status;
  }
}

export class HttpApi extends EventEmitter {
  constructor({ market, store, apiKey, log }) {
    super();
    this.market = market;
    this.store = store;
    this.apiKey = apiKey;
    this.log = log;
    this.nextRuleId = 1;
    this.reset();
  }

  reset() {
    this.rules = [];
    this.requests = [];
    this.emit('change');
  }

  // A rule answers matching requests in place of (or on top of) the normal handler.
  addRule(ruleSpec) {
    if (!ruleSpec || (typeof ruleSpec.path !== 'string' && typeof ruleSpec.path_prefix !== 'string')) {
      throw Object.assign(new Error('a rule needs "path" or "path_prefix"'), { status: 400 });
    }
    const rule = { id: this.nextRuleId++, times: ruleSpec.sticky ? null : (ruleSpec.times ?? 1), used: 0, ...ruleSpec };
    this.rules.push(rule);
    return rule.id;
  }

  takeRule(method, path, query) {
    const i = this.rules.findIndex((r) =>
      (!r.method || r.method.toUpperCase() === method) &&
      (r.path === undefined || r.path === path) &&
      (r.path_prefix === undefined || path.startsWith(r.path_prefix)) &&
      (r.query === undefined || r.query === query));
    if (i < 0) return null;
    const rule = this.rules[i];
    rule.used += 1;
    if (rule.times !== null && rule.used >= rule.times) this.rules.splice(i, 1);
    return rule;
  }

  async handle(req, res, url, body) {
    const path = url.pathname;
    const query = url.search.startsWith('?') ? url.search.slice(1) : url.search;
    this.requests.push({
      at: new Date().toISOString(),
      method: req.method,
      path,
      query,
      params: Object.fromEntries(url.searchParams),
      url: req.url,
      headers: req.headers,
      raw_headers: pairs(req.rawHeaders),
      body: body.toString('utf8'),
    });
    if (this.requests.length > MAX_RECORDED) this.requests.shift();
    this.emit('change');

    const rule = this.takeRule(req.method, path, query);
    if (rule?.delay_ms) {
      await new Promise((resolve) => {
        const t = setTimeout(resolve, rule.delay_ms);
        res.once('close', () => {
          clearTimeout(t);
          resolve();
        });
      });
      if (res.destroyed || res.writableEnded) return;
    }
    if (rule && (rule.status !== undefined || rule.body !== undefined || rule.json !== undefined || rule.malformed)) {
      return this.answerRule(res, rule);
    }

    let status = 200;
    let value;
    try {
      [status, value] = this.route(req.method, path, url, body, req);
    } catch (err) {
      status = err.status ?? 500;
      value = { error: err.message };
    }
    if (rule) value = transform(structuredClone(value), rule);
    send(res, status, JSON.stringify(value), 'application/json', rule?.headers);
  }

  answerRule(res, rule) {
    let body = '';
    let type = rule.content_type;
    if (rule.malformed) {
      body = typeof rule.malformed === 'string' ? rule.malformed : '{"alerts":[{"symbol":"ABC","price":1.2';
      type ??= 'application/json';
    } else if (rule.json !== undefined) {
      body = JSON.stringify(rule.json);
      type ??= 'application/json';
    } else if (rule.body !== undefined) {
      body = String(rule.body);
      type ??= 'text/plain; charset=utf-8';
    }
    send(res, rule.status ?? 200, body, type, rule.headers);
  }

  route(method, path, url, body, req) {
    if (this.apiKey !== null && req.headers['x-api-key'] !== this.apiKey) throw new ApiError(401, 'invalid API key');
    const p = url.searchParams;
    const seg = path.split('/').slice(1).map(decodeSegment); // ['api', ...]
    const now = Date.now();
    if (method === 'GET') {
      if (seg.length === 3 && seg[1] === 'candles') return [200, this.candles(seg[2], p, now)];
      if (seg.length === 3 && seg[1] === 'alerts' && seg[2] === 'recent') return [200, this.store.recentAlerts(intParam(p, 'limit', 100, 1, 10_000))];
      if (seg.length === 4 && seg[1] === 'symbols' && seg[3] === 'profile') return [200, this.profile(seg[2], now)];
      if (seg.length === 4 && seg[1] === 'symbols' && seg[3] === 'alerts') {
        return [200, paginate(this.store.symbolAlerts(symbolOf(seg[2])), intParam(p, 'page', 1, 1, 1e6), intParam(p, 'per_page', 50, 1, 500), 'alerts')];
      }
      if (seg.length === 4 && seg[1] === 'symbols' && seg[3] === 'news') {
        const list = this.store.articlesFor([symbolOf(seg[2])]).map(listArticle);
        return [200, paginate(list, intParam(p, 'page', 1, 1, 1e6), intParam(p, 'per_page', 50, 1, 500), 'articles')];
      }
      if (seg.length === 3 && seg[1] === 'news' && seg[2] === 'recent') return [200, this.store.recentArticles(intParam(p, 'limit', 50, 1, 5_000)).map(listArticle)];
      if (seg.length === 2 && seg[1] === 'news') {
        const symbols = (p.get('symbols') ?? '').split(',').map((s) => s.trim()).filter(Boolean);
        return [200, this.store.articlesFor(symbols).slice(0, intParam(p, 'limit', 50, 1, 5_000)).map(listArticle)];
      }
      if (seg.length === 3 && seg[1] === 'news') {
        const article = this.store.articleById.get(seg[2]);
        if (!article) throw new ApiError(404, 'article not found');
        return [200, detailArticle(article)];
      }
    }
    if (path === '/api/watchlist/symbols/patterns') return this.watchlist(method, body, req);
    throw new ApiError(404, 'not found');
  }

  candles(raw, p, now) {
    const timeframe = p.get('timeframe') ?? '5s';
    const seconds = TIMEFRAMES[timeframe];
    if (!seconds) throw new ApiError(400, `unknown timeframe ${timeframe}`);
    const limit = intParam(p, 'limit', 500, 1, 5_000);
    return this.market.candles(this.market.infoOrInvent(symbolOf(raw)), seconds, limit, now);
  }

  profile(raw, now) {
    const info = this.market.infoOrInvent(symbolOf(raw));
    const alerts = this.store.symbolAlerts(info.symbol);
    const price = this.market.price(info, now);
    const split = info.reverseSplitMs(now);
    return {
      symbol: info.symbol,
      company_name: info.company_name,
      sector: info.sector,
      industry: info.industry,
      country: info.country,
      is_etf: info.is_etf,
      float_shares: info.float_shares,
      shares_outstanding: info.shares_outstanding,
      market_cap: Math.round(price * info.shares_outstanding),
      shortable_shares: info.shortable_shares,
      short_percent: info.short_percent,
      last_reverse_split: split === null ? null : new Date(split).toISOString().replace('.000Z', 'Z'),
      last_reverse_split_ratio: info.reverseSplit?.ratio ?? null,
      total_alerts: alerts.length,
      total_news: this.store.articlesFor([info.symbol]).length,
      first_alert: alerts.length ? alerts[alerts.length - 1].timestamp : null,
      last_alert: alerts.length ? alerts[0].timestamp : null,
    };
  }

  watchlist(method, body, req) {
    const list = this.store.watchlist(req.headers['x-api-key']);
    if (method === 'GET') return [200, { symbols: [...list] }];
    if (method !== 'POST' && method !== 'DELETE') throw new ApiError(405, 'method not allowed');
    let parsed;
    try {
      parsed = JSON.parse(body.toString('utf8'));
    } catch {
      throw new ApiError(400, 'body is not JSON');
    }
    if (!Array.isArray(parsed?.symbols) || !parsed.symbols.every((s) => typeof s === 'string')) {
      throw new ApiError(400, 'body needs "symbols": a list of strings');
    }
    const changed = [];
    for (const s of parsed.symbols) {
      const symbol = s.trim().toUpperCase();
      if (method === 'POST' ? !list.has(symbol) : list.has(symbol)) changed.push(symbol);
      if (method === 'POST') list.add(symbol);
      else list.delete(symbol);
    }
    return [200, { [method === 'POST' ? 'added' : 'removed']: changed, symbols: [...list] }];
  }
}

function symbolOf(raw) {
  const symbol = raw.toUpperCase();
  if (!/^[A-Z0-9.\-]{1,12}$/.test(symbol)) throw new ApiError(404, 'unknown symbol');
  return symbol;
}

function decodeSegment(s) {
  try {
    return decodeURIComponent(s);
  } catch {
    return s;
  }
}

function intParam(p, name, dflt, lo, hi) {
  const raw = p.get(name);
  if (raw === null || raw === '') return dflt;
  const n = Number(raw);
  if (!Number.isInteger(n)) throw new ApiError(400, `${name} must be an integer`);
  return Math.min(hi, Math.max(lo, n));
}

function pairs(raw) {
  const out = [];
  for (let i = 0; i + 1 < raw.length; i += 2) out.push([raw[i], raw[i + 1]]);
  return out;
}

// Bends a normal answer as a rule asks: members left out or set to null, in the
// record itself, in each element of a list, or in each element of a page's list.
function transform(value, rule) {
  if (!rule.omit && !rule.null_members && !rule.set) return value;
  let records;
  if (Array.isArray(value)) records = value;
  else if (Array.isArray(value?.alerts)) records = value.alerts;
  else if (Array.isArray(value?.articles)) records = value.articles;
  else records = [value];
  const which = rule.omit_in === 'first' ? records.slice(0, 1) : records;
  for (const r of which) {
    if (!r || typeof r !== 'object') continue;
    for (const m of rule.omit ?? []) delete r[m];
    for (const m of rule.null_members ?? []) r[m] = null;
    Object.assign(r, rule.set ?? {});
  }
  return value;
}

export function send(res, status, body, type, headers = {}) {
  if (res.headersSent) return;
  const buf = Buffer.from(body, 'utf8');
  const h = { 'Content-Length': buf.length, ...headers };
  if (type) h['Content-Type'] = type;
  res.writeHead(status, h);
  res.end(buf);
}
