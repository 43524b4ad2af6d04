#!/usr/bin/env node
// Benchmark partner of ws_feed_bench: a plain Node `ws` client that reads the alert feed,
// parses each message and re-serialises the alert's data, and nothing else. Prints
// "RESULT <alerts> <seconds from first to last alert> <bytes written> <CPU seconds over
// the same span>" and leaves.
//
//   node bench/ws_node_client.mjs <ws-url> <alert-count>

import { createRequire } from 'node:module';

// The `ws` package is installed once, for the alert-server double.
const require = createRequire(new URL('../test-server/package.json', import.meta.url));
const WebSocket = require('ws');

const [url, countArg] = process.argv.slice(2);
const expected = Number(countArg);
if (!url || !Number.isInteger(expected) || expected < 2) {
  console.error('usage: node ws_node_client.mjs <ws-url> <alert-count (at least 2)>');
  process.exit(2);
}

let seen = 0;
let bytes = 0;
let first = 0n;
let firstCpu = null;
const ws = new WebSocket(url);
ws.on('message', (data, isBinary) => {
  if (isBinary) return;
  const message = JSON.parse(data.toString('utf8'));
  if (message.type !== 'Alert') return;
  bytes += JSON.stringify(message.data).length;
  seen += 1;
  if (seen === 1) {
    first = process.hrtime.bigint();
    firstCpu = process.cpuUsage();
  }
  if (seen === expected) {
    const seconds = Number(process.hrtime.bigint() - first) / 1e9;
    const cpu = process.cpuUsage(firstCpu);
    const cpuSeconds = (cpu.user + cpu.system) / 1e6;
    process.stdout.write(`RESULT ${seen} ${seconds} ${bytes} ${cpuSeconds}\n`);
    ws.close();
  }
});
ws.on('close', () => process.exit(seen === expected ? 0 : 1));
ws.on('error', (err) => {
  console.error(`ws_node_client: ${err.message}`);
  process.exit(1);
});
setTimeout(() => {
  console.error(`ws_node_client: timed out after ${seen} of ${expected} alerts`);
  process.exit(1);
}, 300_000).unref();
