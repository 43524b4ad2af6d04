// A small WebDriver client for driving the program through WebKitWebDriver, with no
// dependencies (Node 20's fetch). Meant to be used from node:test files started by
// run.sh, which puts the driver's address, the program and the artifacts folder into
// the environment.
//
//   import { Session } from './wd_client.mjs';
//   const session = await Session.start();            // starts the program
//   await session.waitFor('return document.readyState === "complete"');
//   await session.invoke('get_version');                // { ok: ... } or { error: ... }
//   await session.screenshot('after-start');            // artifacts/after-start.png
//   await session.delete();                             // closes the program

import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdir, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { promisify } from 'node:util';

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(status, error, message) {
    super(`${error}: ${message} (HTTP ${status})`);
    this.name = 'WebDriverError';
    this.status = status;
    this.error = error;
  }
}

// What run.sh hands to the test file.
export function harnessEnv() {
  const need = (name) => {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set; start the test through run.sh`);
    return value;
  };
  return {
    driverUrl: need('OSTRANE_WD_URL'),
    binary: need('OSTRANE_WD_BINARY'),
    args: JSON.parse(process.env.OSTRANE_WD_ARGS || '[]'),
    artifactsDir: need('OSTRANE_ARTIFACTS_DIR'),
  };
}

async function request(method, url, body, timeoutMs) {
  const response = await fetch(url, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeoutMs),
  });
  const text = await response.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new WebDriverError(response.status, 'unreadable response', text.slice(0, 500));
  }
  const value = parsed.value;
  if (!response.ok) {
    throw new WebDriverError(response.status, value?.error ?? 'unknown error', value?.message ?? text);
  }
  return value;
}

export class Session {
  constructor(driverUrl, id, artifactsDir, timeoutMs) {
    this.driverUrl = driverUrl;
    this.id = id;
    this.artifactsDir = artifactsDir;
    this.timeoutMs = timeoutMs;
  }

  // Starts the program under the driver and opens a session on it. Options default to
  // what run.sh provides; `args` replaces the program's arguments.
  static async start(options = {}) {
    const env = harnessEnv();
    const driverUrl = options.driverUrl ?? env.driverUrl;
    const timeoutMs = options.timeoutMs ?? 30000;
    const capabilities = {
      browserName: options.browserName ?? 'ostrane-gui',
      'webkitgtk:browserOptions': {
        binary: options.binary ?? env.binary,
        args: options.args ?? env.args,
      },
    };
    const value = await request('POST', `${driverUrl}/session`,
      { capabilities: { alwaysMatch: capabilities } }, options.startTimeoutMs ?? 60000);
    return new Session(driverUrl, value.sessionId, options.artifactsDir ?? env.artifactsDir, timeoutMs);
  }

  // One WebDriver command of this session ("GET", "/title").
  command(method, route, body) {
    return request(method, `${this.driverUrl}/session/${this.id}${route}`, body, this.timeoutMs);
  }

  // Runs `script` as a function body in the page; `arguments` holds args. Returns what
  // the script returns (JSON-like values).
  executeSync(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args });
  }

  // Like executeSync, but the script finishes by calling its last argument with the
  // result: `const done = arguments[arguments.length - 1]; ... done(value);`
  executeAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args });
  }

  // Calls a command through the page's own bridge. Resolves with { ok: result } or
  // { error: text }, never rejects for a command's error.
  invoke(name, args = {}) {
    return this.executeAsync(
      `const [name, args, done] = arguments;
       import('/bridge.js')
         .then((bridge) => bridge.invoke(name, args))
         .then((ok) => done({ ok }), (error) => done({ error }));`,
      name, args);
  }

  // Starts collecting events of one name in the page; read them with events(name).
  async collectEvents(name) {
    await this.executeAsync(
      `const [name, done] = arguments;
       import('/bridge.js').then((bridge) => {
         const store = (window.__wdEvents = window.__wdEvents || {});
         store[name] = store[name] || [];
         bridge.listen(name, (event) => store[name].push(event.payload));
         done(true);
       }, (error) => done(String(error)));`,
      name);
  }

  events(name) {
    return this.executeSync(
      'const store = window.__wdEvents || {}; return store[arguments[0]] || [];', name);
  }

  title() {
    return this.command('GET', '/title');
  }

  url() {
    return this.command('GET', '/url');
  }

  async findElement(css) {
    const value = await this.command('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT_KEY];
  }

  async text(css) {
    const element = await this.findElement(css);
    return this.command('GET', `/element/${element}/text`);
  }

  async click(css) {
    const element = await this.findElement(css);
    await this.command('POST', `/element/${element}/click`, {});
  }

  // Polls a script until it returns a truthy value; returns that value.
  async waitFor(script, { timeoutMs = 10000, intervalMs = 100, args = [] } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      last = await this.executeSync(script, ...args);
      if (last) return last;
      if (Date.now() > deadline) {
        throw new Error(`timed out after ${timeoutMs} ms waiting for: ${script} (last: ${JSON.stringify(last)})`);
      }
      await new Promise((resolve) => setTimeout(resolve, intervalMs));
    }
  }

  // Saves a PNG of the page under the artifacts folder; returns its path.
  async screenshot(name) {
    const base64 = await this.command('GET', '/screenshot');
    await mkdir(this.artifactsDir, { recursive: true });
    const file = path.join(this.artifactsDir, `${name}.png`);
    await writeFile(file, Buffer.from(base64, 'base64'));
    return file;
  }

  // Ends the session; the driver closes the window and the program exits.
  async delete() {
    if (!this.id) return;
    const id = this.id;
    this.id = null;
    await request('DELETE', `${this.driverUrl}/session/${id}`, undefined, this.timeoutMs);
  }
}

// Names of the top-level windows on the test's X server (their titles), read with
// xwininfo from x11-utils.
export async function windowTitles() {
  const { stdout } = await promisify(execFile)('xwininfo', ['-root', '-children']);
  const titles = [];
  for (const line of stdout.split('\n')) {
    const match = /^\s+0x[0-9a-f]+ "(.*)": \(/.exec(line);
    if (match) titles.push(match[1]);
  }
  return titles;
}

// Polls the titles of the top-level windows until `predicate(titles)` holds; throws with
// the titles seen last when it does not within `timeoutMs`. A failed look at the display
// is tried again until then, as a display in the middle of a reset refuses it.
export async function waitForWindows(predicate, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    let titles;
    try {
      titles = await windowTitles();
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await new Promise((r) => setTimeout(r, 200));
      continue;
    }
    if (predicate(titles)) return titles;
    if (Date.now() > deadline) throw new Error(`windows not as expected: ${JSON.stringify(titles)}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// A PNG of the whole X screen (every window, the inspector too), taken with ImageMagick's
// import; saved under the artifacts folder. Returns its path.
export async function screenshotDisplay(name, artifactsDir = harnessEnv().artifactsDir) {
  await mkdir(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, `${name}.png`);
  await promisify(execFile)('import', ['-window', 'root', file]);
  return file;
}

// A control request to the alert-server double on `port`; anything but HTTP 200 fails the
// test with the route and the answer.
export async function controlDouble(port, route, body, method = 'POST') {
  const res = await fetch(`http://127.0.0.1:${port}/_control/${route}`, {
    method, headers: body === undefined ? {} : { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  assert.equal(res.status, 200, `${route}: ${text}`);
  return JSON.parse(text);
}
