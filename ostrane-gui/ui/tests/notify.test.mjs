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

test('bursts fold: per symbol 30 s, overall 1 s; a notice counts its own symbol only', () => {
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
  // The flush at 1 s shows the newest waiting alert; other symbols' alerts are not its.
  const flushed = f.flush(1000);
  assert.equal(flushed.notice.symbol, 'CCC');
  assert.ok(!flushed.notice.body.includes('more'), 'AAA and BBB are not CCC\'s');
  // AAA's own folds within its window go with its next notice.
  assert.equal(f.offer(A('AAA'), 29_999).notice, null);
  const next = f.offer(A('AAA'), 30_000);
  assert.equal(next.notice.symbol, 'AAA');
  assert.match(next.notice.body, /\+2 more tier-A alerts$/, 'at 100 and 29,999');
  // BBB, held back at 200 and never shown: out of its window 30 s later.
  const late = f.offer(A('BBB'), 31_000);
  assert.equal(late.notice.symbol, 'BBB');
  assert.ok(!late.notice.body.includes('more'), 'its fold at 200 is out of its window');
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
