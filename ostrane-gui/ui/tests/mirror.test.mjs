// The page as a mirror of the core's list: what the model reports each frame, the re-read
// rules, the marker of new rows and the reader's place through every change. The real
// page, with the stub bridge in place of the core.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, startHarness } from './harness.mjs';
import { makeAlert, realisticSettings } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  if (h) await h.close();
});

// Alerts as the core numbers them: seq n, newest first in a list.
const numbered = (n, over = {}) =>
  makeAlert({ seq: n, symbol: `R${String(n).padStart(3, '0')}`, timestamp: new Date(Date.UTC(2024, 1, 2, 9) + n * 1000).toISOString(), ...over });

async function open(opts = {}) {
  const responses = { get_settings: { result: realisticSettings() }, ...(opts.responses || {}) };
  const ctx = await openPage(h, { ...opts, responses });
  ctx.close = async () => {
    assert.deepEqual(ctx.errors, [], 'uncaught page errors');
    await ctx.closeContext();
  };
  return ctx;
}

describe('change report', () => {
  // Each case runs steps on the model within one task (no frame between them), then takes
  // the report. Steps: ['live', seq...], ['pause'], ['resume'], ['reread', seq...] (the
  // core's answer, the records made anew), ['max', n].
  const CASES = [
    { name: 'live rows are inserted',
      steps: [['live', 1, 2, 3]], want: { inserted: [1, 2, 3], removed: [], updated: [], total: true, paused: false } },
    { name: 'the maximum trims the oldest',
      steps: [['max', 2], ['live', 1, 2, 3]], want: { inserted: [2, 3], removed: [], updated: [], total: true, paused: false } },
    { name: 'held by pause: counted, not shown',
      steps: [['pause'], ['live', 1, 2]], want: { inserted: [], removed: [], updated: [], total: false, paused: true } },
    { name: 'resume shows the buffer',
      steps: [['pause'], ['live', 1, 2], ['take'], ['resume']], want: { inserted: [1, 2], removed: [], updated: [], total: true, paused: true } },
    { name: 'a re-read reports new records as updated and missing ones as removed',
      steps: [['live', 1, 2, 3], ['take'], ['reread', 3, 1, 4]], want: { inserted: [4], removed: [2], updated: [1, 3], total: true, paused: false } },
  ];
  for (const c of CASES) {
    test(c.name, async () => {
      const ctx = await open();
      const report = await ctx.page.evaluate(async ({ steps, alerts }) => {
        const m = await import('/model.js');
        const { state } = await import('/state.js');
        const rec = (n) => JSON.parse(JSON.stringify(alerts[n]));
        m.takeChange();
        for (const [op, ...args] of steps) {
          if (op === 'live') for (const n of args) m.addLive(rec(n));
          else if (op === 'pause') m.setPaused(true);
          else if (op === 'resume') m.setPaused(false);
          else if (op === 'reread') m.replaceAll(args.map(rec), m.arrivalMark());
          else if (op === 'max') state.currentSettings = { ...state.currentSettings, max_alerts: args[0] };
          else if (op === 'take') m.takeChange();
        }
        const r = m.takeChange();
        const sorted = (l) => [...l].sort((x, y) => x - y);
        return { inserted: sorted(r.inserted), removed: sorted(r.removed), updated: sorted(r.updated), total: r.total, paused: r.paused, symbols: r.symbols };
      }, { steps: c.steps, alerts: Object.fromEntries([1, 2, 3, 4].map((n) => [n, numbered(n)])) });
      const { symbols, ...rest } = report;
      assert.deepEqual(rest, c.want);
      if (c.want.total) assert.ok(symbols.length > 0, 'the symbols whose counts changed');
      await ctx.close();
    });
  }
});
