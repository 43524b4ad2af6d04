// Display-text formatters and RFC 3339 time text, computed the way the monitor's
// own formatters compute them, so the rows this server sends look like real ones.

// Rounds x to `decimals` places, nearest to the exact binary value, ties to even.
// A tie can only be exact with no decimals (k + 0.5 is representable; k + 0.05 never
// is), so toFixed, which rounds ties up, is right in every other case.
function fixed(x, decimals) {
  if (decimals === 0) {
    const floor = Math.floor(x);
    if (x - floor === 0.5) return String(floor % 2 === 0 ? floor : floor + 1);
  }
  return x.toFixed(decimals);
}

export function formatFloat(n) {
  if (n >= 1_000_000_000) return `${fixed(n / 1e9, 1)}B`;
  if (n >= 1_000_000) return `${fixed(n / 1e6, 1)}M`;
  if (n >= 1_000) return `${fixed(n / 1000, 0)}K`;
  return String(Math.trunc(n));
}

export function formatVolume(n) {
  if (n >= 1_000_000) return `${fixed(n / 1e6, 1)}M`;
  if (n >= 1_000) return `${fixed(n / 1000, 0)}K`;
  return String(Math.trunc(n));
}

export function formatMarketCap(x) {
  if (x >= 1e9) return `$${fixed(x / 1e9, 1)}B`;
  if (x >= 1e6) return `$${fixed(x / 1e6, 0)}M`;
  if (x >= 1e3) return `$${fixed(x / 1000, 0)}K`;
  if (Number.isNaN(x)) return '$NaN';
  return `$${fixed(x, 0)}`;
}

const pad = (n, w = 2) => String(n).padStart(w, '0');

// RFC 3339 text of an instant given in microseconds since the epoch, shown at a
// fixed offset (minutes east of UTC). The fraction is left out when zero, three
// digits for whole milliseconds, else six.
export function rfc3339Micros(micros, offsetMinutes = 0) {
  const whole = Math.floor(micros / 1000);
  const subMicros = micros - whole * 1000;
  const shifted = new Date(whole + offsetMinutes * 60_000);
  const date = `${pad(shifted.getUTCFullYear(), 4)}-${pad(shifted.getUTCMonth() + 1)}-${pad(shifted.getUTCDate())}`;
  const time = `${pad(shifted.getUTCHours())}:${pad(shifted.getUTCMinutes())}:${pad(shifted.getUTCSeconds())}`;
  const ms = shifted.getUTCMilliseconds();
  let fraction = '';
  if (subMicros !== 0) fraction = `.${pad(ms, 3)}${pad(subMicros, 3)}`;
  else if (ms !== 0) fraction = `.${pad(ms, 3)}`;
  let offset = 'Z';
  if (offsetMinutes !== 0) {
    const sign = offsetMinutes < 0 ? '-' : '+';
    const abs = Math.abs(offsetMinutes);
    offset = `${sign}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
  }
  return `${date}T${time}${fraction}${offset}`;
}

export const rfc3339 = (ms, offsetMinutes = 0) => rfc3339Micros(Math.round(ms) * 1000, offsetMinutes);
