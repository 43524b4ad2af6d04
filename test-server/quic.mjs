// The QUIC alert feed: the same alert stream as the WebSocket feed, over QUIC with
// the ALPN "quarnvale-alerts". The client opens one bidirectional stream, writes the
// line {"action":"auth","api_key":"..."}, reads one reply line, then receives every
// message on its own server-opened unidirectional stream: a 4-byte big-endian length
// and the JSON text. Pong lines come back on the bidirectional stream.
//
// Built on @matrixai/quic (quiche). Two of its quirks are handled here:
// - a client stream whose first bytes arrive with the client's last handshake flight
//   is reset unless handling it waits until the connection has started;
// - opening a unidirectional stream without the peer's stream credit breaks the
//   connection, so every message waits for credit first.
//
// Scenario control lives under /_control/quic/ (README.md, "QUIC alert feed").

import { QUICConnection, QUICServer, events } from '@matrixai/quic';
import Logger, { LogLevel, StreamHandler } from '@matrixai/logger';
import * as nodeCrypto from 'node:crypto';
import { HttpError } from './control.mjs';
import { message } from './records.mjs';

export const ALPN = 'quarnvale-alerts';
const MAX_LINES_KEPT = 2_000; // per connection
const MAX_CLOSED_KEPT = 200;
const CREDIT_POLL_MS = 2;
const CREDIT_WAIT_MS = 30_000;
const RESET_DELAY_MS = 50; // between the part of a message sent and the stream's reset

// Handling of a client stream that arrives while the connection is still starting is
// put off until it has started.
let deferPatched = false;
function deferEarlyStreams() {
  if (deferPatched) return;
  deferPatched = true;
  const original = QUICConnection.prototype.processStreams;
  const symbolNamed = (obj, name) => {
    for (let o = obj; o; o = Object.getPrototypeOf(o)) {
      const s = Object.getOwnPropertySymbols(o).find((sym) => sym.description === name);
      if (s) return s;
    }
    return null;
  };
  QUICConnection.prototype.processStreams = function processStreamsWhenStarted(tries = 0) {
    const running = symbolNamed(this, 'running');
    const status = symbolNamed(this, 'status');
    if (running && status && this[running] === false && this[status] === 'starting' && tries < 500) {
      setImmediate(() => {
        this.processStreams(tries + 1);
        this.send().catch(() => {});
      });
      return undefined;
    }
    return original.call(this);
  };
}

function retryCrypto() {
  const key = nodeCrypto.randomBytes(32);
  const mac = (k, data) => {
    const d = nodeCrypto.createHmac('sha256', Buffer.from(k)).update(Buffer.from(data)).digest();
    return d.buffer.slice(d.byteOffset, d.byteOffset + d.byteLength);
  };
  return {
    key: key.buffer.slice(key.byteOffset, key.byteOffset + key.byteLength),
    ops: {
      async sign(k, data) {
        return mac(k, data);
      },
      async verify(k, data, sig) {
        const expected = Buffer.from(mac(k, data));
        const given = Buffer.from(sig);
        return given.length === expected.length && nodeCrypto.timingSafeEqual(given, expected);
      },
    },
  };
}

const frame = (bytes) => {
  const header = Buffer.alloc(4);
  header.writeUInt32BE(bytes.length, 0);
  return Buffer.concat([header, bytes]);
};

const describeError = (e) => (e ? { is_app: e.isApp, code: e.errorCode, reason: Buffer.from(e.reason ?? []).toString('utf8') } : null);

export class QuicFeed {
  constructor({ app, apiKey = null, log = () => {} }) {
    this.app = app;
    this.apiKey = apiKey;
    this.log = log;
    this.nextId = 1;
    this.waiters = new Set();
    this.reset();
  }

  reset() {
    for (const c of this.connections?.values() ?? []) if (c.open) this.stopConnection(c, { isApp: true, errorCode: 0, reason: 'reset' });
    this.connections = new Map();
    this.refusal = null; // { reply, newline, remaining }
    this.counters = { total: 0, authenticated: 0, refused: 0, lines: 0, pongs: 0, streams: 0, closed: 0, peer_closes: 0 };
    this.changed();
  }

  changed() {
    for (const w of [...this.waiters]) w();
  }

  open() {
    return [...this.connections.values()].filter((c) => c.open);
  }

  counts() {
    return { open: this.open().length, ...this.counters };
  }

  targets(connId) {
    const live = this.open().filter((c) => c.authenticated && !c.silent);
    if (connId === undefined || connId === null) return live;
    return live.filter((c) => c.id === Number(connId));
  }

  // A new connection from the QUIC server.
  accept(conn) {
    const id = this.nextId++;
    const c = {
      id,
      conn,
      open: true,
      authenticated: false,
      silent: false,
      queue: Promise.resolve(),
      controlWriter: null,
      info: {
        id,
        remote_address: conn.remoteHost,
        remote_port: conn.remotePort,
        opened_at: new Date().toISOString(),
        closed_at: null,
        api_key: null,
        lines: [],
        streams_sent: 0,
        close: null,
      },
    };
    this.connections.set(id, c);
    this.counters.total += 1;
    this.trimClosed();
    this.log(`quic: connection ${id} from ${conn.remoteHost}:${conn.remotePort}`);
    conn.addEventListener(events.EventQUICConnectionStream.name, (evt) => {
      this.handleControlStream(c, evt.detail).catch((e) => this.log(`quic: control stream of ${id}: ${e?.message ?? e}`));
    });
    conn.addEventListener(events.EventQUICConnectionError.name, (evt) => {
      const err = evt.detail;
      const data = err?.data;
      if (err?.constructor?.name?.startsWith('ErrorQUICConnectionPeer')) {
        c.info.close = { by: 'peer', ...describeError(data) };
      } else if (err?.constructor?.name === 'ErrorQUICConnectionIdleTimeout') {
        c.info.close = { by: 'idle_timeout' };
      } else if (!c.info.close) {
        c.info.close = { by: 'local', message: err?.message ?? String(err), ...describeError(data) };
      }
    });
    conn.addEventListener(events.EventQUICConnectionStopped.name, () => {
      if (!c.info.close || c.info.close.by !== 'peer') {
        const peer = describeError(conn.conn?.peerError?.());
        if (peer) c.info.close = { by: 'peer', ...peer };
      }
      if (c.info.close?.by === 'peer') this.counters.peer_closes += 1;
      c.open = false;
      c.info.closed_at = new Date().toISOString();
      this.counters.closed += 1;
      this.log(`quic: connection ${id} stopped ${JSON.stringify(c.info.close)}`);
      this.changed();
    }, { once: true });
    this.changed();
  }

  async handleControlStream(c, stream) {
    const reader = stream.readable.getReader();
    const writer = stream.writable.getWriter();
    c.controlWriter = writer;
    let buf = Buffer.alloc(0);
    const nextLine = async () => {
      for (;;) {
        const nl = buf.indexOf(0x0a);
        if (nl >= 0) {
          const line = buf.subarray(0, nl).toString('utf8');
          buf = buf.subarray(nl + 1);
          return line;
        }
        const { value, done } = await reader.read();
        if (done) return null;
        buf = Buffer.concat([buf, Buffer.from(value)]);
      }
    };
    const record = (line) => {
      c.info.lines.push({ at: new Date().toISOString(), line });
      if (c.info.lines.length > MAX_LINES_KEPT) c.info.lines.shift();
      this.counters.lines += 1;
    };

    const first = await nextLine();
    if (first === null) return;
    record(first);
    let auth = null;
    try {
      auth = JSON.parse(first);
    } catch {
      auth = null;
    }
    c.info.api_key = typeof auth?.api_key === 'string' ? auth.api_key : null;
    let refusal = this.refusal;
    if (refusal && refusal.remaining !== null) {
      refusal.remaining -= 1;
      if (refusal.remaining <= 0) this.refusal = null;
    }
    if (!refusal && (auth?.action !== 'auth' || (this.apiKey !== null && auth.api_key !== this.apiKey))) {
      refusal = { reply: '{"status":"error","message":"unauthorized"}', newline: true };
    }
    if (refusal) {
      this.counters.refused += 1;
      this.changed();
      await writer.write(Buffer.from(refusal.newline ? `${refusal.reply}\n` : refusal.reply, 'utf8'));
      this.log(`quic: connection ${c.id} refused`);
      return;
    }
    await writer.write(Buffer.from('{"status":"ok"}\n', 'utf8'));
    c.authenticated = true;
    this.counters.authenticated += 1;
    this.changed();
    if (this.app.demo?.enabled) this.sendTo(c, Buffer.from(JSON.stringify(message('Status', { connected: true })), 'utf8'));

    for (;;) {
      const line = await nextLine();
      if (line === null) break;
      record(line);
      if (line === '{"action":"pong"}') this.counters.pongs += 1;
      this.changed();
    }
  }

  // Queues one stream for `c`: streams are opened in order, each once the client has
  // given credit for it. `bytes` is what the stream carries (already framed or not).
  // With `reset` ({after, code}) only the first `after` bytes are written, and then the
  // stream is reset (RESET_STREAM with `code`) once they have had time to leave.
  enqueue(c, streamBytes, reset = null) {
    c.queue = c.queue.then(async () => {
      if (!c.open) return;
      const started = Date.now();
      while (c.open && c.conn.conn.peerStreamsLeftUni() === 0) {
        if (Date.now() - started > CREDIT_WAIT_MS) throw new Error('no stream credit from the client');
        await new Promise((r) => setTimeout(r, CREDIT_POLL_MS));
      }
      if (!c.open) return;
      const stream = c.conn.newStream('uni');
      const writer = stream.writable.getWriter();
      c.info.streams_sent += 1;
      this.counters.streams += 1;
      // Not awaited: the next stream opens while this one drains.
      (async () => {
        if (reset) {
          if (reset.after > 0) await writer.write(streamBytes.subarray(0, reset.after));
          await new Promise((r) => setTimeout(r, RESET_DELAY_MS));
          await writer.abort(reset.code);
          return;
        }
        if (streamBytes.length) await writer.write(streamBytes);
        await writer.close();
      })().catch((e) => this.log(`quic: stream of ${c.id}: ${e?.message ?? e}`));
    }).catch((e) => this.log(`quic: send to ${c.id}: ${e?.message ?? e}`));
    return c.queue;
  }

  sendTo(c, payload) {
    return this.enqueue(c, frame(payload));
  }

  // Every message of the feed to every authenticated connection (or one).
  sendText(text, connId) {
    const targets = this.targets(connId);
    const bytes = Buffer.from(text, 'utf8');
    for (const c of targets) this.sendTo(c, bytes);
    return targets.length;
  }

  stopConnection(c, { isApp = true, errorCode = 0, reason = '' } = {}) {
    c.conn.stop({ isApp, errorCode, reason: Buffer.from(reason, 'utf8'), force: true }).catch(() => {});
  }

  trimClosed() {
    const closed = [...this.connections.values()].filter((c) => !c.open);
    for (const c of closed.slice(0, Math.max(0, closed.length - MAX_CLOSED_KEPT))) this.connections.delete(c.id);
  }

  describe() {
    return {
      ...this.counts(),
      refusal: this.refusal,
      connections: [...this.connections.values()].map((c) => ({ ...c.info, open: c.open, authenticated: c.authenticated, silent: c.silent })),
    };
  }

  // Long poll until every condition holds: `open` exactly, the others at least.
  wait(url, res) {
    const conditions = [];
    for (const [k, v] of url.searchParams) {
      if (k === 'timeout_ms') continue;
      if (!(k in this.counts())) throw new HttpError(400, `unknown wait condition ${k}`);
      conditions.push([k, Number(v)]);
    }
    const timeout = Math.min(120_000, Number(url.searchParams.get('timeout_ms') ?? 10_000));
    const met = () => {
      const c = this.counts();
      return conditions.every(([k, v]) => (k === 'open' ? c[k] === v : c[k] >= v)) ? c : null;
    };
    return new Promise((resolve) => {
      const now = met();
      if (now) return resolve([200, now]);
      const finish = (result) => {
        clearTimeout(timer);
        this.waiters.delete(check);
        res.off('close', onAbort);
        resolve(result);
      };
      const check = () => {
        const value = met();
        if (value) finish([200, value]);
      };
      const onAbort = () => finish([499, {}]);
      const timer = setTimeout(() => finish([408, { error: 'timed out', ...this.counts() }]), timeout);
      this.waiters.add(check);
      res.on('close', onAbort);
    });
  }

  // Routes under /_control/quic/.
  async route(method, parts, url, body, res) {
    const [action] = parts;
    if (method === 'GET' && (action === undefined || action === 'connections')) return [200, { host: this.host, port: this.port, ...this.describe() }];
    if (method === 'GET' && action === 'wait') return this.wait(url, res);
    if (method !== 'POST') throw new HttpError(405, `use POST for /_control/quic/${action}`);
    const done = (n, extra = {}) => [200, { ok: true, connections: n, ...extra }];
    const conn = body?.conn;
    switch (action) {
      case 'send': {
        const repeat = intIn(body.repeat ?? 1, 1, 1_000_000, 'repeat');
        let data;
        if (body.text_base64 !== undefined) data = Buffer.from(body.text_base64, 'base64');
        else if (body.text_size !== undefined) data = Buffer.alloc(intIn(body.text_size, 0, 1 << 28, 'text_size'), 0x61);
        else if (body.text !== undefined) data = Buffer.from(String(body.text), 'utf8');
        else if (body.json !== undefined) data = Buffer.from(JSON.stringify(body.json), 'utf8');
        else throw new HttpError(400, 'send needs "text", "json", "text_base64" or "text_size"');
        const targets = this.targets(conn);
        for (let i = 0; i < repeat; i++) for (const c of targets) this.sendTo(c, data);
        return done(targets.length);
      }
      case 'emit': {
        // The same message builder as the WebSocket feed, sent over QUIC.
        const sink = { name: 'alerts', sendText: (text, id) => this.sendText(text, id) };
        return [200, this.app.control.emit(sink, body)];
      }
      case 'app-ping': return done(this.sendText('{"type":"Ping"}', conn));
      case 'status': return done(this.sendText(JSON.stringify(message('Status', { connected: body.connected !== false })), conn));
      case 'raw': {
        // A stream as given: `length` is the announced length (default: the bytes' own),
        // then the bytes; `omit_prefix` sends the bytes alone (a stream shorter than 4).
        let data = Buffer.alloc(0);
        if (body.bytes_base64 !== undefined) data = Buffer.from(body.bytes_base64, 'base64');
        else if (body.size !== undefined) data = Buffer.alloc(intIn(body.size, 0, 1 << 28, 'size'), 0x61);
        else if (body.text !== undefined) data = Buffer.from(String(body.text), 'utf8');
        let stream;
        if (body.omit_prefix) stream = data;
        else {
          const header = Buffer.alloc(4);
          header.writeUInt32BE(intIn(body.length ?? data.length, 0, 0xffffffff, 'length'), 0);
          stream = Buffer.concat([header, data]);
        }
        const repeat = intIn(body.repeat ?? 1, 1, 1_000_000, 'repeat');
        const targets = this.targets(conn);
        for (let i = 0; i < repeat; i++) for (const c of targets) this.enqueue(c, stream);
        return done(targets.length);
      }
      case 'reset': {
        // A message cut off by a stream reset: its length prefix and the first `after`
        // bytes of the stream (default: half of it), then RESET_STREAM with `code`.
        let data;
        if (body.size !== undefined) data = Buffer.alloc(intIn(body.size, 0, 1 << 28, 'size'), 0x61);
        else if (body.text !== undefined) data = Buffer.from(String(body.text), 'utf8');
        else if (body.json !== undefined) data = Buffer.from(JSON.stringify(body.json), 'utf8');
        else throw new HttpError(400, 'reset needs "text", "json" or "size"');
        const stream = frame(data);
        const after = intIn(body.after ?? Math.floor(stream.length / 2), 0, stream.length, 'after');
        const code = intIn(body.code ?? 0, 0, 2 ** 31, 'code');
        const targets = this.targets(conn);
        for (const c of targets) this.enqueue(c, stream, { after, code });
        return done(targets.length);
      }
      case 'refuse':
        if (body.reply === null || body.reply === undefined) this.refusal = null;
        else this.refusal = { reply: String(body.reply), newline: body.newline !== false, remaining: body.count == null ? null : intIn(body.count, 1, 1_000_000, 'count') };
        return [200, { ok: true, refusal: this.refusal }];
      case 'silent': {
        // Nothing more is sent to the connection: with a short --quic-idle-ms it then
        // times out on both sides.
        let n = 0;
        for (const c of this.open().filter((x) => conn === undefined || x.id === Number(conn))) {
          c.silent = body.enabled !== false;
          n += 1;
        }
        return done(n);
      }
      case 'close': {
        const targets = this.open().filter((x) => conn === undefined || x.id === Number(conn));
        for (const c of targets) {
          c.info.close = { by: 'server', is_app: true, code: intIn(body.code ?? 0, 0, 2 ** 31, 'code'), reason: String(body.reason ?? '') };
          this.stopConnection(c, { isApp: true, errorCode: c.info.close.code, reason: c.info.close.reason });
        }
        return done(targets.length);
      }
      default:
        throw new HttpError(404, `no control route POST /_control/quic/${action}`);
    }
  }
}

function intIn(value, lo, hi, name) {
  const n = Number(value);
  if (!Number.isInteger(n) || n < lo || n > hi) throw new HttpError(400, `${name} must be an integer from ${lo} to ${hi}`);
  return n;
}

// Starts the QUIC service beside the app that `start()` in app.mjs returned; it
// carries the alert feed's demo stream and adds its control routes.
export async function startQuic(app, { host = '127.0.0.1', port = 0, cert, key, idleMs = 30_000, apiKey = null, log = () => {} }) {
  deferEarlyStreams();
  const feed = new QuicFeed({ app, apiKey, log });
  const server = new QUICServer({
    crypto: retryCrypto(),
    // A stream aborted with a number resets with that code (see the reset route).
    reasonToCode: (_type, reason) => (Number.isInteger(reason) ? reason : 0),
    // The library's own log: warnings and errors only, on stderr.
    logger: new Logger('quic', LogLevel.WARN, [new StreamHandler()]),
    config: {
      key: key.toString(),
      cert: cert.toString(),
      applicationProtos: [ALPN],
      maxIdleTimeout: idleMs,
      verifyPeer: false,
    },
  });
  server.addEventListener(events.EventQUICServerConnection.name, (evt) => feed.accept(evt.detail));
  server.addEventListener(events.EventQUICServerError.name, (evt) => log(`quic: server error ${evt.detail?.message ?? evt.detail}`));
  await server.start({ host, port });
  feed.host = server.host;
  feed.port = server.port;
  app.control.register('quic', (method, parts, url, body, res) => feed.route(method, parts, url, body, res), () => feed.reset());
  app.feeds.alerts.on('broadcast', (text) => feed.sendText(text));
  return {
    host: server.host,
    port: server.port,
    feed,
    async close() {
      feed.reset();
      await server.stop({ force: true }).catch(() => {});
    },
  };
}

// The command line's --quic-* options (server.mjs). Without --quic-cert the test
// certificate from make-certs.sh is used (made on first use in test-server/certs).
export async function startQuicFromArgs(app, args, log) {
  const { readFileSync } = await import('node:fs');
  const path = await import('node:path');
  const url = await import('node:url');
  const port = Number(args['quic-port']);
  const idleMs = Number(args['quic-idle-ms'] ?? 30_000);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid --quic-port ${args['quic-port']}`);
  if (!Number.isInteger(idleMs) || idleMs < 0) throw new Error(`invalid --quic-idle-ms ${args['quic-idle-ms']}`);
  if (Boolean(args['quic-cert']) !== Boolean(args['quic-key'])) throw new Error('--quic-cert and --quic-key go together');
  let certFile = args['quic-cert'];
  let keyFile = args['quic-key'];
  if (!certFile) {
    const here = path.dirname(url.fileURLToPath(import.meta.url));
    const dir = path.join(here, 'certs');
    const { execFileSync } = await import('node:child_process');
    execFileSync('bash', [path.join(here, 'make-certs.sh'), dir], { stdio: ['ignore', 'ignore', 'inherit'] });
    certFile = path.join(dir, 'server.pem');
    keyFile = path.join(dir, 'server.key');
  }
  return startQuic(app, {
    host: args.host,
    port,
    cert: readFileSync(certFile),
    key: readFileSync(keyFile),
    idleMs,
    apiKey: args['api-key'] ?? null,
    log,
  });
}
