// Static server for the page tests: the real page files from the ui folder, the staged
// third-party assets, and a stub in place of the bridge. Every answer carries the page's
// content security policy, as the program's own scheme handler does.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CSP = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:;";
const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(here, '..');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

function resolveFile(urlPath, stagedDir) {
  if (urlPath === '/' || urlPath === '') urlPath = '/index.html';
  if (urlPath === '/bridge.js') return path.join(here, 'stub-bridge.js');
  const rel = path.normalize(decodeURIComponent(urlPath)).replace(/^([/\\])+/, '');
  if (rel.startsWith('..') || rel.startsWith('node_modules') || rel.startsWith('tests') || rel.startsWith('tools')) return null;
  for (const root of [uiDir, stagedDir]) {
    if (!root) continue;
    const file = path.join(root, rel);
    if (file.startsWith(root) && fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  }
  return null;
}

export function startServer({ stagedDir = null, port = 0 } = {}) {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const file = resolveFile(url.pathname, stagedDir);
    if (!file) {
      res.writeHead(404, { 'Content-Security-Policy': CSP, 'Content-Type': 'text/plain' });
      res.end('not found');
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      'Content-Security-Policy': CSP,
      'Cache-Control': 'no-store',
    });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => {
    server.listen(port, '127.0.0.1', () => {
      resolve({ server, url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const staged = process.argv[2] || null;
  const { url } = await startServer({ stagedDir: staged, port: Number(process.env.PORT || 0) });
  console.log(`serving ${uiDir} at ${url}`);
}
