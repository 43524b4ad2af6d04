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
    async close() {
      await context.close();
      await srv.close();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

// Opens the page with the given bridge answers. `before` runs in the page before any
// script (for fakes such as the audio context). Returns the page and its console lines.
export async function openPage(h, { responses = {}, before = null, viewport = null, waitForInit = true } = {}) {
  const page = await h.context.newPage();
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
