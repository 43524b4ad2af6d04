// Demo mode: a steady, lifelike stream on all three feeds. The alert rate wanders
// between a few alerts a minute and a few a second, with rare short bursts of
// hundreds a second; breaking news, articles, pattern signals, keep-alive pings and
// the odd status flip come in between.

import { liveArticle, text } from './records.mjs';

const MIN_RATE = 3 / 60; // alerts per second
const MAX_RATE = 3;
const USUAL_RATE = 0.25;
const BURST_TICK_MS = 20;

export class Demo {
  constructor({ feeds, generator, rng, log }) {
    this.feeds = feeds;
    this.generator = generator;
    this.rng = rng;
    this.log = log;
    this.enabled = false;
    this.timers = new Set();
    this.rate = 0.3;
    this.bursting = null;
    this.sent = { alerts: 0, news_contexts: 0, patterns: 0, articles: 0, bursts: 0 };
    this.greet = (conn) => conn.ws.send(text('Status', { connected: true }));
  }

  describe() {
    return { enabled: this.enabled, alerts_per_second: this.bursting ? this.bursting.rate : Math.round(this.rate * 1000) / 1000, bursting: Boolean(this.bursting), sent: this.sent };
  }

  setEnabled(on) {
    if (on === this.enabled) return;
    this.enabled = on;
    if (!on) {
      for (const t of this.timers) clearTimeout(t);
      this.timers.clear();
      this.bursting = null;
      for (const f of Object.values(this.feeds)) f.off('connection', this.greet);
      this.log('demo: stopped');
      return;
    }
    for (const f of Object.values(this.feeds)) {
      f.on('connection', this.greet);
      for (const conn of f.open()) this.greet(conn);
    }
    const rng = this.rng;
    this.every(() => rng.exp(1 / this.rate) * 1000, () => this.alert());
    this.every(() => 15_000, () => this.wanderRate());
    this.every(() => (this.sent.bursts === 0 ? rng.range(40, 80) : rng.exp(240)) * 1000, () => this.burst(rng.range(100, 400), rng.range(1, 3)));
    this.every(() => rng.exp(70) * 1000, () => this.breakingNews());
    this.every(() => rng.exp(20) * 1000, () => this.article());
    this.every(() => rng.exp(16) * 1000, () => this.pattern());
    this.every(() => 30_000, () => this.appPing());
    this.every(() => 20_000, () => this.framePing());
    this.every(() => rng.exp(480) * 1000, () => this.statusFlip());
    this.log('demo: started');
  }

  // Runs `action` again and again, `delay()` ms apart, while the demo is on.
  every(delay, action) {
    const schedule = () => {
      const t = setTimeout(() => {
        this.timers.delete(t);
        if (!this.enabled) return;
        action();
        schedule();
      }, Math.max(1, delay()));
      this.timers.add(t);
    };
    schedule();
  }

  wanderRate() {
    // A random walk in log space, drawn gently back to the usual rate.
    const log = Math.log(this.rate);
    const next = Math.exp(log + this.rng.range(-0.6, 0.6) + 0.1 * (Math.log(USUAL_RATE) - log));
    this.rate = Math.min(MAX_RATE, Math.max(MIN_RATE, next));
  }

  alert() {
    this.feeds.alerts.broadcast(text('Alert', this.generator.alert(Date.now())));
    this.sent.alerts += 1;
  }

  burst(rate, seconds) {
    if (this.bursting) return;
    this.sent.bursts += 1;
    const burst = { rate: Math.round(rate), until: Date.now() + seconds * 1000, owed: 0 };
    this.bursting = burst;
    this.log(`demo: burst of ${burst.rate} alerts/s for ${seconds.toFixed(1)} s`);
    const symbol = this.generator.pickSymbol(Date.now()).symbol;
    const tick = setInterval(() => {
      if (!this.enabled || Date.now() >= burst.until) {
        clearInterval(tick);
        this.timers.delete(tick);
        if (this.bursting === burst) this.bursting = null;
        return;
      }
      burst.owed += (burst.rate * BURST_TICK_MS) / 1000;
      for (; burst.owed >= 1; burst.owed -= 1) {
        // A burst is a market-wide move: many symbols, one leader that keeps breaking.
        const opts = this.rng.chance(0.25) ? { symbol, alert_type: 'hod_break' } : {};
        this.feeds.alerts.broadcast(text('Alert', this.generator.alert(Date.now(), opts)));
        this.sent.alerts += 1;
      }
    }, BURST_TICK_MS);
    this.timers.add(tick);
  }

  breakingNews() {
    const { context, articles } = this.generator.newsContext(Date.now());
    this.feeds.alerts.broadcast(text('NewsContext', context));
    this.feeds.news.broadcast(text('Article', liveArticle(articles[0])));
    this.sent.news_contexts += 1;
    this.sent.articles += 1;
    // The news moves the stock: an alert or two follows soon.
    const follow = setTimeout(() => {
      this.timers.delete(follow);
      if (!this.enabled) return;
      const row = this.generator.alert(Date.now(), { symbol: context.symbol, alert_type: this.rng.pick(['volume_acceleration', 'squeeze', 'hod_break']) });
      this.feeds.alerts.broadcast(text('Alert', row));
      this.sent.alerts += 1;
    }, this.rng.range(1, 6) * 1000);
    this.timers.add(follow);
  }

  article() {
    this.feeds.news.broadcast(text('Article', liveArticle(this.generator.article(Date.now()))));
    this.sent.articles += 1;
  }

  pattern() {
    this.feeds.patterns.broadcast(text('Pattern', this.generator.pattern(Date.now())));
    this.sent.patterns += 1;
  }

  appPing() {
    for (const f of Object.values(this.feeds)) f.broadcast('{"type":"Ping"}');
  }

  framePing() {
    for (const f of Object.values(this.feeds)) f.ping(Buffer.from('keepalive'));
  }

  // Now and then one service reports itself down for a few seconds.
  statusFlip() {
    const feed = this.rng.pick(Object.values(this.feeds));
    feed.broadcast(text('Status', { connected: false }));
    const back = setTimeout(() => {
      this.timers.delete(back);
      feed.broadcast(text('Status', { connected: true }));
    }, this.rng.range(3, 6) * 1000);
    this.timers.add(back);
  }
}
