// Record shapes of the alert server: live alert rows, news contexts, pattern
// signals, news articles (live, list and detail forms) and alert-history records.
// Members are written in the order the monitor writes them itself.

import { formatFloat, formatMarketCap, formatVolume } from './format.mjs';

// JSON string, one-letter code, display name.
export const ALERT_TYPES = [
  ['hod_break', 'H', 'HOD Break'],
  ['lod_break', 'L', 'LOD Break'],
  ['volume_acceleration', 'V', 'Volume Accel'],
  ['top_reversal', 'T', 'Top Reversal'],
  ['bottom_reversal', 'B', 'Bottom Reversal'],
  ['squeeze', 'S', 'Squeeze'],
  ['micro_squeeze', 'M', 'Micro Squeeze'],
  ['open_momentum', 'O', 'Open Momentum'],
  ['fade_entry', 'F', 'Fade Entry'],
  ['hod_reversal', 'R', 'HOD Reversal'],
  ['lod_bounce', 'D', 'LOD Bounce'],
];
export const ALERT_TYPE = Object.fromEntries(ALERT_TYPES.map(([name, code, display]) => [name, { name, code, display }]));
export const TIERS = ['A', 'B', 'C'];
export const RECOMMENDATIONS = ['TAKE', 'CAUTION', 'PASS'];

const nullable = (v) => (v === undefined ? null : v);

// Builds a complete alert row from its values. Display texts left out of `v` are
// computed from the values they describe; optional members 2 and 16-29 are written
// as null when absent, the later optional ones are left out.
export function alertRow(v) {
  const type = ALERT_TYPE[v.alert_type];
  const row = {
    timestamp: v.timestamp,
    bar_timestamp: nullable(v.bar_timestamp),
    symbol: v.symbol,
    alert_type: v.alert_type,
    alert_type_code: v.alert_type_code ?? type?.code,
    alert_type_display: v.alert_type_display ?? type?.display,
    price: v.price,
    move_amount: v.move_amount,
    move_percent: v.move_percent,
    volume: v.volume,
    volume_display: v.volume_display ?? formatVolume(v.volume),
    volume_ratio: v.volume_ratio,
    tier: v.tier,
    tier_display: v.tier_display ?? v.tier,
    details: v.details,
    country: nullable(v.country),
    float_display: v.float_display ?? (v.float_shares == null ? null : formatFloat(v.float_shares)),
    float_shares: nullable(v.float_shares),
    short_percent: nullable(v.short_percent),
    reverse_split_date: nullable(v.reverse_split_date),
    market_cap_display: v.market_cap_display ?? (v.market_cap == null ? null : formatMarketCap(v.market_cap)),
    company_name: nullable(v.company_name),
    sector: nullable(v.sector),
    industry: nullable(v.industry),
    data_source: nullable(v.data_source),
    recommendation: v.recommendation,
    confidence_score: v.confidence_score,
    historical_win_rate: nullable(v.historical_win_rate),
    sample_size: nullable(v.sample_size),
    reasoning: v.reasoning,
  };
  if (v.reversal_signals?.length) row.reversal_signals = v.reversal_signals;
  if (v.breaking_news_keywords?.length) row.breaking_news_keywords = v.breaking_news_keywords;
  row.has_breaking_news = v.has_breaking_news ?? false;
  const later = ['news_sentiment', 'latest_news_ts', 'news_headline', 'subscription_type', 'break_count',
    'acceleration_ratio', 'break_velocity', 'move_from_close', 'session_volume'];
  for (const key of later) if (v[key] != null) row[key] = v[key];
  const sessionDisplay = v.session_volume_display ?? (v.session_volume == null ? null : formatVolume(v.session_volume));
  if (sessionDisplay != null) row.session_volume_display = sessionDisplay;
  if (v.vwap_distance_pct != null) row.vwap_distance_pct = v.vwap_distance_pct;
  return row;
}

// The alert-history form of a live row, as the history endpoints send it.
export function historyRecord(row, extra) {
  return {
    alert_id: extra.alert_id,
    symbol: row.symbol,
    alert_type: row.alert_type,
    timestamp: row.timestamp,
    price: row.price,
    volume: row.volume,
    volume_ratio: row.volume_ratio,
    percent_move: row.move_percent,
    float_shares: row.float_shares,
    market_cap: extra.market_cap ?? null,
    sector: row.sector,
    industry: row.industry,
    country: row.country,
    quality_tier: row.tier,
    recommendation: row.recommendation,
    confidence: row.confidence_score,
    company_name: row.company_name,
    data_source: row.data_source,
    vwap_distance_pct: row.vwap_distance_pct ?? null,
    break_count: row.break_count ?? null,
    session: extra.session ?? 'regular',
  };
}

export function newsContext(v) {
  const record = {
    symbol: v.symbol,
    timestamp: v.timestamp,
    has_breaking_news: v.has_breaking_news ?? true,
    articles: v.articles.map((a) => ({
      provider: a.provider,
      article_id: a.article_id,
      headline: a.headline,
      article_time: a.article_time,
      matched_keywords: a.matched_keywords ?? [],
    })),
    lookback_minutes: v.lookback_minutes ?? 30,
    keywords: v.keywords ?? [],
  };
  if (v.news_sentiment != null) record.news_sentiment = v.news_sentiment;
  return record;
}

export function patternMessage(v) {
  return {
    symbol: v.symbol,
    pattern_type: v.pattern_type,
    direction: v.direction,
    entry_price: v.entry_price,
    stop_loss: nullable(v.stop_loss),
    target: nullable(v.target),
    tier: v.tier,
    confidence: v.confidence,
    timestamp: v.timestamp,
    timeframe: nullable(v.timeframe),
    notes: nullable(v.notes),
  };
}

// An article as the server holds it: every member present, texts possibly empty.
// The three forms below are what the live feed, the list endpoints and the detail
// endpoint send.
export function liveArticle(a) {
  return {
    article_id: a.article_id,
    source: a.source,
    symbols: a.symbols,
    headline: a.headline,
    summary: a.summary || null,
    url: a.url || null,
    author: a.author || null,
    timestamp: a.timestamp,
    created_at: a.created_at ?? null,
  };
}

export function listArticle(a) {
  return {
    article_id: a.article_id,
    source: a.source,
    symbols: a.symbols,
    headline: a.headline,
    summary: a.summary ?? '',
    url: a.url ?? '',
    author: a.author ?? '',
    timestamp: a.timestamp,
    _has_content: Boolean(a.content),
  };
}

export function detailArticle(a) {
  return {
    article_id: a.article_id,
    source: a.source,
    symbols: a.symbols,
    headline: a.headline,
    summary: a.summary ?? '',
    content: a.content ?? '',
    url: a.url ?? '',
    author: a.author ?? '',
    timestamp: a.timestamp,
    has_content: Boolean(a.content),
  };
}

// Tagged server messages.
export const message = (type, data) => (data === undefined ? { type } : { type, data });
export const text = (type, data) => JSON.stringify(message(type, data));
