// Folding of desktop notifications for top-tier alerts: one per symbol per 30 s, one per
// second overall, and the count of what was folded. Run in Node.

import test from 'node:test';
import assert from 'node:assert/strict';
import { NotificationFolder, noticeFor } from '../notifyrules.js';

const A = (symbol) => ({ symbol, alert_type: 'hod_break', price: 3.456, move_percent: 5.2, tier: 'A', tier_display: 'A' });

test('a notification names symbol, type and price; the tag is per symbol', () => {
  assert.deepEqual(noticeFor(A('QRVL'), 0), {
    title: 'QRVL HOD Break', body: '$3.46 (+5.2%) \u00b7 Tier A', symbol: 'QRVL', tag: 'alert-QRVL',
  });
  assert.equal(noticeFor(A('QRVL'), 1).body, '$3.46 (+5.2%) \u00b7 Tier A\n+1 more tier-A alert');
  assert.equal(noticeFor(A('QRVL'), 4).body, '$3.46 (+5.2%) \u00b7 Tier A\n+4 more tier-A alerts');
});

test('bursts fold: per symbol 30 s, overall 1 s, the count goes with the next shown', () => {
  const f = new NotificationFolder();
  // [time ms, symbol, shown symbol or null, flushAt]
  const steps = [
    [0, 'AAA', 'AAA', null],
    [100, 'AAA', null, null], // same symbol within 30 s
    [200, 'BBB', null, 1000], // overall limit: waits
    [300, 'CCC', null, 1000], // replaces BBB as the waiting one
  ];
  for (const [now, symbol, shown, flushAt] of steps) {
    const r = f.offer(A(symbol), now);
    assert.equal(r.notice ? r.notice.symbol : null, shown, `at ${now}`);
    if (r.notice) assert.ok(!r.notice.body.includes('more'), `at ${now}`);
    assert.equal(r.flushAt, flushAt, `flushAt at ${now}`);
  }
  // The flush at 1 s shows the newest waiting alert, with the others folded before it.
  const flushed = f.flush(1000);
  assert.equal(flushed.notice.symbol, 'CCC');
  assert.match(flushed.notice.body, /\+2 more tier-A alerts$/, 'AAA again and BBB');
  // Folded after the flush: it counts for the next one.
  assert.equal(f.offer(A('AAA'), 29_999).notice, null);
  const next = f.offer(A('AAA'), 30_000);
  assert.equal(next.notice.symbol, 'AAA');
  assert.match(next.notice.body, /\+1 more tier-A alert$/);
  assert.equal(f.offer(A('CCC'), 30_500).notice, null, 'CCC shown 29.5 s ago');
});

test('a waiting alert whose symbol was shown meanwhile is not shown again', () => {
  const f = new NotificationFolder();
  f.offer(A('AAA'), 0);
  f.offer(A('BBB'), 500); // waits for 1000
  assert.equal(f.flush(800).flushAt, 1000, 'too early: wait on');
  assert.equal(f.flush(1000).notice.symbol, 'BBB');
  assert.deepEqual(f.flush(1200), { notice: null, flushAt: null }, 'nothing waits any more');
});
