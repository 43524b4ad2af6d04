#!/usr/bin/env node
// Alert-server double: the three WebSocket feeds, the HTTP look-up interface and
// the scenario control, all on one loopback port.
//
//   node test-server/server.mjs [--port 0] [--host 127.0.0.1] [--demo [--control]] [--api-key K]
//                               [--seed N] [--history-hours H] [--quiet] [--exit-on-stdin-close]
//                               [--cert FILE --key FILE]
//                               [--quic-port N [--quic-cert FILE --quic-key FILE] [--quic-idle-ms MS]]
//
// Prints the line "LISTENING <host> <port>" on stdout once it accepts connections,
// then, with --quic-port, "QUIC <host> <port>"; everything else goes to stderr.

import { parseArgs } from 'node:util';

const USAGE = 'usage: node server.mjs [--port N] [--host ADDR] [--demo [--control]] [--api-key KEY] [--seed N] ' +
  '[--history-hours H] [--quiet] [--exit-on-stdin-close] [--cert FILE --key FILE] ' +
  '[--quic-port N [--quic-cert FILE --quic-key FILE] [--quic-idle-ms MS]]';

let args;
try {
  ({ values: args } = parseArgs({
    options: {
      port: { type: 'string', default: '0' },
      host: { type: 'string', default: '127.0.0.1' },
      demo: { type: 'boolean', default: false },
      control: { type: 'boolean', default: false },
      'api-key': { type: 'string' },
      seed: { type: 'string', default: '1' },
      'history-hours': { type: 'string', default: '8' },
      quiet: { type: 'boolean', default: false },
      'exit-on-stdin-close': { type: 'boolean', default: false },
      cert: { type: 'string' },
      key: { type: 'string' },
      'quic-port': { type: 'string' },
      'quic-cert': { type: 'string' },
      'quic-key': { type: 'string' },
      'quic-idle-ms': { type: 'string', default: '30000' },
      help: { type: 'boolean', default: false },
    },
  }));
} catch (err) {
  console.error(`${err.message}\n${USAGE}`);
  process.exit(2);
}
if (args.help) {
  console.error(USAGE);
  process.exit(0);
}

// The feeds need the npm packages; say how to get them instead of a module trace.
try {
  await import('ws');
} catch {
  console.error('test-server: the npm package "ws" is missing; run scripts/npm-install.sh (npm ci in test-server/)');
  process.exit(3);
}

const { start } = await import('./app.mjs');
const port = Number(args.port);
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  console.error(`invalid --port ${args.port}\n${USAGE}`);
  process.exit(2);
}

if (Boolean(args.cert) !== Boolean(args.key)) {
  console.error(`--cert and --key go together\n${USAGE}`);
  process.exit(2);
}
let tls = null;
if (args.cert) {
  const { readFileSync } = await import('node:fs');
  try {
    tls = { cert: readFileSync(args.cert), key: readFileSync(args.key) };
  } catch (err) {
    console.error(`cannot read the certificate or key: ${err.message}`);
    process.exit(2);
  }
}

const log = args.quiet ? () => {} : (line) => console.error(`[test-server ${new Date().toISOString()}] ${line}`);
const app = await start({
  host: args.host,
  port,
  demo: args.demo,
  // The control routes are for tests; with --demo only when asked for.
  control: !args.demo || args.control,
  apiKey: args['api-key'] ?? null,
  seed: Number(args.seed) >>> 0,
  historyHours: Number(args['history-hours']),
  tls,
  log,
});
// The QUIC alert feed starts before the first line, so that it is up when a client
// reads it; its own line comes second.
const quic = args['quic-port'] === undefined ? null : await (await import('./quic.mjs')).startQuicFromArgs(app, args, log);
process.stdout.write(`LISTENING ${args.host} ${app.port}\n`);
if (quic) process.stdout.write(`QUIC ${quic.host} ${quic.port}\n`);

const stop = () => {
  quic?.close();
  app.close();
  process.exit(0);
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
// A test harness that keeps our stdin open can count on us leaving when it dies.
if (args['exit-on-stdin-close']) {
  process.stdin.on('end', stop);
  process.stdin.on('error', stop);
  process.stdin.resume();
}
