// Traffic for bench/soak.sh, through the alert-server double's control routes: alerts
// at a steady rate (with a news context now and then), pattern signals, articles, and
// every few minutes a server-side end of every feed connection (a closing frame and a
// dropped socket in turn), so the program reconnects all three feeds.
//
//   node bench/soak_feed.mjs BASE_URL SECONDS [ALERTS_PER_S] [RECONNECT_EVERY_S]
//
// Prints one line per minute (what was sent) and a summary at the end; exits when
// SECONDS have passed or on SIGTERM.

const [base, secondsArg, rateArg, reconnectArg] = process.argv.slice(2);
if (!base || !secondsArg) {
  console.error('usage: node bench/soak_feed.mjs BASE_URL SECONDS [ALERTS_PER_S] [RECONNECT_EVERY_S]');
  process.exit(2);
}
const seconds = Number(secondsArg);
const rate = Number(rateArg ?? 50);
const reconnectEvery = Number(reconnectArg ?? 300);
const TICK_MS = 100;

const counts = { alerts: 0, contexts: 0, patterns: 0, articles: 0, reconnects: 0, failures: 0 };

async function post(path, body) {
  try {
    const res = await fetch(`${base}/_control/${path}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body ?? {}),
    });
    const value = await res.json();
    if (!res.ok) throw new Error(`HTTP ${res.status} ${JSON.stringify(value)}`);
    return value;
  } catch (err) {
    counts.failures += 1;
    console.error(`soak_feed: POST ${path}: ${err.message}`);
    return null;
  }
}

const started = Date.now();
let stopping = false;
process.on('SIGTERM', () => { stopping = true; });
process.on('SIGINT', () => { stopping = true; });

// Each tick sends what the clock says is due, so slow control answers under load do not
// lower the average rate.
let due = 0;
let tick = 0;
let nextReconnect = started + reconnectEvery * 1000;
let reconnectKind = 0;
let nextReport = started + 60_000;

while (!stopping && Date.now() - started < seconds * 1000) {
  const tickStart = Date.now();
  const n = Math.floor((rate * (tickStart - started)) / 1000) - due;
  due += n;
  const jobs = [];
  if (n > 0) {
    jobs.push(post('alerts/emit', { count: n, return_messages: false }).then((r) => { if (r) counts.alerts += r.connections > 0 ? r.sent : 0; }));
  }
  // Every 2 s a pattern signal, every 10 s an article and a news context for an alert.
  if (tick % 20 === 0) jobs.push(post('patterns/emit', { return_messages: false }).then((r) => { if (r?.connections) counts.patterns += 1; }));
  if (tick % 100 === 50) {
    jobs.push(post('news/emit', { return_messages: false }).then((r) => { if (r?.connections) counts.articles += 1; }));
    jobs.push(post('alerts/emit', { kind: 'NewsContext', return_messages: false }).then((r) => { if (r?.connections) counts.contexts += 1; }));
  }
  if (Date.now() >= nextReconnect) {
    nextReconnect += reconnectEvery * 1000;
    // A closing frame one time, a dropped socket the next.
    const how = reconnectKind++ % 2 === 0 ? 'close' : 'drop';
    const body = how === 'close' ? { code: 1001, reason: 'soak reconnect' } : {};
    for (const feed of ['alerts', 'patterns', 'news']) jobs.push(post(`${feed}/${how}`, body));
    counts.reconnects += 1;
    console.log(`soak_feed: ${new Date().toISOString()} server ${how} on all feeds (${counts.reconnects})`);
  }
  await Promise.all(jobs);
  if (Date.now() >= nextReport) {
    nextReport += 60_000;
    console.log(`soak_feed: ${new Date().toISOString()} ${JSON.stringify(counts)}`);
  }
  tick += 1;
  const wait = TICK_MS - (Date.now() - tickStart);
  if (wait > 0) await new Promise((r) => setTimeout(r, wait));
}
console.log(`soak_feed: done after ${((Date.now() - started) / 1000).toFixed(0)} s ${JSON.stringify(counts)}`);
