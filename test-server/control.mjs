// Scenario control for tests: loopback HTTP routes under /_control that drive the
// feeds, script the HTTP answers and report what clients did. Every route answers
// JSON; README.md lists them.

import { Rng } from './market.mjs';
import { Generator } from './generate.mjs';
import { liveArticle, message } from './records.mjs';
import { rfc3339Micros } from './format.mjs';

const FEEDS = new Set(['alerts', 'patterns', 'news']);
const DEFAULT_WAIT_MS = 10_000;
const MAX_WAIT_MS = 120_000;
// Counters that wait conditions compare exactly; the others only grow and are minimums.
const EXACT = new Set(['open', 'held']);

export class HttpError extends Error {
  constructor(status, msg) {
    super(msg);
    this.status = status;
  }
}

export class Control {
  constructor({ feeds, api, generator, market, store, demo, log }) {
    this.feeds = feeds;
    this.api = api;
    this.generator = generator;
    this.market = market;
    this.store = store;
    this.demo = demo;
    this.log = log;
    this.extensions = new Map(); // first path part -> handler(method, parts, url, body, res)
    this.resetHooks = [];
  }

  // Lets another transport add its own routes under /_control/<name>/... (the
  // handler returns [status, value] or throws an HttpError) and take part in reset.
  register(name, handler, onReset) {
    this.extensions.set(name, handler);
    if (onReset) this.resetHooks.push(onReset);
  }

  // Returns [status, value].
  async handle(method, parts, url, body, res) {
    const [first, second] = parts;
    if (first === 'state' && method === 'GET') return [200, this.state()];
    if (first === 'reset' && method === 'POST') return [200, this.reset(body)];
    if (FEEDS.has(first)) return this.feedRoute(method, this.feeds[first], second, url, body, res);
    if (first === 'http') return this.httpRoute(method, second, parts[2], url, body, res);
    if (first === 'demo') return this.demoRoute(method, second, body);
    if (this.extensions.has(first)) return this.extensions.get(first)(method, parts.slice(1), url, body, res);
    throw new HttpError(404, `no control route ${method} /_control/${parts.join('/')}`);
  }

  state() {
    return {
      feeds: Object.fromEntries(Object.entries(this.feeds).map(([name, f]) => [name, { ...f.describe({ received: false }), counts: f.counts() }])),
      http: { rules: this.api.rules, recorded_requests: this.api.requests.length },
      demo: this.demo.describe(),
      history: { alerts: this.store.alerts.length, articles: this.store.articles.length },
    };
  }

  reset(body) {
    for (const f of Object.values(this.feeds)) f.reset();
    for (const hook of this.resetHooks) hook();
    this.api.reset();
    this.store.watchlists.clear();
    if (body?.demo !== undefined) this.demo.setEnabled(Boolean(body.demo));
    this.log('control: reset');
    return { ok: true };
  }

  async feedRoute(method, feed, action, url, body, res) {
    const conn = body?.conn;
    if (method === 'GET' && (action === undefined || action === 'connections')) {
      return [200, feed.describe({ received: url.searchParams.get('received') !== '0' })];
    }
    if (method === 'GET' && action === 'wait') return this.wait(feed, url, res);
    if (method !== 'POST') throw new HttpError(405, `use POST for /_control/${feed.name}/${action}`);
    const done = (n, extra = {}) => [200, { ok: true, connections: n, ...extra }];
    switch (action) {
      case 'send': {
        const repeat = intIn(body.repeat ?? 1, 1, 1_000_000, 'repeat');
        const fragments = intIn(body.fragments ?? 1, 1, 10_000, 'fragments');
        let data;
        let binary = false;
        if (body.binary_base64 !== undefined) [data, binary] = [Buffer.from(body.binary_base64, 'base64'), true];
        else if (body.binary_hex !== undefined) [data, binary] = [Buffer.from(body.binary_hex, 'hex'), true];
        else if (body.binary_size !== undefined) [data, binary] = [Buffer.alloc(intIn(body.binary_size, 0, 1 << 30, 'binary_size'), 0x61), true];
        else if (body.text_base64 !== undefined) data = Buffer.from(body.text_base64, 'base64');
        else if (body.text_size !== undefined) data = 'a'.repeat(intIn(body.text_size, 0, 1 << 29, 'text_size'));
        else if (body.text !== undefined) data = String(body.text);
        else if (body.json !== undefined) data = JSON.stringify(body.json);
        else throw new HttpError(400, 'send needs "text", "json", "text_base64", "text_size", "binary_base64", "binary_hex" or "binary_size"');
        let n = 0;
        let text = () => data;
        if (body.distinct) {
          // Copies of one alert are one alert to a client: each copy gets a time of its own.
          const copy = distinctAlertCopies(data, binary);
          // distinct_from lets a sender in chunks go on where its last chunk ended.
          const first = body.distinct_from === undefined ? 1 : intIn(body.distinct_from, 1, Number.MAX_SAFE_INTEGER, 'distinct_from');
          text = (i) => copy(i + first);
        }
        if (body.interval_ms !== undefined) {
          // Paced: per_tick copies every interval_ms, answered at once; the count of
          // connections is the one at the start.
          const interval = intIn(body.interval_ms, 1, 60_000, 'interval_ms');
          const perTick = intIn(body.per_tick ?? 1, 1, 1_000_000, 'per_tick');
          n = feed.describe({ received: false }).connections.filter((c) => c.open && (conn === undefined || c.id === conn)).length;
          let i = 0;
          const tick = () => {
            for (let k = 0; k < perTick && i < repeat; k++, i++) feed.sendMessage(text(i), { binary, fragments }, conn);
            if (i < repeat) setTimeout(tick, interval);
          };
          tick();
          return done(n);
        }
        for (let i = 0; i < repeat; i++) n = feed.sendMessage(text(i), { binary, fragments }, conn);
        return done(n);
      }
      case 'emit': return [200, this.emit(feed, body)];
      case 'app-ping': return done(feed.sendText('{"type":"Ping"}', conn));
      case 'status': return done(feed.sendText(JSON.stringify(message('Status', { connected: body.connected !== false })), conn));
      case 'ping': {
        const payload = body.payload_base64 !== undefined ? Buffer.from(body.payload_base64, 'base64') : Buffer.from(String(body.payload ?? ''), 'utf8');
        if (payload.length > 125) throw new HttpError(400, 'a ping payload holds at most 125 bytes');
        return done(feed.ping(payload, conn));
      }
      case 'close': {
        try {
          return done(feed.close({ code: body.code, reason: body.reason }, conn));
        } catch (err) {
          throw new HttpError(400, err.message);
        }
      }
      case 'drop': return done(feed.drop(conn));
      case 'pause': return done(feed.pause(true, conn));
      case 'resume': return done(feed.pause(false, conn));
      case 'hold':
        feed.holdNext = intIn(body.count ?? 1, 0, 1000, 'count');
        feed.changed();
        return [200, { ok: true, hold_next: feed.holdNext }];
      case 'release': {
        const n = feed.held.length;
        for (const h of [...feed.held]) h.socket.destroy();
        return [200, { ok: true, released: n }];
      }
      case 'refuse':
        if (body.status === null || body.status === undefined) feed.refusal = null;
        else feed.refusal = { status: intIn(body.status, 100, 599, 'status'), body: String(body.body ?? ''), remaining: body.count == null ? null : intIn(body.count, 1, 1_000_000, 'count') };
        return [200, { ok: true, refusal: feed.refusal }];
      case 'on-connect':
        feed.onConnect = body && Object.keys(body).length ? body : null;
        return [200, { ok: true, on_connect: feed.onConnect }];
      default:
        throw new HttpError(404, `no control route POST /_control/${feed.name}/${action}`);
    }
  }

  // Builds typed messages with the record builders and sends them.
  emit(feed, body) {
    const kind = body.kind ?? { alerts: 'Alert', patterns: 'Pattern', news: 'Article' }[feed.name];
    const count = intIn(body.count ?? 1, 1, 100_000, 'count');
    const generator = body.seed === undefined ? this.generator : new Generator(this.market, new Rng(Number(body.seed)), this.store);
    const now = body.time_ms !== undefined ? Number(body.time_ms) : Date.now();
    const texts = [];
    for (let i = 0; i < count; i++) {
      let data;
      switch (kind) {
        case 'Alert': data = generator.alert(now, pickDefined(body, ['symbol', 'alert_type', 'tier', 'offset_minutes'])); break;
        case 'NewsContext': data = generator.newsContext(now, body.symbol).context; break;
        case 'Pattern': data = generator.pattern(now, body.symbol); break;
        case 'Article': data = liveArticle(generator.article(now, body.symbol)); break;
        case 'Status': data = { connected: body.connected !== false }; break;
        case 'Ping': data = undefined; break;
        default: throw new HttpError(400, `unknown kind ${kind}`);
      }
      if (data && typeof data === 'object') {
        data = { ...data, ...(body.set ?? {}) };
        for (const m of body.omit ?? []) delete data[m];
      }
      texts.push(JSON.stringify(message(kind, data)));
    }
    let n = 0;
    // Each message's send time (epoch milliseconds, fractional), for latency measures.
    const sentAt = [];
    for (const text of texts) {
      sentAt.push(performance.timeOrigin + performance.now());
      n = feed.sendText(text, body.conn);
    }
    const out = { ok: true, connections: n, sent: texts.length };
    if (body.return_messages !== false && texts.length <= 1000) {
      out.messages = texts;
      out.sent_at_ms = sentAt;
    }
    return out;
  }

  // Long poll until the feed's counters meet the query's conditions.
  wait(feed, url, res) {
    const conditions = [];
    for (const [k, v] of url.searchParams) {
      if (k === 'timeout_ms') continue;
      if (!(k in feed.counts())) throw new HttpError(400, `unknown wait condition ${k}`);
      conditions.push([k, Number(v)]);
    }
    const timeout = Math.min(MAX_WAIT_MS, Number(url.searchParams.get('timeout_ms') ?? DEFAULT_WAIT_MS));
    const met = () => {
      const c = feed.counts();
      return conditions.every(([k, v]) => (EXACT.has(k) ? c[k] === v : c[k] >= v)) ? c : null;
    };
    return waitFor(feed, met, timeout, res, () => feed.counts());
  }

  httpRoute(method, action, sub, url, body, res) {
    if (action === 'rule' && method === 'POST') return [200, { ok: true, id: this.api.addRule(body) }];
    if (action === 'rules' && method === 'GET') return [200, { rules: this.api.rules }];
    if (action === 'rules' && method === 'DELETE') {
      this.api.rules = [];
      return [200, { ok: true }];
    }
    if (action === 'requests' && method === 'GET') {
      const path = url.searchParams.get('path');
      const limit = Number(url.searchParams.get('limit') ?? 1000);
      const list = this.api.requests.filter((r) => !path || r.path === path);
      return [200, { requests: list.slice(-limit) }];
    }
    if (action === 'requests' && method === 'DELETE') {
      this.api.requests = [];
      return [200, { ok: true }];
    }
    if (action === 'last' && method === 'GET') {
      const last = this.api.requests[this.api.requests.length - 1];
      return last ? [200, last] : [404, { error: 'no request recorded' }];
    }
    if (action === 'wait' && method === 'GET') {
      const count = Number(url.searchParams.get('count') ?? 1);
      const path = url.searchParams.get('path');
      const timeout = Math.min(MAX_WAIT_MS, Number(url.searchParams.get('timeout_ms') ?? DEFAULT_WAIT_MS));
      const matching = () => this.api.requests.filter((r) => !path || r.path === path);
      return waitFor(this.api, () => (matching().length >= count ? { count: matching().length, requests: matching() } : null), timeout, res,
        () => ({ count: matching().length }));
    }
    throw new HttpError(404, `no control route ${method} /_control/http/${action ?? ''}${sub ? `/${sub}` : ''}`);
  }

  demoRoute(method, action, body) {
    if (method === 'GET' && !action) return [200, this.demo.describe()];
    if (method !== 'POST') throw new HttpError(405, 'use POST');
    if (!action) {
      this.demo.setEnabled(body.enabled !== false);
      return [200, this.demo.describe()];
    }
    if (action === 'burst') {
      this.demo.burst(Number(body.rate ?? 300), Number(body.seconds ?? 2));
      return [200, this.demo.describe()];
    }
    throw new HttpError(404, `no control route POST /_control/demo/${action}`);
  }
}

function waitFor(emitter, met, timeoutMs, res, snapshot) {
  return new Promise((resolve) => {
    const now = met();
    if (now) return resolve([200, now]);
    let timer;
    const onChange = () => {
      const value = met();
      if (value) finish([200, value]);
    };
    const finish = (result) => {
      clearTimeout(timer);
      emitter.off('change', onChange);
      res.off('close', onAbort);
      resolve(result);
    };
    const onAbort = () => finish([499, {}]);
    timer = setTimeout(() => finish([408, { error: 'timed out', ...snapshot() }]), timeoutMs);
    emitter.on('change', onChange);
    res.on('close', onAbort);
  });
}

// For an "Alert" message's text: a function giving copy k with the alert's time moved on
// by k microseconds (written in UTC), the rest of the text unchanged.
function distinctAlertCopies(data, binary) {
  let parsed;
  try {
    parsed = binary ? null : JSON.parse(String(data));
  } catch {
    parsed = null;
  }
  const ts = parsed?.type === 'Alert' ? parsed.data?.timestamp : undefined;
  if (typeof ts !== 'string') throw new HttpError(400, '"distinct" needs the text of an Alert message');
  const text = String(data);
  const needle = `"timestamp":${JSON.stringify(ts)}`;
  const at = text.indexOf(needle);
  const fraction = /\.(\d+)/.exec(ts);
  const subMillisMicros = fraction ? Number(fraction[1].padEnd(6, '0').slice(3, 6)) : 0;
  const micros = Date.parse(ts) * 1000 + subMillisMicros;
  if (at < 0 || !Number.isFinite(micros)) throw new HttpError(400, '"distinct" could not read the alert\'s timestamp');
  const before = text.slice(0, at);
  const after = text.slice(at + needle.length);
  return (k) => `${before}"timestamp":${JSON.stringify(rfc3339Micros(micros + k))}${after}`;
}

function intIn(value, lo, hi, name) {
  const n = Number(value);
  if (!Number.isInteger(n) || n < lo || n > hi) throw new HttpError(400, `${name} must be an integer from ${lo} to ${hi}`);
  return n;
}

function pickDefined(obj, keys) {
  return Object.fromEntries(keys.filter((k) => obj[k] !== undefined).map((k) => [k, obj[k]]));
}
