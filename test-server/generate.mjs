// Invents plausible alerts, news contexts, articles and pattern signals for the
// symbols of the market, keeping a little state per symbol (level breaks, session
// volume, breaking news) so that consecutive alerts of a symbol tell one story.

import { formatFloat, rfc3339, rfc3339Micros } from './format.mjs';
import { roundPrice } from './market.mjs';
import { ALERT_TYPE, alertRow, historyRecord, newsContext, patternMessage } from './records.mjs';

const BULLISH = new Set(['hod_break', 'volume_acceleration', 'bottom_reversal', 'squeeze', 'micro_squeeze', 'open_momentum', 'lod_bounce']);
const REVERSALS = new Set(['top_reversal', 'bottom_reversal', 'hod_reversal', 'lod_bounce', 'fade_entry']);
const BREAKS = new Set(['hod_break', 'lod_break', 'open_momentum']);

const TYPE_WEIGHTS = [
  ['hod_break', 30], ['volume_acceleration', 16], ['squeeze', 10], ['micro_squeeze', 9], ['lod_break', 7],
  ['top_reversal', 6], ['bottom_reversal', 5], ['open_momentum', 6], ['fade_entry', 4], ['hod_reversal', 4], ['lod_bounce', 3],
];

const BULL_SIGNALS = ['RSI divergence', 'Hammer', 'Higher low', 'VWAP reclaim', 'Bullish engulfing', 'Volume climax', 'Seller exhaustion'];
const BEAR_SIGNALS = ['RSI divergence', 'Upper wick rejection', 'Lower high', 'VWAP rejection', 'Bearish engulfing', 'Volume climax', 'Buyer exhaustion'];

const round = (x, d = 2) => Math.round(x * 10 ** d) / 10 ** d;
const ordinal = (n) => `${n}${['th', 'st', 'nd', 'rd'][n % 100 >= 11 && n % 100 <= 13 ? 0 : n % 10 <= 3 ? n % 10 : 0]}`;
const money = (p) => `$${p >= 1 ? p.toFixed(2) : p.toFixed(4)}`;

// News: keyword groups with headline templates ({co} company, {n} a number) and the
// tone of such news.
const NEWS_THEMES = [
  { keywords: ['FDA', 'approval'], sentiment: [0.7, 0.95], headlines: [
    '{co} Announces FDA Approval of Lead Candidate for Rare Liver Disease',
    '{co} Receives FDA Fast Track Designation for Phase 2 Asset',
    'FDA Accepts {co} New Drug Application; PDUFA Date Set for Q3',
    '{co} Announces Positive End-of-Phase 2 Meeting With FDA and Alignment on Registrational Trial Design for Its Lead Candidate in Refractory Disease'] },
  { keywords: ['FDA', 'Phase 3'], sentiment: [0.55, 0.9], headlines: [
    '{co} Phase 3 Trial Meets Primary Endpoint With Statistical Significance',
    '{co} Reports Positive Topline Phase 3 Data, Plans FDA Submission'] },
  { keywords: ['AI', 'partnership'], sentiment: [0.5, 0.9], headlines: [
    '{co} Partners With Leading Cloud Provider to Deploy AI Inference Platform',
    '{co} Unveils AI-Powered Analytics Suite for Enterprise Customers',
    '{co} Signs Multi-Year AI Data Center Agreement Worth ${n} Million'] },
  { keywords: ['Crypto', 'treasury'], sentiment: [0.3, 0.8], headlines: [
    '{co} Adds ${n} Million in Bitcoin to Corporate Treasury',
    '{co} Launches Digital Asset Treasury Strategy With ${n} Million Facility'] },
  { keywords: ['Prediction Market'], sentiment: [0.2, 0.75], headlines: [
    '{co} Enters Prediction Market Business With New Event-Contract Venture',
    '{co} to Acquire Stake in Regulated Prediction Market Exchange'] },
  { keywords: ['merger', 'acquisition'], sentiment: [0.6, 0.95], headlines: [
    '{co} to Be Acquired for ${n} per Share in All-Cash Transaction',
    '{co} Enters Definitive Merger Agreement With Strategic Buyer'] },
  { keywords: ['offering', 'dilution'], sentiment: [-0.95, -0.65], headlines: [
    '{co} Prices ${n} Million Registered Direct Offering',
    '{co} Announces Proposed Underwritten Public Offering of Common Stock'] },
  { keywords: ['contract', 'award'], sentiment: [0.4, 0.85], headlines: [
    '{co} Awarded ${n} Million Government Contract',
    '{co} Wins Multi-Year Supply Contract With Fortune 500 Customer'] },
  { keywords: ['earnings', 'guidance'], sentiment: [-0.6, 0.9], headlines: [
    '{co} Reports Quarterly Revenue Up {n}% Year Over Year, Raises Guidance',
    '{co} Misses Quarterly Estimates, Withdraws Full-Year Outlook'] },
  { keywords: ['compliance', 'Nasdaq'], sentiment: [0.1, 0.5], headlines: [
    '{co} Regains Compliance With Nasdaq Minimum Bid Price Requirement',
    '{co} Receives Nasdaq Notice Regarding Minimum Bid Price Deficiency'] },
  { keywords: ['reverse split'], sentiment: [-0.7, -0.2], headlines: [
    '{co} Announces 1-for-{n} Reverse Stock Split'] },
];

const PROVIDERS = [['BZ', 'ibkr-bz', 'bz'], ['DJ-N', 'ibkr-djnl', 'djn'], ['FLY', 'ibkr-fly', 'fly'], ['DJ-RTG', 'ibkr-djnl', 'djr']];
const FEED_SOURCES = [['ibkr-bz', 'bz', 5], ['ibkr-djnl', 'djn', 3], ['ibkr-fly', 'fly', 2], ['alpaca', 'alp', 2], ['globewire', 'gw', 1]];
const AUTHORS = ['Maya Lindqvist', 'Tomas Ferreira', 'Priya Raman', 'Jonah Whitcombe', 'Elena Sorokina', 'Press Release', '', ''];
const CITIES = ['BOSTON', 'SAN DIEGO', 'AUSTIN', 'NEW YORK', 'TORONTO', 'TEL AVIV', 'SINGAPORE', 'LONDON'];

const PATTERNS = [
  ['bull_flag', 'long'], ['bear_flag', 'short'], ['ascending_triangle', 'long'], ['descending_triangle', 'short'],
  ['double_bottom', 'long'], ['double_top', 'short'], ['cup_and_handle', 'long'], ['inverse_head_and_shoulders', 'long'],
  ['head_and_shoulders', 'short'], ['falling_wedge', 'long'], ['rising_wedge', 'short'], ['vwap_reclaim', 'long'],
  ['opening_range_breakout', 'long'], ['parabolic_exhaustion', 'short'],
];

export class Generator {
  constructor(market, rng, store) {
    this.market = market;
    this.rng = rng;
    this.store = store;
    this.state = new Map();
    this.hot = [];
    this.hotUntil = 0;
    this.nextAlertId = 1;
    // Alerts are told apart by symbol, type and time: no two get the same time.
    this.usedAlertMicros = new Set();
    this.nextArticleNumber = 48_213_000 + rng.int(0, 9999);
  }

  symbolState(info, nowMs) {
    let s = this.state.get(info.symbol);
    const day = Math.floor(nowMs / 86_400_000);
    if (!s || s.day !== day) {
      s = { day, sessionVolume: this.rng.int(150_000, 12_000_000), breaks: 0, firstBreakMs: 0, lastBreakMs: 0, news: null };
      this.state.set(info.symbol, s);
    }
    return s;
  }

  // A few "in play" symbols take most of the alerts, as on a real scanner.
  pickSymbol(nowMs) {
    if (nowMs >= this.hotUntil || this.hot.length === 0) {
      const stocks = this.market.symbols.filter((s) => !s.is_etf);
      this.hot = this.rng.sample(stocks, 6);
      this.hotUntil = nowMs + this.rng.range(3, 9) * 60_000;
    }
    return this.rng.chance(0.7) ? this.rng.pick(this.hot) : this.rng.pick(this.market.symbols);
  }

  // One live alert row. `opts` may fix symbol, alert_type and tier, and write the live
  // row's time with an offset (`offset_minutes`); the history keeps it in UTC.
  alert(nowMs, opts = {}) {
    const rng = this.rng;
    const info = opts.symbol ? this.market.infoOrInvent(opts.symbol) : this.pickSymbol(nowMs);
    const s = this.symbolState(info, nowMs);
    const type = opts.alert_type ?? rng.weighted(TYPE_WEIGHTS);
    const tier = opts.tier ?? rng.weighted([['A', 15], ['B', 35], ['C', 50]]);
    const price = this.market.price(info, nowMs);
    const ref = this.market.price(info, nowMs - rng.range(1, 10) * 60_000);
    const bullish = BULLISH.has(type);
    let moveAmount = Math.abs(price - ref) || price * rng.range(0.005, 0.03);
    if (type === 'squeeze' || type === 'micro_squeeze') moveAmount = Math.max(moveAmount, price * rng.range(0.03, 0.12));
    moveAmount = roundPrice(bullish ? moveAmount : -moveAmount);
    const movePercent = round((moveAmount / (price - moveAmount)) * 100);
    const prevClose = this.market.price(info, Math.floor(nowMs / 86_400_000) * 86_400_000 - 60_000);
    const tierBoost = { A: 2.2, B: 1.3, C: 0.8 }[tier];
    const volumeRatio = round((1 + rng.exp(2.5)) * tierBoost, 2);
    const volume = Math.round(this.market.volume(info, nowMs - 30_000, 30) * Math.min(12, volumeRatio));
    s.sessionVolume += volume;

    let breakCount;
    let accelerationRatio;
    let breakVelocity;
    if (BREAKS.has(type)) {
      if (nowMs - s.lastBreakMs > 20 * 60_000) {
        s.breaks = 0;
        s.firstBreakMs = nowMs;
      }
      s.breaks += 1;
      s.lastBreakMs = nowMs;
      breakCount = s.breaks;
      accelerationRatio = round(rng.range(1, 9), 1);
      if (s.breaks > 1) breakVelocity = round(s.breaks / Math.max(0.5, (nowMs - s.firstBreakMs) / 60_000), 1);
    }

    const float = info.float_shares;
    const reasoning = [`Relative volume ${volumeRatio.toFixed(1)}x`];
    if (float < 10_000_000) reasoning.push(`Low float (${formatFloat(float)})`);
    if (breakCount > 1) reasoning.push(`${ordinal(breakCount)} break in ${Math.max(1, Math.round((nowMs - s.firstBreakMs) / 60_000))} min`);
    if (tier === 'A') reasoning.push('Clean level with strong tape');
    if (tier === 'C' && rng.chance(0.5)) reasoning.push('Wide spread, thin book');
    const vwap = rng.chance(0.85) ? round(bullish ? rng.range(-1, 12) : rng.range(-8, 3)) : undefined;
    if (vwap !== undefined) reasoning.push(`${vwap >= 0 ? 'Above' : 'Below'} VWAP by ${Math.abs(vwap).toFixed(1)}%`);

    const recommendation = rng.weighted({
      A: [['TAKE', 70], ['CAUTION', 25], ['PASS', 5]],
      B: [['TAKE', 35], ['CAUTION', 50], ['PASS', 15]],
      C: [['TAKE', 10], ['CAUTION', 40], ['PASS', 50]],
    }[tier]);
    const [cLo, cHi] = { A: [0.72, 0.96], B: [0.5, 0.8], C: [0.22, 0.6] }[tier];
    const withStats = rng.chance(0.75);
    const sessionDisplay = rng.chance(0.8);

    let micros = Math.floor(nowMs) * 1000 + (rng.chance(0.3) ? 0 : rng.int(1, 999));
    while (this.usedAlertMicros.has(micros)) micros += 1;
    if (this.usedAlertMicros.size >= 200_000) this.usedAlertMicros.clear();
    this.usedAlertMicros.add(micros);
    const values = {
      timestamp: rfc3339Micros(micros, opts.offset_minutes ?? 0),
      bar_timestamp: rng.chance(0.9) ? rfc3339(Math.floor(nowMs / 5000) * 5000) : null,
      symbol: info.symbol,
      alert_type: type,
      price,
      move_amount: moveAmount,
      move_percent: movePercent,
      volume,
      volume_ratio: volumeRatio,
      tier,
      details: this.details(type, info, price, moveAmount, movePercent, volumeRatio, breakCount),
      country: info.country,
      float_shares: float,
      short_percent: info.short_percent,
      reverse_split_date: info.reverseSplit ? rfc3339(info.reverseSplitMs(nowMs)) : null,
      market_cap: price * info.shares_outstanding,
      company_name: info.company_name,
      sector: info.sector,
      industry: info.industry,
      data_source: rng.chance(0.85) ? 'sip' : 'iex',
      recommendation,
      confidence_score: round(rng.range(cLo, cHi)),
      historical_win_rate: withStats ? round(rng.range(0.36, 0.74)) : null,
      sample_size: withStats ? rng.int(12, 900) : null,
      reasoning,
      reversal_signals: REVERSALS.has(type) ? rng.sample(bullish ? BULL_SIGNALS : BEAR_SIGNALS, rng.int(1, 3)) : [],
      subscription_type: rng.chance(0.6) ? 'realtime' : undefined,
      break_count: breakCount,
      acceleration_ratio: accelerationRatio,
      break_velocity: breakVelocity,
      move_from_close: rng.chance(0.8) ? round(((price - prevClose) / prevClose) * 100) : undefined,
      session_volume: sessionDisplay ? s.sessionVolume : undefined,
      vwap_distance_pct: vwap,
    };
    if (s.news && nowMs < s.news.untilMs) {
      Object.assign(values, {
        has_breaking_news: true,
        breaking_news_keywords: s.news.keywords,
        news_sentiment: s.news.sentiment,
        latest_news_ts: s.news.ts,
        news_headline: s.news.headline,
      });
    }
    const row = alertRow(values);
    this.store.addAlert(row, {
      ...historyRecord(row, {
        alert_id: `alt_${(this.nextAlertId++).toString(36).padStart(6, '0')}`,
        market_cap: round(values.market_cap, 0),
        session: this.session(nowMs),
      }),
      timestamp: rfc3339Micros(micros),
    });
    return row;
  }

  session(nowMs) {
    const minute = (nowMs / 60_000) % 1440; // UTC; the regular session is 14:30-21:00 in winter
    if (minute >= 870 && minute < 1260) return 'regular';
    return minute >= 540 && minute < 870 ? 'premarket' : 'afterhours';
  }

  details(type, info, price, moveAmount, movePercent, ratio, breaks) {
    const rng = this.rng;
    const pct = `${movePercent >= 0 ? '+' : ''}${movePercent.toFixed(1)}%`;
    switch (type) {
      case 'hod_break': return `New HOD ${money(price)} (prev ${money(roundPrice(price - Math.abs(moveAmount) * rng.range(0.1, 0.4)))})${breaks > 1 ? `, ${ordinal(breaks)} break` : ''}`;
      case 'lod_break': return `New LOD ${money(price)} (prev ${money(roundPrice(price + Math.abs(moveAmount) * rng.range(0.1, 0.4)))})`;
      case 'volume_acceleration': return `Volume ${ratio.toFixed(1)}x 30s average, price ${pct}`;
      case 'top_reversal': return `Rejected at ${money(roundPrice(price - moveAmount))}, ${pct} off the high`;
      case 'bottom_reversal': return `Bounced ${pct} off ${money(roundPrice(price - moveAmount))}`;
      case 'squeeze': return `${pct} in ${rng.int(2, 9)} min on ${ratio.toFixed(1)}x volume`;
      case 'micro_squeeze': return `${pct} in ${rng.int(10, 55)}s`;
      case 'open_momentum': return `Gap ${pct} holding above open ${money(roundPrice(price - moveAmount))}`;
      case 'fade_entry': return `Fading ${pct} from spike high ${money(roundPrice(price - moveAmount))}`;
      case 'hod_reversal': return `Failed HOD retest at ${money(roundPrice(price - moveAmount))}`;
      case 'lod_bounce': return `Held LOD ${money(roundPrice(price - moveAmount))}, reclaiming VWAP`;
      default: return `${ALERT_TYPE[type]?.display ?? type} at ${money(price)}`;
    }
  }

  headline(theme, info) {
    const rng = this.rng;
    const template = rng.pick(theme.headlines);
    const n = template.includes('1-for-{n}') ? rng.pick([5, 10, 20, 25]) : template.includes('%') ? rng.int(25, 240) : rng.pick([4, 6.5, 8, 12, 15, 25, 40, 75, 120]);
    const co = info.company_name.replace(/,? (Inc|Corp|Ltd|AG)\.?$/, '');
    return template.replace('{co}', co).replace('{n}', String(n));
  }

  // An article about `info`, kept in the store; content is HTML for the reader.
  makeArticle(nowMs, info, { theme, provider, sourcePick } = {}) {
    const rng = this.rng;
    theme ??= rng.pick(NEWS_THEMES);
    const [source, prefix] = provider ? [provider[1], provider[2]] : sourcePick ?? rng.weighted(FEED_SOURCES.map((e) => [e, e[2]]));
    const id = `${prefix}-${this.nextArticleNumber++}`;
    const headline = this.headline(theme, info);
    const others = rng.chance(0.15) ? rng.sample(this.market.symbols.filter((s) => s !== info), 1).map((s) => s.symbol) : [];
    const summary = rng.chance(0.85)
      ? `${info.company_name} (${info.symbol}) ${theme.sentiment[0] < 0 ? 'disclosed' : 'announced'} ${theme.keywords[0] === 'earnings' ? 'quarterly results' : `news related to ${theme.keywords.join(' and ')}`}. Shares moved in ${this.session(nowMs) === 'regular' ? 'regular' : 'extended'} trading.`
      : '';
    const author = rng.pick(AUTHORS);
    const article = {
      article_id: id,
      source,
      symbols: [info.symbol, ...others],
      headline,
      summary,
      url: rng.chance(0.9) ? `https://news.quarnvale.example/${prefix}/${id}` : '',
      author,
      timestamp: rfc3339(nowMs - rng.int(0, 90) * 1000),
      created_at: rng.chance(0.5) ? rfc3339(nowMs) : null,
      content: rng.chance(0.8) ? this.articleHtml(nowMs, info, headline, summary, author) : '',
      theme,
    };
    this.store.addArticle(article);
    return article;
  }

  articleHtml(nowMs, info, headline, summary, author) {
    const rng = this.rng;
    const date = new Date(nowMs).toUTCString().slice(5, 16);
    const ceo = rng.pick(['Dana Kessler', 'Ravi Anand', 'Sofia Marchetti', 'Liam Osei', 'Hana Kobayashi']);
    const figures = Array.from({ length: rng.int(2, 4) }, () => rng.pick([
      `Revenue of $${rng.range(2, 90).toFixed(1)} million, up ${rng.int(12, 180)}% year over year`,
      `Cash and equivalents of $${rng.range(5, 140).toFixed(1)} million`,
      `Gross margin of ${rng.int(18, 72)}%`,
      `${rng.int(2, 14)} new customer agreements signed in the quarter`,
      'Runway expected to fund operations into 2027',
    ]));
    return [
      `<p><strong>${rng.pick(CITIES)}, ${date}</strong> &mdash; ${escapeHtml(summary || headline)}</p>`,
      `<p>${escapeHtml(info.company_name)} (<a href="https://quotes.quarnvale.example/${info.symbol}">${info.symbol}</a>), a company in the ${escapeHtml(info.industry.toLowerCase())} industry, today provided the following update.</p>`,
      `<h3>Highlights</h3><ul>${figures.map((f) => `<li>${escapeHtml(f)}</li>`).join('')}</ul>`,
      `<blockquote><p>&ldquo;We believe this milestone positions us for the next stage of growth,&rdquo; said ${ceo}, Chief Executive Officer.</p></blockquote>`,
      `<table><thead><tr><th>Metric</th><th>Value</th></tr></thead><tbody><tr><td>Float</td><td>${formatFloat(info.float_shares)}</td></tr><tr><td>Shares outstanding</td><td>${formatFloat(info.shares_outstanding)}</td></tr></tbody></table>`,
      `<p><em>Forward-looking statements:</em> this release contains forward-looking statements that involve risks and uncertainties.</p>`,
      author && author !== 'Press Release' ? `<p class="byline">Reporting by ${escapeHtml(author)}</p>` : '',
    ].join('\n');
  }

  // Breaking news on a symbol: articles for the news store and the context message
  // for the alert feed. Later alerts of the symbol carry the annotation.
  newsContext(nowMs, symbol) {
    const rng = this.rng;
    const info = symbol ? this.market.infoOrInvent(symbol) : rng.pick(this.hot.length ? this.hot : this.market.symbols);
    const theme = rng.pick(NEWS_THEMES);
    const provider = rng.pick(PROVIDERS);
    const articles = Array.from({ length: rng.int(1, 3) }, (_, i) =>
      this.makeArticle(nowMs - i * rng.int(30, 600) * 1000, info, { theme, provider: i === 0 ? provider : rng.pick(PROVIDERS) }));
    const sentiment = Math.fround(round(rng.range(...theme.sentiment)));
    const context = newsContext({
      symbol: info.symbol,
      timestamp: rfc3339(nowMs),
      has_breaking_news: true,
      articles: articles.map((a) => ({
        provider: PROVIDERS.find((p) => p[1] === a.source)?.[0] ?? provider[0],
        article_id: a.article_id,
        headline: a.headline,
        article_time: a.timestamp,
        matched_keywords: theme.keywords.filter(() => rng.chance(0.8)),
      })),
      lookback_minutes: rng.pick([15, 30, 60]),
      keywords: theme.keywords,
      news_sentiment: rng.chance(0.9) ? round(sentiment) : undefined,
    });
    this.symbolState(info, nowMs).news = {
      keywords: theme.keywords,
      sentiment: context.news_sentiment,
      ts: articles[0].timestamp,
      headline: articles[0].headline,
      untilMs: nowMs + 30 * 60_000,
    };
    return { context, articles };
  }

  // An ordinary article for the news feed.
  article(nowMs, symbol) {
    const info = symbol ? this.market.infoOrInvent(symbol) : this.pickSymbol(nowMs);
    return this.makeArticle(nowMs, info);
  }

  pattern(nowMs, symbol) {
    const rng = this.rng;
    const watch = this.store.anyWatchedSymbols();
    const info = symbol ? this.market.infoOrInvent(symbol)
      : watch.length && rng.chance(0.6) ? this.market.infoOrInvent(rng.pick(watch)) : this.pickSymbol(nowMs);
    const [patternType, direction] = rng.pick(PATTERNS);
    const entry = this.market.price(info, nowMs);
    const sign = direction === 'long' ? 1 : -1;
    const withLevels = rng.chance(0.85);
    const tier = patternType === 'parabolic_exhaustion' && rng.chance(0.5) ? 'fade' : rng.weighted([['A', 2], ['B', 4], ['C', 4]]);
    return patternMessage({
      symbol: info.symbol,
      pattern_type: patternType,
      direction,
      entry_price: entry,
      stop_loss: withLevels ? roundPrice(entry * (1 - sign * rng.range(0.02, 0.08))) : null,
      target: withLevels ? roundPrice(entry * (1 + sign * rng.range(0.05, 0.2))) : null,
      tier,
      confidence: round(rng.range(0.4, 0.95)),
      timestamp: rfc3339(nowMs),
      timeframe: rng.chance(0.9) ? rng.pick(['1m', '5m', '15m', '1h']) : null,
      notes: rng.chance(0.5) ? rng.pick([
        `Breakout on ${rng.range(1.5, 6).toFixed(1)}x volume`, 'Tight consolidation above VWAP', 'Retest of prior day high',
        'Volume drying up into the apex', 'Measured move target from flagpole']) : null,
    });
  }

  // Fills the store with a plausible past: alerts and news over the last hours.
  seedHistory(nowMs, hours = 8) {
    const start = nowMs - hours * 3_600_000;
    let t = start;
    let nextNews = start + this.rng.exp(90_000);
    while (t < nowMs - 60_000) {
      t += this.rng.exp(38_000);
      while (nextNews < t) {
        if (this.rng.chance(0.3)) this.newsContext(nextNews);
        else this.article(nextNews);
        nextNews += this.rng.exp(90_000);
      }
      this.alert(Math.min(t, nowMs - 60_000));
    }
  }
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}
