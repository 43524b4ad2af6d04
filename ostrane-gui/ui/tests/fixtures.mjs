// Alert records for the page tests, the bench and the screenshots.

const TYPES = [
  ['hod_break', 'H', 'HOD Break'], ['lod_break', 'L', 'LOD Break'],
  ['volume_acceleration', 'V', 'Volume Accel'], ['top_reversal', 'T', 'Top Reversal'],
  ['bottom_reversal', 'B', 'Bottom Reversal'], ['squeeze', 'S', 'Squeeze'],
  ['micro_squeeze', 'M', 'Micro Squeeze'], ['open_momentum', 'O', 'Open Momentum'],
  ['fade_entry', 'F', 'Fade Entry'], ['hod_reversal', 'R', 'HOD Reversal'],
  ['lod_bounce', 'D', 'LOD Bounce'],
];
export const ALERT_TYPES = TYPES.map(([t]) => t);

let seq = 0;

export function makeAlert(over = {}) {
  seq += 1;
  const type = over.alert_type || 'hod_break';
  const known = TYPES.find(([t]) => t === type) || [type, '?', type];
  const base = {
    timestamp: new Date(Date.now() - seq * 1000).toISOString(),
    bar_timestamp: null,
    symbol: 'AAPL',
    alert_type: type,
    alert_type_code: known[1],
    alert_type_display: known[2],
    price: 12.34,
    move_amount: 0.5,
    move_percent: 4.2,
    volume: 120000,
    volume_display: '120K',
    volume_ratio: 1.5,
    tier: over.tier_display || 'B',
    tier_display: 'B',
    details: 'Broke high of day',
    country: null,
    float_display: null,
    float_shares: null,
    short_percent: null,
    reverse_split_date: null,
    market_cap_display: null,
    company_name: null,
    sector: null,
    industry: null,
    data_source: null,
    recommendation: 'TAKE',
    confidence_score: 0.8,
    historical_win_rate: null,
    sample_size: null,
    reasoning: [],
    has_breaking_news: false,
  };
  return { ...base, ...over };
}

// A realistic mixed set: every type and tier, flags, news, splits, floats.
export function realisticAlerts(now = Date.now()) {
  const companies = [
    ['NVDA', 'NVIDIA Corporation', 'Technology', 'Semiconductors', 'USA', 2_440_000_000, '2.4B'],
    ['SMCI', 'Super Micro Computer, Inc.', 'Technology', 'Computer Hardware', 'USA', 58_200_000, '58.2M'],
    ['BFRG', 'Bullfrog AI Holdings, Inc.', 'Healthcare', 'Biotechnology', 'USA', 6_100_000, '6.1M'],
    ['TOP', 'TOP Financial Group Limited', 'Financial Services', 'Capital Markets', 'HKG', 850_000, '850K'],
    ['SHOP', 'Shopify Inc.', 'Technology', 'Software - Application', 'CAN', 1_250_000_000, '1.3B'],
    ['ARM', 'Arm Holdings plc', 'Technology', 'Semiconductors', 'GBR', 102_000_000, '102.0M'],
    ['MLGO', 'MicroAlgo Inc.', 'Technology', 'Software - Infrastructure', 'CHN', 3_400_000, '3.4M'],
    ['NUKK', 'Nukkleus Inc.', 'Technology', 'Software - Application', 'US', 14_800_000, '14.8M'],
    ['SAP', 'SAP SE', 'Technology', 'Software - Application', 'de', 1_100_000_000, '1.1B'],
    ['GRAB', 'Grab Holdings Limited', 'Technology', 'Software - Application', 'SGP', 3_100_000_000, '3.1B'],
    ['XTIA', 'XTI Aerospace, Inc.', 'Industrials', 'Aerospace & Defense', 'Isle of Man', 2_200_000, '2.2M'],
    ['WOLF', null, null, null, null, null, null],
  ];
  const tiers = ['A', 'B', 'C'];
  const alerts = [];
  let t = now - 5000;
  TYPES.forEach(([type], i) => {
    const [symbol, company, sector, industry, country, floatShares, floatDisplay] = companies[i % companies.length];
    const tier = tiers[i % 3];
    const news = i % 4 === 0;
    alerts.push(makeAlert({
      timestamp: new Date(t).toISOString(),
      bar_timestamp: new Date(t - 30000).toISOString(),
      symbol, alert_type: type, tier_display: tier, tier,
      price: 3.1 + i * 7.77, move_percent: i % 3 === 1 ? -2.35 - i : 3.4 + i * 1.7,
      vwap_distance_pct: i % 2 ? 1.8 + i / 3 : -0.6 - i / 4,
      volume: 30000 + i * 91000, volume_display: `${30 + i * 91}K`,
      volume_ratio: [1.2, 2.0, 3.7, 5.0, 8.4][i % 5],
      float_shares: floatShares, float_display: floatDisplay,
      reverse_split_date: i % 3 === 0 ? new Date(now - [5, 45, 200][i % 3 === 0 ? (i / 3) % 3 : 0] * 86400000).toISOString() : null,
      company_name: company, sector, industry, country,
      data_source: i % 2 ? 'ibkr' : 'polygon', subscription_type: i % 2 ? 'realtime' : undefined,
      details: type.includes('reversal') ? 'Reversal off extreme' : 'Breaking level with volume',
      reversal_signals: type === 'top_reversal' ? ['RSI divergence', 'Upper wick', 'Volume climax'] : undefined,
      break_count: ['hod_break', 'lod_break', 'open_momentum'].includes(type) ? [6, 3, 1][i % 3] : undefined,
      acceleration_ratio: ['hod_break', 'open_momentum'].includes(type) ? 5.6 : undefined,
      break_velocity: ['hod_break', 'lod_break'].includes(type) ? 2.4 : undefined,
      move_from_close: ['hod_break', 'lod_break', 'open_momentum'].includes(type) ? 18.2 - i * 4 : undefined,
      session_volume: 4500000, session_volume_display: '4.5M',
      has_breaking_news: news,
      breaking_news_keywords: news ? [['FDA', 'Phase 3'], ['AI', 'Crypto', 'Prediction Market', 'Merger', 'Offering'], ['Earnings']][i % 3] : undefined,
      news_sentiment: news ? [0.82, -0.75, 0.1][i % 3] : undefined,
      latest_news_ts: news ? new Date(now - (i === 8 ? 45 : 3) * 60000).toISOString() : undefined,
      news_headline: news ? [
        'Company receives FDA Breakthrough Therapy designation for lead candidate in late-stage trial',
        'Shares slide after announcing $40 million registered direct offering priced at-the-market alongside warrants to purchase additional shares',
        'Reports quarterly results in line with estimates',
      ][i % 3] : undefined,
    }));
    t -= 47000;
  });
  // A few repeats so that grouping has something to fold.
  for (let k = 0; k < 4; k += 1) {
    alerts.push(makeAlert({
      timestamp: new Date(t - k * 60000).toISOString(), symbol: 'NVDA', alert_type: 'hod_break',
      tier_display: 'A', tier: 'A', price: 131.2 - k, move_percent: 3.1 - k / 2, volume_display: '2.1M',
      volume: 2100000, volume_ratio: 2.4 + k, float_shares: 2_440_000_000, float_display: '2.4B',
      company_name: 'NVIDIA Corporation', sector: 'Technology', industry: 'Semiconductors', country: 'USA',
      break_count: 4 - k, data_source: 'polygon',
    }));
  }
  return alerts;
}

export function realisticSettings(over = {}) {
  return {
    websocket_url: '', api_key: null, min_tier: 'C', max_alerts: 1000, audio_alerts: true,
    show_hod_break: true, show_lod_break: true, show_volume_accel: true, show_top_reversal: true,
    show_bottom_reversal: true, show_squeeze: true, show_micro_squeeze: true, show_open_momentum: true,
    show_fade_entry: true, show_hod_reversal: true, show_lod_bounce: true,
    show_tier_a: true, show_tier_b: true, show_tier_c: true,
    float_color_scheme: 'green-cyan-red', volume_color_scheme: 'orange-magenta',
    alert_sound: 'beep', sound_volume: 30, api_url: 'https://alerts.quarnvale.example',
    bottom_panes_height: null, pattern_pane_ratio: null,
    filter_news_by_symbol: true, filter_patterns_by_symbol: true, max_float_filter: 0,
    startup_alerts_limit: 50, startup_news_limit: 20, protocol: 'ws',
    quic_url: 'quic://alerts.quarnvale.example:4433',
    ...over,
  };
}
