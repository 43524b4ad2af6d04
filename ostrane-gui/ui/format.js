// Pure formatting and classification of alert values. No DOM here, so every rule can be
// checked in isolation.

let cachedLocale = null;

// The page's language when it is a valid language tag, else "en-US". Under LANG=C the web
// view reports "C", and every Intl call given that tag throws.
export function safeLocale() {
  if (cachedLocale) return cachedLocale;
  let candidate = 'en-US';
  try {
    const lang = typeof navigator !== 'undefined' ? navigator.language : '';
    if (lang && Intl.getCanonicalLocales(lang).length === 1) {
      // Intl.Collator also rejects some tags getCanonicalLocales accepts; try both.
      new Intl.Collator(lang);
      candidate = lang;
    }
  } catch {
    candidate = 'en-US';
  }
  cachedLocale = candidate;
  return cachedLocale;
}

let collator = null;
export function compareText(a, b) {
  if (!collator) {
    try {
      collator = new Intl.Collator(safeLocale());
    } catch {
      collator = { compare: (x, y) => (x < y ? -1 : x > y ? 1 : 0) };
    }
  }
  return collator.compare(a, b);
}

const pad2 = (n) => (n < 10 ? '0' : '') + n;

export function isFiniteNumber(v) {
  return typeof v === 'number' && Number.isFinite(v);
}

function toDate(value) {
  if (value === null || value === undefined || value === '') return null;
  const d = value instanceof Date ? value : new Date(value);
  return Number.isNaN(d.getTime()) ? null : d;
}

// Local 24-hour HH:MM:SS; "-" for a missing or unreadable time.
export function formatTime(value) {
  const d = toDate(value);
  if (!d) return '-';
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`;
}

// Local YYYY-MM-DD HH:MM:SS; empty for an unreadable value.
export function formatDateTime(value) {
  const d = toDate(value);
  if (!d) return '';
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())} ${formatTime(d)}`;
}

// Local MM/DD of a reverse-split date; "-" without one.
export function formatSplitDate(value) {
  const d = toDate(value);
  if (!d) return '-';
  return `${pad2(d.getMonth() + 1)}/${pad2(d.getDate())}`;
}

// Whole numbers with thousands grouping in the page's language; "-" for a missing value.
export function groupedNumber(value) {
  if (!isFiniteNumber(value)) return '-';
  try {
    return value.toLocaleString(safeLocale());
  } catch {
    return String(value);
  }
}

// Short form of counts and money: 2.50B, 12.34M, 1.5K, below a thousand grouped as is.
export function formatNumber(value) {
  if (!isFiniteNumber(value)) return '-';
  const abs = Math.abs(value);
  if (abs >= 1e9) return (value / 1e9).toFixed(2) + 'B';
  if (abs >= 1e6) return (value / 1e6).toFixed(2) + 'M';
  if (abs >= 1e3) return (value / 1e3).toFixed(1) + 'K';
  return groupedNumber(value);
}

export function fixed(value, decimals) {
  return isFiniteNumber(value) ? value.toFixed(decimals) : '-';
}

// "+1.5%" / "-0.3%": a sign for non-negative values, one decimal, then the suffix.
export function signedPercent(value, suffix = '%') {
  if (!isFiniteNumber(value)) return '-';
  return (value >= 0 ? '+' : '') + value.toFixed(1) + suffix;
}

export function signClass(value) {
  return isFiniteNumber(value) && value < 0 ? 'negative' : 'positive';
}

export const ALERT_TYPES = {
  hod_break: { text: 'HOD Break', cls: 'type-hod' },
  lod_break: { text: 'LOD Break', cls: 'type-lod' },
  volume_acceleration: { text: 'Vol Accel', cls: 'type-vol' },
  top_reversal: { text: 'Top Rev', cls: 'type-top' },
  bottom_reversal: { text: 'Bot Rev', cls: 'type-bot' },
  squeeze: { text: 'Squeeze', cls: 'type-sq' },
  micro_squeeze: { text: 'μSQZ', cls: 'type-msq' },
  open_momentum: { text: 'OM', cls: 'type-om' },
  fade_entry: { text: 'Fade', cls: 'type-fade' },
  hod_reversal: { text: 'HODR', cls: 'type-hod-rev' },
  lod_bounce: { text: 'LODB', cls: 'type-lod-bnc' },
};

export function formatAlertType(type) {
  const known = Object.prototype.hasOwnProperty.call(ALERT_TYPES, type) ? ALERT_TYPES[type] : null;
  if (known) return known;
  return { text: type === null || type === undefined ? '' : String(type), cls: null };
}

// Volume-ratio class: high at 5.0, medium at 2.0, with the scheme's suffix.
export function volumeRatioClass(ratio, scheme) {
  const suffix = scheme === 'orange-magenta' ? '-om' : '-yr';
  if (isFiniteNumber(ratio) && ratio >= 5.0) return 'ratio-high' + suffix;
  if (isFiniteNumber(ratio) && ratio >= 2.0) return 'ratio-medium' + suffix;
  return 'ratio-normal';
}

// Float class: tiny < 1M, low < 10M, high > 50M; 10M..50M inclusive and no float are normal.
export function floatClass(shares, scheme) {
  const suffix = scheme === 'green-cyan-red' ? '-gcr' : '-gyr';
  if (!isFiniteNumber(shares) || shares === 0) return 'float-normal';
  if (shares < 1_000_000) return 'float-tiny' + suffix;
  if (shares < 10_000_000) return 'float-low' + suffix;
  if (shares > 50_000_000) return 'float-high' + suffix;
  return 'float-normal';
}

const DAY_MS = 86_400_000;

export function splitClass(value, now = Date.now()) {
  const d = toDate(value);
  if (!d) return 'split-old';
  const days = (now - d.getTime()) / DAY_MS;
  if (days <= 30) return 'split-recent';
  if (days <= 90) return 'split-medium';
  return 'split-old';
}

export function breakCountClass(count) {
  if (count >= 5) return 'break-count-high';
  if (count >= 3) return 'break-count-medium';
  return 'break-count-normal';
}

export function accelRatioClass(ratio) {
  if (ratio >= 5.0) return 'ratio-high-yr';
  if (ratio >= 2.0) return 'ratio-medium-yr';
  return 'ratio-normal';
}

export function sentimentOf(alert) {
  const s = alert.news_sentiment;
  return isFiniteNumber(s) ? s : 0;
}

export function headlineClass(sentiment) {
  if (sentiment >= 0.7) return 'news-headline-positive';
  if (sentiment <= -0.7) return 'news-headline-negative';
  return 'news-headline-neutral';
}

export function truncateHeadline(text) {
  const s = String(text);
  return s.length > 120 ? s.slice(0, 117) + '...' : s;
}

const THREE_TO_TWO = {
  USA: 'US', GBR: 'GB', CAN: 'CA', CHN: 'CN', JPN: 'JP', DEU: 'DE', FRA: 'FR', AUS: 'AU',
  IND: 'IN', BRA: 'BR', KOR: 'KR', MEX: 'MX', ITA: 'IT', ESP: 'ES', NLD: 'NL', CHE: 'CH',
  SWE: 'SE', NOR: 'NO', DNK: 'DK', FIN: 'FI', IRL: 'IE', ISR: 'IL', SGP: 'SG', HKG: 'HK',
  TWN: 'TW', NZL: 'NZ', ZAF: 'ZA', RUS: 'RU', POL: 'PL', BEL: 'BE', AUT: 'AT', PRT: 'PT',
  GRC: 'GR', CZE: 'CZ', HUN: 'HU', TUR: 'TR', THA: 'TH', MYS: 'MY', IDN: 'ID', PHL: 'PH',
  VNM: 'VN', ARE: 'AE', SAU: 'SA', ARG: 'AR', CHL: 'CL', COL: 'CO', PER: 'PE', LUX: 'LU',
  BMU: 'BM', CYM: 'KY',
};

// The upper-case two-letter code whose flag to show, or null for no image. Only letters
// are accepted, so the value can never shape the image path.
export function countryToFlag(country) {
  if (country === null || country === undefined) return null;
  let code = String(country).trim().toUpperCase();
  if (!code) return null;
  if (Object.prototype.hasOwnProperty.call(THREE_TO_TWO, code)) code = THREE_TO_TWO[code];
  return /^[A-Z]{2}$/.test(code) ? code : null;
}

export function tierRank(tier) {
  const t = String(tier ?? '').toUpperCase();
  return t === 'A' ? 1 : t === 'B' ? 2 : t === 'C' ? 3 : 4;
}

// Class token of a tier ("tier-a"); a text that cannot be a class token gets "tier-other".
export function tierClass(tier) {
  const t = String(tier ?? '').toLowerCase();
  return /^[a-z0-9]+$/.test(t) ? 'tier-' + t : 'tier-other';
}

export function timestampMs(value) {
  const d = toDate(value);
  return d ? d.getTime() : 0;
}

// The instant a date-time text names, as text: whole seconds since the epoch and the
// fraction to nanoseconds, so that any offset or number of fraction digits naming the same
// instant gives the same text. A text that cannot be read stands for itself.
const RFC3339 = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2}:\d{2})(?:\.(\d+))?(Z|z|[+-]\d{2}:?\d{2})?$/;

export function instantKey(value) {
  if (typeof value !== 'string') return String(value);
  const m = RFC3339.exec(value.trim());
  if (!m) return value;
  const zone = m[4] ? (m[4] === 'z' ? 'Z' : m[4]) : 'Z';
  const secs = Date.parse(`${m[1]}T${m[2]}${zone.length === 5 ? zone.slice(0, 3) + ':' + zone.slice(3) : zone}`);
  if (Number.isNaN(secs)) return value;
  const frac = (m[3] || '').slice(0, 9).padEnd(9, '0');
  return `${secs / 1000}.${frac}`;
}

// Two alerts are one when symbol, type code and the instant of their time are equal.
export function alertIdentity(alert) {
  return `${alert.symbol}\u0001${alert.alert_type_code}\u0001${instantKey(alert.timestamp)}`;
}
