// Assembly: one HTTP server carries the feeds (upgrades), the look-up API and the
// control routes. `start` is also used in-process by the self-test, and returns
// the parts another transport (for example a QUIC alert feed) can attach to.

import http from 'node:http';
import https from 'node:https';
import { Control, HttpError } from './control.mjs';
import { Demo } from './demo.mjs';
import { Generator } from './generate.mjs';
import { HttpApi, send } from './http-api.mjs';
import { Market, Rng } from './market.mjs';
import { Store } from './store.mjs';
import { FEED_PATHS, Feed, redact } from './ws-feeds.mjs';

const MAX_BODY = 64 * 1024 * 1024;

export async function start({ host = '127.0.0.1', port = 0, demo = false, control: controlOn = !demo, apiKey = null, seed = 1, historyHours = 8, tls = null, log = () => {} } = {}) {
  const market = new Market(seed);
  const store = new Store();
  const rng = new Rng(seed);
  const generator = new Generator(market, rng, store);
  if (historyHours > 0) generator.seedHistory(Date.now(), historyHours);

  const feeds = Object.fromEntries(Object.keys(FEED_PATHS).map((name) => [name, new Feed(name, { log, apiKey })]));
  const api = new HttpApi({ market, store, apiKey, log });
  const demoMode = new Demo({ feeds, generator, rng: new Rng(seed ^ 0x9e3779b9), log });
  const control = new Control({ feeds, api, generator, market, store, demo: demoMode, log });

  // With a certificate every service, the control routes included, speaks TLS (https, wss).
  const handler = async (req, res) => {
    let url;
    try {
      url = new URL(req.url, 'http://localhost');
    } catch {
      return send(res, 400, '{"error":"bad request target"}', 'application/json');
    }
    let body;
    try {
      body = await readBody(req);
    } catch (err) {
      return send(res, 413, JSON.stringify({ error: err.message }), 'application/json');
    }
    if (url.pathname.startsWith('/_control/')) {
      // Off unless asked for: a demo server answers anyone on the machine, and the routes
      // show what clients sent.
      if (!controlOn) return send(res, 404, '{"error":"the control routes are off"}', 'application/json');
      try {
        const parts = url.pathname.split('/').slice(2).filter(Boolean);
        const parsed = body.length ? JSON.parse(body.toString('utf8')) : {};
        const [status, value] = await control.handle(req.method, parts, url, parsed ?? {}, res);
        send(res, status, JSON.stringify(value), 'application/json');
      } catch (err) {
        const status = err instanceof HttpError || err.status ? err.status : err instanceof SyntaxError ? 400 : 500;
        send(res, status, JSON.stringify({ error: err.message }), 'application/json');
      }
      return;
    }
    if (url.pathname.startsWith('/api/')) {
      log(`http: ${req.method} ${redact(req.url)}`);
      try {
        await api.handle(req, res, url, body);
      } catch (err) {
        send(res, 500, JSON.stringify({ error: err.message }), 'application/json');
      }
      return;
    }
    send(res, 404, '{"error":"not found"}', 'application/json');
  };
  const server = tls ? https.createServer({ cert: tls.cert, key: tls.key }, handler) : http.createServer(handler);

  server.on('upgrade', (req, socket, head) => {
    let url;
    try {
      url = new URL(req.url, 'http://localhost');
    } catch {
      url = null;
    }
    const feed = url && Object.values(feeds).find((f) => f.path === url.pathname);
    if (!feed) {
      socket.on('error', () => {});
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    feed.handleUpgrade(req, socket, head, url);
  });
  // Tests hold handshakes open on purpose; never time them out on our side.
  server.headersTimeout = 0;
  server.requestTimeout = 0;

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  if (demo) demoMode.setEnabled(true);

  return {
    port: server.address().port,
    host,
    tls: Boolean(tls),
    server,
    feeds,
    api,
    control,
    demo: demoMode,
    generator,
    market,
    store,
    close() {
      demoMode.setEnabled(false);
      for (const f of Object.values(feeds)) f.reset();
      server.closeAllConnections?.();
      server.close();
    },
  };
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (c) => {
      size += c.length;
      if (size > MAX_BODY) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(c);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}
