// Shared set-up of the page tests, the render bench and the screenshots: stage the assets,
// serve the page with the stub bridge, drive Debian's Chromium through playwright-core.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startServer } from './server.mjs';
import { stageAssets } from '../tools/stage-assets.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function chromiumPath() {
  return process.env.CHROMIUM_PATH || '/usr/bin/chromium';
}

// Times on the page are local; a fixed zone with an offset makes that visible in tests.
const TIMEZONE = 'America/New_York';
const VIEWPORT = { width: 1400, height: 900 };

// One browser (Playwright gives it a fresh, empty profile directory); every page gets a
// context of its own, so nothing (storage, a test's paused clock) leaks between tests.
export async function startHarness() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrane-page-'));
  const staged = path.join(tmp, 'staged');
  stageAssets({ out: staged });
  const srv = await startServer({ stagedDir: staged });
  const browser = await chromium.launch({ executablePath: chromiumPath(), headless: true, args: CHROMIUM_ARGS });
  return {
    url: srv.url,
    browser,
    newContext(viewport = VIEWPORT) {
      return browser.newContext({ viewport, timezoneId: TIMEZONE });
    },
    async close() {
      await browser.close();
      await srv.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// Opens the page with the given bridge answers in a context of its own. `before` runs in
// the page before any script (for fakes such as the audio context). With `pausedClock`
// the page's time stands still until the test moves it (page.clock.runFor), so timers
// cannot fire late or early on a loaded machine. close() closes the context.
export async function openPage(h, { responses = {}, before = null, viewport = null, waitForInit = true, pausedClock = false } = {}) {
  const context = await h.newContext(viewport || VIEWPORT);
  const page = await context.newPage();
  if (pausedClock) {
    await page.clock.install({ time: new Date('2024-02-02T08:00:00Z') });
    await page.clock.pauseAt(new Date('2024-02-02T08:00:01Z'));
  }
  const consoleLines = [];
  const errors = [];
  page.on('console', (m) => consoleLines.push({ type: m.type(), text: m.text() }));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript((cfg) => {
    window.__bridgeConfig = cfg;
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`);
    });
  }, { responses });
  if (before) await page.addInitScript(before);
  await page.goto(h.url);
  if (waitForInit) await page.waitForSelector('#startup-tip:not([hidden])');
  return { page, context, consoleLines, errors, closeContext: () => context.close() };
}

// Waits for the next two animation frames, so a scheduled flush has run.
export function nextFrames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// CPU time (user + system, ms) used so far by the Chromium renderer processes this
// process started, read from /proc: a figure that other load on the machine does not
// inflate the way it inflates wall-clock times.
export function rendererCpuMs() {
  const ticks = 100; // USER_HZ on Linux
  const procs = [];
  for (const pid of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      // Chromium rewrites its command line into one string, so search the whole text.
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      procs.push({ pid: Number(pid), ppid: Number(fields[1]), cmd, cpu: (Number(fields[11]) + Number(fields[12])) * 1000 / ticks });
    } catch {
      // gone meanwhile
    }
  }
  const ours = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of procs) if (!ours.has(p.pid) && ours.has(p.ppid)) { ours.add(p.pid); grew = true; }
  }
  return procs.filter((p) => ours.has(p.pid) && p.cmd.includes('--type=renderer')).reduce((sum, p) => sum + p.cpu, 0);
}
