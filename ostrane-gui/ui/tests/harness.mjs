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
export async function startHarness({ timezoneId = 'America/New_York' } = {}) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrane-page-'));
  const staged = path.join(tmp, 'staged');
  stageAssets({ out: staged });
  const srv = await startServer({ stagedDir: staged });
  const context = await chromium.launchPersistentContext(path.join(tmp, 'profile'), {
    executablePath: chromiumPath(),
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1400, height: 900 },
    timezoneId,
  });
  // The persistent context opens one blank page; tests use their own.
  for (const p of context.pages()) await p.close();
  return {
    url: srv.url,
    context,
    profileDir: path.join(tmp, 'profile'),
    async close() {
      await context.close();
      await srv.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// Opens the page with the given bridge answers. `before` runs in the page before any
// script (for fakes such as the audio context). Returns the page and its console lines.
// With `pausedClock` the page's time stands still until the test moves it
// (page.clock.runFor), so timers cannot fire late or early on a loaded machine.
export async function openPage(h, { responses = {}, before = null, viewport = null, waitForInit = true, pausedClock = false } = {}) {
  const page = await h.context.newPage();
  if (pausedClock) {
    await page.clock.install({ time: new Date('2024-02-02T08:00:00Z') });
    await page.clock.pauseAt(new Date('2024-02-02T08:00:01Z'));
  }
  if (viewport) await page.setViewportSize(viewport);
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
  return { page, consoleLines, errors };
}

// Waits for the next two animation frames, so a scheduled flush has run.
export function nextFrames(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// CPU time (user + system, ms) used so far by this harness's Chromium renderer processes,
// read from /proc: a figure that other load on the machine does not inflate.
export function rendererCpuMs(h) {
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
  const ours = new Set(procs.filter((p) => p.cmd.startsWith('/') && p.cmd.includes(h.profileDir)).map((p) => p.pid));
  let grew = true;
  while (grew) {
    grew = false;
    for (const p of procs) if (!ours.has(p.pid) && ours.has(p.ppid)) { ours.add(p.pid); grew = true; }
  }
  return procs.filter((p) => ours.has(p.pid) && p.cmd.includes('--type=renderer')).reduce((sum, p) => sum + p.cpu, 0);
}
