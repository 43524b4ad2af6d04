#!/usr/bin/env node
// TLS front for tests: terminates TLS with the given certificate and key and pipes each
// connection to a plain TCP port (the alert-server double), so that the wss code path
// runs against the real double.
//
//   node tls_proxy.mjs <cert.pem> <key.pem> <target-port> [target-host]
//
// Prints "LISTENING 127.0.0.1 <port>" once it accepts connections; leaves when its
// stdin closes.

import fs from 'node:fs';
import net from 'node:net';
import tls from 'node:tls';

const [certFile, keyFile, targetPort, targetHost = '127.0.0.1'] = process.argv.slice(2);
if (!certFile || !keyFile || !targetPort) {
  console.error('usage: node tls_proxy.mjs <cert.pem> <key.pem> <target-port> [target-host]');
  process.exit(2);
}

const server = tls.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) }, (client) => {
  const upstream = net.connect(Number(targetPort), targetHost);
  client.pipe(upstream);
  upstream.pipe(client);
  client.on('error', () => upstream.destroy());
  upstream.on('error', () => client.destroy());
  client.on('close', () => upstream.destroy());
  upstream.on('close', () => client.destroy());
});
// A failed handshake (the client rejected our certificate) is part of the tests.
server.on('tlsClientError', () => {});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`LISTENING 127.0.0.1 ${server.address().port}\n`);
});
process.stdin.on('end', () => process.exit(0));
process.stdin.on('error', () => process.exit(0));
process.stdin.resume();
process.on('SIGTERM', () => process.exit(0));
