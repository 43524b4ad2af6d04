// The three WebSocket feeds. Each feed accepts connections on its own path, records
// everything its clients do (for tests to inspect through the control routes) and
// can be told to misbehave: hold or refuse handshakes, pause reading, drop sockets.

import { EventEmitter } from 'node:events';
import { WebSocketServer } from 'ws';

export const FEED_PATHS = { alerts: '/api/ws/alerts', patterns: '/api/ws/patterns', news: '/api/ws/news' };

const MAX_RECEIVED = 2_000; // per connection
const MAX_CLOSED_KEPT = 200; // connections kept for inspection after they ended
const SLOW_CLIENT_BYTES = 16 * 1024 * 1024; // demo traffic skips clients this far behind

const STATUS_TEXT = { 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 429: 'Too Many Requests', 500: 'Internal Server Error', 503: 'Service Unavailable' };

const payloadInfo = (buf) => ({ payload: buf.toString('utf8'), payload_base64: buf.toString('base64') });

export class Feed extends EventEmitter {
  constructor(name, { log, apiKey }) {
    super();
    this.name = name;
    this.path = FEED_PATHS[name];
    this.log = log;
    this.apiKey = apiKey;
    this.wss = new WebSocketServer({ noServer: true, clientTracking: false });
    this.nextId = 1;
    this.reset();
  }

  reset() {
    for (const c of this.connections?.values() ?? []) if (c.open) c.ws.terminate();
    for (const h of this.held ?? []) h.socket.destroy();
    this.connections = new Map(); // id -> connection (open and recently closed)
    this.held = []; // sockets whose handshake is never answered
    this.holdNext = 0;
    this.refusal = null; // { status, body, remaining (null = sticky) }
    this.onConnect = null; // actions run for every new connection
    this.totalConnections = 0;
    this.upgradeRequests = 0;
    this.changed();
  }

  changed() {
    this.emit('change');
  }

  open() {
    return [...this.connections.values()].filter((c) => c.open);
  }

  // Called by the HTTP server for an upgrade request on this feed's path.
  handleUpgrade(req, socket, head, url) {
    this.upgradeRequests += 1;
    socket.on('error', () => {});
    if (this.holdNext > 0) {
      this.holdNext -= 1;
      const entry = { url: req.url, at: new Date().toISOString(), remote_port: socket.remotePort };
      this.held.push({ socket, entry });
      socket.on('close', () => {
        this.held = this.held.filter((h) => h.socket !== socket);
        this.changed();
      });
      this.log(`${this.name}: holding handshake of ${redact(req.url)}`);
      this.changed();
      return;
    }
    const key = url.searchParams.get('api_key');
    let refusal = this.refusal;
    if (refusal && refusal.remaining !== null) {
      refusal.remaining -= 1;
      if (refusal.remaining <= 0) this.refusal = null;
    }
    if (!refusal && this.apiKey !== null && key !== this.apiKey) refusal = { status: 401, body: 'invalid API key' };
    if (refusal) {
      const body = Buffer.from(refusal.body ?? '', 'utf8');
      const reason = STATUS_TEXT[refusal.status] ?? 'Refused';
      socket.end(`HTTP/1.1 ${refusal.status} ${reason}\r\nContent-Type: text/plain; charset=utf-8\r\n` +
        `Content-Length: ${body.length}\r\nConnection: close\r\n\r\n${body.toString('utf8')}`);
      this.log(`${this.name}: refused handshake with ${refusal.status}`);
      this.changed();
      return;
    }
    this.wss.handleUpgrade(req, socket, head, (ws) => this.accept(ws, req, url, socket));
  }

  accept(ws, req, url, socket) {
    const id = this.nextId++;
    const conn = {
      id,
      ws,
      open: true,
      info: {
        id,
        feed: this.name,
        url: req.url,
        path: url.pathname,
        query: Object.fromEntries(url.searchParams),
        api_key: url.searchParams.get('api_key'),
        headers: req.headers,
        remote_address: socket.remoteAddress,
        remote_port: socket.remotePort,
        local_port: socket.localPort,
        opened_at: new Date().toISOString(),
        closed_at: null,
        paused: false,
        close: null,
      },
      received: [],
    };
    this.connections.set(id, conn);
    this.totalConnections += 1;
    this.trimClosed();
    const record = (entry) => {
      conn.received.push({ at: new Date().toISOString(), ...entry });
      if (conn.received.length > MAX_RECEIVED) conn.received.shift();
      this.changed();
    };
    ws.on('message', (data, isBinary) => {
      if (isBinary) record({ kind: 'binary', length: data.length, base64: Buffer.from(data).toString('base64') });
      else record({ kind: 'text', data: data.toString('utf8') });
    });
    ws.on('ping', (data) => record({ kind: 'ping', ...payloadInfo(data) }));
    ws.on('pong', (data) => record({ kind: 'pong', ...payloadInfo(data) }));
    ws.on('error', (err) => record({ kind: 'error', message: err.message }));
    ws.on('close', (code, reason) => {
      conn.open = false;
      // The library reports 1006 when no closing frame came at all, and 1005 for a
      // frame without a code; neither can be sent on the wire.
      const frame = ws._closeFrameReceived === true;
      const sentCode = frame && code !== 1005 ? code : null;
      const text = frame ? reason.toString('utf8') : null;
      conn.info.close = { frame_received: frame, code: sentCode, reason: text, library_code: code };
      conn.info.closed_at = new Date().toISOString();
      if (frame) record({ kind: 'close', code: sentCode, reason: text });
      this.log(`${this.name}: connection ${id} closed (${frame ? `close frame ${code}` : 'no close frame'})`);
      this.changed();
    });
    this.log(`${this.name}: connection ${id} from ${socket.remoteAddress}:${socket.remotePort} ${redact(req.url)}`);
    this.emit('connection', conn);
    this.runOnConnect(conn);
    this.changed();
  }

  runOnConnect(conn) {
    const actions = this.onConnect;
    if (!actions) return;
    for (const text of actions.send ?? []) conn.ws.send(text);
    if (actions.app_ping) conn.ws.send('{"type":"Ping"}');
    if (actions.ping !== undefined) conn.ws.ping(Buffer.from(String(actions.ping), 'utf8'));
    if (actions.close) this.closeConnection(conn, actions.close);
    else if (actions.drop) conn.ws.terminate();
  }

  trimClosed() {
    const closed = [...this.connections.values()].filter((c) => !c.open);
    for (const c of closed.slice(0, Math.max(0, closed.length - MAX_CLOSED_KEPT))) this.connections.delete(c.id);
  }

  // Connections an action applies to: one by id, or all open ones.
  targets(connId) {
    if (connId === undefined || connId === null) return this.open();
    const c = this.connections.get(Number(connId));
    return c && c.open ? [c] : [];
  }

  // Sends a message as one frame, or split into `fragments` frames. `data` is a
  // string or a Buffer; a Buffer sent as text is not checked for valid UTF-8.
  sendMessage(data, { binary = false, fragments = 1 } = {}, connId) {
    const list = this.targets(connId);
    const size = Buffer.byteLength(data);
    const bytes = typeof data === 'string' && fragments > 1 ? Buffer.from(data, 'utf8') : data;
    for (const c of list) {
      if (fragments <= 1) {
        c.ws.send(data, { binary });
        continue;
      }
      const step = Math.ceil(size / fragments);
      for (let i = 0; i < fragments; i++) {
        c.ws.send(bytes.subarray(i * step, Math.min(size, (i + 1) * step)), { binary, fin: i === fragments - 1 });
      }
    }
    return list.length;
  }

  sendText(text, connId) {
    return this.sendMessage(text, {}, connId);
  }

  // Demo traffic: clients that stopped reading are skipped rather than buffered for ever.
  // Other transports of the same feed listen to 'broadcast' to carry the same stream.
  broadcast(text) {
    this.emit('broadcast', text);
    for (const c of this.open()) {
      if (c.ws.bufferedAmount < SLOW_CLIENT_BYTES) c.ws.send(text);
    }
  }

  ping(payload, connId) {
    const list = this.targets(connId);
    for (const c of list) c.ws.ping(payload);
    return list.length;
  }

  closeConnection(conn, { code, reason } = {}) {
    if (code === undefined || code === null) conn.ws.close();
    else conn.ws.close(code, reason ?? '');
  }

  close(opts, connId) {
    const list = this.targets(connId);
    for (const c of list) this.closeConnection(c, opts);
    return list.length;
  }

  drop(connId) {
    const list = this.targets(connId);
    for (const c of list) c.ws._socket?.destroy();
    return list.length;
  }

  pause(paused, connId) {
    const list = this.targets(connId);
    for (const c of list) {
      if (paused) c.ws.pause();
      else c.ws.resume();
      c.info.paused = paused;
    }
    this.changed();
    return list.length;
  }

  // Everything a test may want to know, as JSON.
  describe({ received = true } = {}) {
    const connections = [...this.connections.values()].map((c) => ({
      ...c.info,
      open: c.open,
      buffered_amount: c.open ? c.ws.bufferedAmount : 0,
      ...(received ? { received: c.received } : { received_count: c.received.length }),
    }));
    return {
      feed: this.name,
      path: this.path,
      open_connections: this.open().length,
      total_connections: this.totalConnections,
      upgrade_requests: this.upgradeRequests,
      held_handshakes: this.held.map((h) => h.entry),
      hold_next: this.holdNext,
      refusal: this.refusal,
      on_connect: this.onConnect,
      connections,
    };
  }

  // Counters that the wait route compares against.
  counts() {
    const all = [...this.connections.values()].flatMap((c) => c.received);
    const count = (kind) => all.filter((r) => r.kind === kind).length;
    return {
      open: this.open().length,
      total: this.totalConnections,
      upgrades: this.upgradeRequests,
      held: this.held.length,
      texts: count('text'),
      binaries: count('binary'),
      pings: count('ping'),
      pongs: count('pong'),
      closes: count('close'),
      closed: [...this.connections.values()].filter((c) => !c.open).length,
    };
  }
}

export function redact(url) {
  return url.replace(/([?&]api_key=)[^&]*/g, '$1***');
}
