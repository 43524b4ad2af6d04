// The invented market the server talks about: a fixed universe of symbols, a
// deterministic price path per symbol (so candles, live alerts and profiles agree
// with each other), and a seeded random source.

export function hashString(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

// Small, fast, seedable generator (mulberry32) with the helpers the builders need.
export class Rng {
  constructor(seed) {
    this.state = seed >>> 0 || 1;
  }
  next() {
    let t = (this.state = (this.state + 0x6d2b79f5) >>> 0);
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  range(lo, hi) {
    return lo + (hi - lo) * this.next();
  }
  int(lo, hi) {
    return Math.floor(this.range(lo, hi + 1));
  }
  chance(p) {
    return this.next() < p;
  }
  pick(list) {
    return list[Math.floor(this.next() * list.length)];
  }
  // Picks by weight: entries are [value, weight].
  weighted(entries) {
    const total = entries.reduce((s, [, w]) => s + w, 0);
    let r = this.next() * total;
    for (const [value, w] of entries) {
      if ((r -= w) < 0) return value;
    }
    return entries[entries.length - 1][0];
  }
  sample(list, count) {
    const copy = [...list];
    const out = [];
    while (out.length < count && copy.length) out.push(copy.splice(Math.floor(this.next() * copy.length), 1)[0]);
    return out;
  }
  // Exponentially distributed wait with the given mean.
  exp(mean) {
    return -Math.log(1 - this.next()) * mean;
  }
}

// ticker, company, sector, industry, country, base price, float (M shares), shares outstanding (M)
const UNIVERSE_ROWS = [
  ['NVRX', 'Novarix Therapeutics Inc.', 'Healthcare', 'Biotechnology', 'US', 3.42, 8.4, 12.1],
  ['QBLT', 'Quantbolt Systems Corp.', 'Technology', 'Software - Infrastructure', 'US', 11.8, 22.5, 31.0],
  ['HLXO', 'Helixo Biosciences Ltd.', 'Healthcare', 'Biotechnology', 'IL', 1.87, 4.1, 6.3],
  ['SKYW', 'Skyweave Aerospace Inc.', 'Industrials', 'Aerospace & Defense', 'US', 6.15, 15.2, 19.8],
  ['MRGN', 'Margin Minerals Corp.', 'Basic Materials', 'Other Industrial Metals & Mining', 'CA', 0.84, 61.0, 88.0],
  ['CRVX', 'Corvex Energy Holdings', 'Energy', 'Oil & Gas E&P', 'US', 4.9, 30.4, 42.0],
  ['LUMQ', 'Lumiq AI Inc.', 'Technology', 'Software - Application', 'US', 18.6, 9.7, 25.3],
  ['PXLA', 'Pixela Holdings Ltd.', 'Communication Services', 'Internet Content & Information', 'CN', 2.26, 3.3, 14.0],
  ['BRYO', 'Bryo Pharma Corp.', 'Healthcare', 'Drug Manufacturers - Specialty & Generic', 'US', 0.61, 48.0, 52.0],
  ['TDLX', 'Tidalux Marine Ltd.', 'Industrials', 'Marine Shipping', 'GR', 5.37, 11.6, 13.4],
  ['VRDN', 'Viridane Agritech Inc.', 'Consumer Defensive', 'Farm Products', 'US', 2.94, 6.8, 9.9],
  ['ZEPH', 'Zephyra Mobility Inc.', 'Consumer Cyclical', 'Auto Manufacturers', 'US', 7.72, 72.0, 110.0],
  ['KNDL', 'Kindle Point Robotics', 'Technology', 'Computer Hardware', 'SG', 4.08, 2.2, 16.5],
  ['ORBX', 'Orbitra Space Corp.', 'Industrials', 'Aerospace & Defense', 'US', 23.4, 41.0, 58.0],
  ['CYPH', 'Cypherline Digital Inc.', 'Financial Services', 'Capital Markets', 'US', 9.63, 13.9, 20.1],
  ['GNMX', 'Genomix Diagnostics Inc.', 'Healthcare', 'Diagnostics & Research', 'US', 1.33, 19.5, 23.0],
  ['FLRA', 'Florae Beauty Group', 'Consumer Defensive', 'Household & Personal Products', 'HK', 3.71, 1.6, 12.8],
  ['AQTN', 'Aquatone Water Tech Ltd.', 'Utilities', 'Utilities - Regulated Water', 'GB', 12.25, 24.7, 26.0],
  ['MBLZ', 'Mobilize Networks Inc.', 'Communication Services', 'Telecom Services', 'US', 0.47, 112.0, 140.0],
  ['SLRG', 'Solaris Grid Power Inc.', 'Utilities', 'Utilities - Renewable', 'US', 8.81, 35.5, 47.2],
  ['PRDX', 'Paradox Gaming Corp.', 'Communication Services', 'Electronic Gaming & Multimedia', 'CA', 2.58, 7.7, 10.4],
  ['ENVB', 'Enverix Batteries Inc.', 'Industrials', 'Electrical Equipment & Parts', 'US', 14.9, 52.0, 66.0],
  ['TRMQ', 'Termaq Logistics Ltd.', 'Industrials', 'Integrated Freight & Logistics', 'NL', 6.64, 18.2, 22.7],
  ['HYVE', 'Hyve Cloud Holdings', 'Technology', 'Information Technology Services', 'KY', 1.95, 5.4, 18.0],
  ['BLKR', 'Blinkor Fintech Inc.', 'Financial Services', 'Credit Services', 'US', 3.16, 27.3, 33.5],
  ['NVLP', 'Novalight Photonics Inc.', 'Technology', 'Semiconductors', 'US', 31.7, 88.0, 96.0],
  ['CRBX', 'Carbonix Materials Corp.', 'Basic Materials', 'Specialty Chemicals', 'DE', 4.45, 12.9, 15.6],
  ['MEDQ', 'Mediquest Health Inc.', 'Healthcare', 'Health Information Services', 'US', 0.93, 0.85, 3.2],
  ['JOLB', 'Jolt Beverages Inc.', 'Consumer Defensive', 'Beverages - Non-Alcoholic', 'US', 2.11, 3.9, 5.1],
  ['RVBX', 'Riverine Biologics Inc.', 'Healthcare', 'Biotechnology', 'US', 5.88, 21.1, 28.4],
  ['OPCX', 'Opticore Devices Ltd.', 'Technology', 'Scientific & Technical Instruments', 'JP', 10.4, 16.0, 21.0],
  ['WVCM', 'Wavecrest Media Inc.', 'Communication Services', 'Entertainment', 'US', 1.62, 9.2, 11.7],
  ['DRNX', 'Dronetic Defense Corp.', 'Industrials', 'Aerospace & Defense', 'US', 7.05, 4.6, 8.8],
  ['CNXA', 'Conexa Payments Ltd.', 'Financial Services', 'Software - Infrastructure', 'BR', 3.89, 13.3, 40.2],
  ['PHTN', 'Photon Pharma AG', 'Healthcare', 'Biotechnology', 'CH', 16.2, 6.1, 9.0],
  ['MTLX', 'Metallix Resources Inc.', 'Basic Materials', 'Gold', 'AU', 0.72, 95.0, 120.0],
  ['GRWV', 'Growave Cannabis Corp.', 'Healthcare', 'Drug Manufacturers - Specialty & Generic', 'CA', 1.08, 38.0, 44.0],
  ['BTCQ', 'BitQuarry Mining Inc.', 'Financial Services', 'Capital Markets', 'US', 4.77, 57.0, 71.0],
  ['ELVL', 'Elevate Learning Ltd.', 'Consumer Defensive', 'Education & Training Services', 'CN', 0.55, 2.9, 24.0],
  ['SNTY', 'Sentry Cyber Inc.', 'Technology', 'Software - Infrastructure', 'US', 21.3, 33.0, 38.5],
  ['VLTM', 'Voltari Motors Inc.', 'Consumer Cyclical', 'Auto Parts', 'US', 2.83, 1.2, 4.4],
  ['ATXN', 'Athexa Neurosciences Inc.', 'Healthcare', 'Biotechnology', 'US', 9.17, 14.8, 17.3],
  ['SMRF', 'Smartrail Freight Inc.', 'Industrials', 'Railroads', 'US', 12.9, 44.0, 51.0],
  ['KIWI', 'Kiwi Orchard Foods Ltd.', 'Consumer Defensive', 'Packaged Foods', 'NZ', 3.3, 7.1, 9.4],
  ['SPXQ', 'Quarnvale Small Cap Momentum ETF', 'Financial Services', 'Exchange Traded Fund', 'US', 27.6, 18.0, 18.0],
];

export class SymbolInfo {
  constructor([symbol, company, sector, industry, country, basePrice, floatM, sharesM], seed) {
    const rng = new Rng(hashString(symbol) ^ seed);
    this.symbol = symbol;
    this.company_name = company;
    this.sector = sector;
    this.industry = industry;
    this.country = country;
    this.basePrice = basePrice;
    this.float_shares = Math.round(floatM * 1e6 + rng.int(0, 99_999));
    this.shares_outstanding = Math.round(sharesM * 1e6 + rng.int(0, 99_999));
    this.is_etf = industry === 'Exchange Traded Fund';
    this.short_percent = rng.chance(0.85) ? Math.round(rng.range(0.8, 38) * 100) / 100 : null;
    this.shortable_shares = Math.round(this.float_shares * rng.range(0.02, 0.4));
    // Small caps that lived through a reverse split are common in a momentum scanner.
    this.reverseSplit = !this.is_etf && rng.chance(0.22)
      ? { daysAgo: rng.int(20, 540), ratio: rng.pick([5, 8, 10, 15, 20, 25, 50]) }
      : null;
    this.volumeScale = rng.range(0.5, 2.5) * (basePrice < 2 ? 3 : 1);
    // Cheap, thinly floated stocks swing hardest within a day.
    this.volatility = this.is_etf ? 0.6 : Math.min(4, (basePrice < 5 ? 2 : 1.2) * (floatM < 10 ? 1.6 : 1) * rng.range(0.8, 1.3));
    this.noiseSeed = hashString(`${symbol}:${seed}`);
  }

  reverseSplitMs(startMs) {
    if (!this.reverseSplit) return null;
    const day = Math.floor(startMs / 86_400_000) - this.reverseSplit.daysAgo;
    return day * 86_400_000;
  }
}

// Smooth pseudo-random value in [-1, 1] at a point of a lattice with period 1.
function lattice(seed, octave, k) {
  let h = Math.imul(seed ^ Math.imul(octave + 1, 0x27d4eb2d), 0x165667b1) ^ Math.imul(k | 0, 0x9e3779b1);
  h = Math.imul(h ^ (h >>> 15), 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  h ^= h >>> 16;
  return ((h >>> 0) / 4294967295) * 2 - 1;
}

function valueNoise(seed, octave, x) {
  const k = Math.floor(x);
  const f = x - k;
  const s = f * f * (3 - 2 * f);
  return lattice(seed, octave, k) * (1 - s) + lattice(seed, octave, k + 1) * s;
}

// Periods (seconds) and log-amplitudes of the noise octaves that make a price path:
// quick ticks up to two-month trends.
const OCTAVES = [
  [20, 0.004], [90, 0.008], [600, 0.02], [3600, 0.035],
  [6 * 3600, 0.05], [2 * 86400, 0.09], [12 * 86400, 0.16], [60 * 86400, 0.3],
];

export class Market {
  constructor(seed = 1) {
    this.seed = seed >>> 0;
    this.symbols = UNIVERSE_ROWS.map((row) => new SymbolInfo(row, this.seed));
    this.bySymbol = new Map(this.symbols.map((s) => [s.symbol, s]));
  }

  info(symbol) {
    return this.bySymbol.get(symbol) ?? null;
  }

  // A symbol outside the universe still gets a consistent, invented identity, so
  // the lookup field works for any ticker.
  infoOrInvent(symbol) {
    let info = this.bySymbol.get(symbol);
    if (!info) {
      const rng = new Rng(hashString(symbol));
      info = new SymbolInfo([
        symbol, `${symbol.charAt(0)}${symbol.slice(1).toLowerCase()} Holdings Inc.`,
        rng.pick(['Technology', 'Healthcare', 'Industrials', 'Energy']), 'Conglomerates', 'US',
        Math.round(rng.range(0.5, 40) * 100) / 100, rng.range(1, 80), rng.range(5, 150),
      ], this.seed);
      info.invented = true;
      this.bySymbol.set(symbol, info);
    }
    return info;
  }

  // Price of a symbol at an instant (ms since the epoch); continuous in time.
  price(info, ms) {
    const t = ms / 1000;
    let logDev = 0;
    for (let i = 0; i < OCTAVES.length; i++) {
      const [period, amp] = OCTAVES[i];
      const scale = period <= 6 * 3600 ? info.volatility : 1;
      logDev += amp * scale * valueNoise(info.noiseSeed, i, t / period);
    }
    return roundPrice(info.basePrice * Math.exp(logDev));
  }

  // Traded volume of a bar; noisy, heavier near the open and the close of a day.
  volume(info, startMs, seconds) {
    const minuteOfDay = (startMs / 60_000) % 1440;
    const session = 1 + 1.5 * Math.exp(-(((minuteOfDay - 870) / 40) ** 2)) + Math.exp(-(((minuteOfDay - 1255) / 30) ** 2));
    const noise = 0.35 + 1.3 * Math.abs(valueNoise(info.noiseSeed ^ 0x5bd1e995, 9, startMs / 1000 / (seconds * 3)));
    const perSecond = 900 * info.volumeScale;
    return Math.max(1, Math.round(perSecond * seconds * session * noise));
  }

  // Bars newest first, ending with the bar that holds `nowMs`.
  candles(info, timeframeSeconds, limit, nowMs) {
    const barMs = timeframeSeconds * 1000;
    const bars = [];
    let start = Math.floor(nowMs / barMs) * barMs;
    const samples = timeframeSeconds >= 86400 ? 48 : 8;
    while (bars.length < limit) {
      const day = new Date(start).getUTCDay();
      if (timeframeSeconds >= 86400 && (day === 0 || day === 6)) {
        start -= barMs;
        continue;
      }
      const end = Math.min(start + barMs, nowMs);
      const open = this.price(info, start);
      const close = this.price(info, end);
      let high = Math.max(open, close);
      let low = Math.min(open, close);
      for (let i = 1; i < samples; i++) {
        const p = this.price(info, start + ((end - start) * i) / samples);
        high = Math.max(high, p);
        low = Math.min(low, p);
      }
      bars.push({
        ts: new Date(start).toISOString().replace('.000Z', 'Z'),
        open, high, low, close,
        volume: this.volume(info, start, Math.max(1, (end - start) / 1000)),
      });
      start -= barMs;
    }
    return bars;
  }
}

export function roundPrice(p) {
  return p >= 1 ? Math.round(p * 100) / 100 : Math.round(p * 10000) / 10000;
}
