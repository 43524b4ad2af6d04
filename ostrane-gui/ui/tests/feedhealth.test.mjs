// Feed-health rules that need no document: the delay of an alert and its median figure,
// the merge of alerts recovered after an interruption and its notice. Run in Node.

import test from 'node:test';
import assert from 'node:assert/strict';
import {
  alertDelayMs, delayFigure, DelayWindow, formatDelay, gapNoticeText,
} from '../feedhealth.js';

process.env.TZ = 'UTC';

test('the delay is the receive time minus the alert time, whatever the offsets', () => {
  const cases = [
    // [timestamp, received_at, expected ms]
    ['2026-12-15T09:30:00-05:00', '2026-12-15T14:30:00.400Z', 400],
    ['2026-12-15T14:30:00.123456789Z', '2026-12-15T14:30:01.000Z', 877],
    ['2026-12-15T14:30:02Z', '2026-12-15T14:30:01.500Z', -500],
    ['2026-12-15T14:30:00Z', undefined, null],
    ['not a time', '2026-12-15T14:30:01.000Z', null],
  ];
  for (const [timestamp, received_at, expected] of cases) {
    assert.equal(alertDelayMs({ timestamp, received_at }), expected, `${timestamp} / ${received_at}`);
  }
});

test('the delay figure: one decimal under ten seconds, then seconds, then minutes', () => {
  const cases = [[400, '0.4 s'], [-40, '0.0 s'], [-500, '-0.5 s'], [9940, '9.9 s'], [9960, '10 s'],
    [65_000, '65 s'], [119_400, '119 s'], [119_600, '2 min'], [600_000, '10 min']];
  for (const [ms, text] of cases) assert.equal(formatDelay(ms), text, String(ms));
});

test('the header shows the median of the last 100 delays, amber above 2 s and red above 10 s', () => {
  const w = new DelayWindow();
  assert.equal(delayFigure(w), null);
  w.add(300);
  w.add(100);
  w.add(200);
  assert.deepEqual(delayFigure(w), { text: 'feed delay 0.2 s', level: 'ok' });
  w.add(400);
  assert.equal(w.median(), 250, 'even count: the mean of the middle two');
  // 100 late alerts push every early one out of the window.
  for (let i = 0; i < 100; i += 1) w.add(2500);
  assert.equal(w.values.length, 100);
  assert.deepEqual(delayFigure(w), { text: 'feed delay 2.5 s', level: 'amber' });
  w.clear();
  w.add(2000);
  assert.equal(delayFigure(w).level, 'ok', 'exactly 2 s is not above 2 s');
  w.add(10_001);
  w.add(10_001);
  assert.equal(delayFigure(w).level, 'red');
  w.add(Number.NaN);
  assert.equal(w.values.length, 3, 'unreadable delays are not counted');
});

test('the notice says when the feed was down and what came back', () => {
  const from = Date.parse('2026-12-15T14:31:05Z');
  const to = Date.parse('2026-12-15T14:31:40Z');
  assert.equal(gapNoticeText(from, to, 12), 'Feed interrupted 14:31:05-14:31:40 \u00b7 12 alerts recovered');
  assert.equal(gapNoticeText(from, to, 1), 'Feed interrupted 14:31:05-14:31:40 \u00b7 1 alert recovered');
  assert.equal(gapNoticeText(from, to, 0), 'Feed interrupted 14:31:05-14:31:40 \u00b7 none missed');
  assert.equal(gapNoticeText(from, to, 0, 'HTTP 503'),
    'Feed interrupted 14:31:05-14:31:40 \u00b7 missed alerts could not be fetched');
});

test('a clock that disagrees with the server shows as a clock skew, not as a delay', () => {
  const cases = [
    // [delays, expected figure]
    [[300, 500, 400], { text: 'feed delay 0.4 s', level: 'ok' }],
    [[-100, 200, 300], { text: 'feed delay 0.2 s', level: 'ok' }], // jitter around zero
    [[-3200, -3000, -2900], { text: 'clock skew -3.2 s', level: 'skew' }], // our clock is behind
    [[30_400, 30_100, 30_900], { text: 'clock skew +30 s', level: 'skew' }], // ahead: never red
    [[1000, 15_000, 16_000], { text: 'feed delay 15 s', level: 'red' }], // a real late feed
  ];
  for (const [delays, expected] of cases) {
    const w = new DelayWindow();
    for (const d of delays) w.add(d);
    assert.deepEqual(delayFigure(w), expected, delays.join(','));
  }
});

// ---- CSV export ----

test('CSV fields: quoting by the CSV rules and formulas made inert', async () => {
  const { csvField } = await import('../csv.js');
  const cases = [
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['cr\r\nlf', '"cr\r\nlf"'],
    ['=HYPERLINK("http://x","y")', '"\'=HYPERLINK(""http://x"",""y"")"'],
    ['+1 555', "'+1 555"],
    ['-5% drop', "'-5% drop"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['\t=1', "'\t=1"],
    ['=a,b', '"\'=a,b"'],
    ['a=b', 'a=b'],
    [-1.5, '-1.5'],
    [0, '0'],
    [Number.NaN, ''],
    [null, ''],
    [undefined, ''],
    ['', ''],
  ];
  for (const [value, expected] of cases) assert.equal(csvField(value), expected, JSON.stringify(value));
});

test('CSV text: a header, one CR LF line per alert in the given order, the record times', async () => {
  const { alertsCsv, CSV_COLUMNS } = await import('../csv.js');
  const alert = {
    timestamp: '2026-12-15T09:30:05.5-05:00', bar_timestamp: null, received_at: '2026-12-15T14:30:06.000Z',
    alert_type: 'hod_break', symbol: 'QRVL', price: 3.456, move_percent: -1.234, volume_display: '1.2M',
    volume_ratio: 2.25, float_display: '5.1M', reverse_split_date: null, tier_display: 'A',
    company_name: 'Quarn, Vale & Co', details: '=cmd|" /C calc"!A0', news_headline: 'Line one\nline two',
  };
  const text = alertsCsv([alert, { symbol: 'B' }]);
  const lines = text.split('\r\n');
  assert.equal(lines.length, 4);
  assert.equal(lines[3], '');
  assert.equal(lines[0], CSV_COLUMNS.map(([n]) => n).join(','));
  assert.equal(lines[1], [
    '14:30:05', 'HOD Break', 'QRVL', '3.46', '-1.23', '1.2M', '2.3', '5.1M', '', 'A', '', '"Quarn, Vale & Co"',
    '', '', '', '"\'=cmd|"" /C calc""!A0"', '"Line one\nline two"', '2026-12-15T09:30:05.5-05:00', '',
    '2026-12-15T14:30:06.000Z',
  ].join(','));
  assert.match(lines[2], /^,,B,/);
});
