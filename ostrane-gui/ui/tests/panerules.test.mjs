// Rules of the panes and the dossier chart that need no document: badges, tiers,
// provider codes, keyboard steps, the alert marker's candle, the preview's place and the
// short number form. Run in Node directly.

import test from 'node:test';
import assert from 'node:assert/strict';
import {
  getNewsSourceClass, getShortSourceName, patternDirection, patternTier, patternTypeText, providerCodeToSource,
  stepSelection,
} from '../panedata.js';
import { barsToSeries, nearestCandleTime, previewPosition } from '../chartdata.js';
import { formatNumber } from '../format.js';

function table(name, cases) {
  test(name, () => {
    for (const [label, actual, expected] of cases) assert.deepEqual(actual(), expected, label);
  });
}

table('news source class and short name', [
  ['benzinga', () => [getNewsSourceClass('benzinga'), getShortSourceName('benzinga')], ['bz', 'BZ']],
  ['Benzinga (case)', () => [getNewsSourceClass('Benzinga'), getShortSourceName('Benzinga')], ['bz', 'BZ']],
  ['ibkr-bz', () => [getNewsSourceClass('ibkr-bz'), getShortSourceName('ibkr-bz')], ['bz', 'BZ']],
  ['dow jones', () => [getNewsSourceClass('Dow Jones'), getShortSourceName('Dow Jones')], ['dj', 'DJ']],
  ['dowjones', () => getNewsSourceClass('dowjones'), 'dj'],
  ['ibkr-djnl', () => getNewsSourceClass('IBKR-DJNL'), 'dj'],
  ['fly on the wall', () => [getNewsSourceClass('fly on the wall'), getShortSourceName('fly on the wall')], ['fly', 'FLY']],
  ['ibkr-fly', () => getNewsSourceClass('ibkr-fly'), 'fly'],
  ['alpaca', () => [getNewsSourceClass('alpaca'), getShortSourceName('alpaca')], ['alp', 'ALP']],
  ['other source: first three letters', () => [getNewsSourceClass('reuters'), getShortSourceName('reuters')], ['', 'REU']],
  ['short other source', () => getShortSourceName('ap'), 'AP'],
  ['no source', () => [getNewsSourceClass(null), getShortSourceName(undefined), getShortSourceName('')], ['', 'UNK', 'UNK']],
]);

table('provider codes of news-context articles', [
  ['BZ', () => providerCodeToSource('BZ'), 'ibkr-bz'],
  ['bz (case)', () => providerCodeToSource('bz'), 'ibkr-bz'],
  ['DJ-N', () => providerCodeToSource('DJ-N'), 'ibkr-djnl'],
  ['DJ-RTG', () => providerCodeToSource('DJ-RTG'), 'ibkr-djnl'],
  ['dj-rts', () => providerCodeToSource('dj-rts'), 'ibkr-djnl'],
  ['FLY', () => providerCodeToSource('FLY'), 'ibkr-fly'],
  ['other code unchanged', () => providerCodeToSource('Reuters'), 'Reuters'],
  ['no code', () => [providerCodeToSource(null), providerCodeToSource(undefined), providerCodeToSource('')], ['ibkr', 'ibkr', 'ibkr']],
]);

table('pattern direction, type and tier', [
  ['long', () => patternDirection('LONG'), { cls: 'long', sign: '▲' }],
  ['short', () => patternDirection('short'), { cls: 'short', sign: '▼' }],
  ['other direction', () => patternDirection('sideways'), { cls: 'neutral', sign: '●' }],
  ['no direction', () => patternDirection(undefined), { cls: 'neutral', sign: '●' }],
  ['underscores become spaces', () => patternTypeText('bull_flag_break'), 'bull flag break'],
  ['no type', () => patternTypeText(null), 'unknown'],
  ['tier a', () => patternTier('a'), { text: 'A', cls: 'tier-a' }],
  ['tier B', () => patternTier('B'), { text: 'B', cls: 'tier-b' }],
  ['fade shows F in its colour', () => patternTier('fade'), { text: 'F', cls: 'tier-fade' }],
  ['FADE', () => patternTier('FADE'), { text: 'F', cls: 'tier-fade' }],
  ['tier c', () => patternTier('c'), { text: 'C', cls: 'tier-c' }],
  ['other tier: its letter, grey', () => patternTier('x'), { text: 'X', cls: 'tier-c' }],
  ['no tier: C in grey', () => patternTier(null), { text: 'C', cls: 'tier-c' }],
]);

const list = [{ article_id: 'a' }, { article_id: 'b' }, { article_id: 'c' }];
table('keyboard steps over the news list', [
  ['down from nothing: first', () => stepSelection(list, null, 1), 'a'],
  ['up from nothing: last', () => stepSelection(list, null, -1), 'c'],
  ['down', () => stepSelection(list, 'a', 1), 'b'],
  ['up', () => stepSelection(list, 'b', -1), 'a'],
  ['down from the last wraps to the first', () => stepSelection(list, 'c', 1), 'a'],
  ['up from the first wraps to the last', () => stepSelection(list, 'a', -1), 'c'],
  ['down from one not in the list: first', () => stepSelection(list, 'zz', 1), 'a'],
  ['up from one not in the list: last', () => stepSelection(list, 'zz', -1), 'c'],
  ['empty list: nothing', () => stepSelection([], null, 1), null],
]);

table('short number form', [
  ['2,500,000,000', () => formatNumber(2_500_000_000), '2.50B'],
  ['1e9', () => formatNumber(1e9), '1.00B'],
  ['12,345,678', () => formatNumber(12_345_678), '12.35M'],
  ['1e6', () => formatNumber(1e6), '1.00M'],
  ['1,500', () => formatNumber(1500), '1.5K'],
  ['999,999 stays K', () => formatNumber(999_999), '1000.0K'],
  ['999', () => formatNumber(999), '999'],
  ['0', () => formatNumber(0), '0'],
  ['missing', () => [formatNumber(null), formatNumber(undefined)], ['-', '-']],
]);

// Bars as the server sends them: newest first, 60 s apart, from 10:00:00Z to 10:04:00Z.
const BASE = Date.UTC(2024, 5, 3, 10, 0, 0) / 1000;
const bars = [4, 3, 2, 1, 0].map((i) => ({
  ts: new Date((BASE + i * 60) * 1000).toISOString(), open: 10 + i, high: 11 + i, low: 9 + i, close: i % 2 ? 9 + i : 11 + i, volume: 100 * i,
}));
const SHIFT = -4 * 3600; // a zone four hours west of UTC
const { candles, volumes } = barsToSeries(bars, SHIFT);
const at = (secondsAfterBase) => new Date((BASE + secondsAfterBase) * 1000).toISOString();

table('bars become series oldest first, shifted into local time', [
  ['times', () => candles.map((c) => c.time), [0, 60, 120, 180, 240].map((s) => BASE + s + SHIFT)],
  ['first candle', () => candles[0], { time: BASE + SHIFT, open: 10, high: 11, low: 9, close: 11 }],
  ['volume colours follow close against open', () => volumes.slice(0, 2).map((v) => v.color),
    ['rgba(38, 166, 154, 0.4)', 'rgba(239, 83, 80, 0.4)']],
  ['volume values', () => volumes.map((v) => v.value), [0, 100, 200, 300, 400]],
  ['unreadable and repeated times are left out', () => barsToSeries([bars[0], { ...bars[0] }, { ts: 'x' }], 0).candles.length, 1],
]);

table('the alert marker sits on the nearest candle', [
  ['exact time', () => nearestCandleTime(candles, at(120), SHIFT), BASE + 120 + SHIFT],
  ['29 s after a candle: that candle', () => nearestCandleTime(candles, at(149), SHIFT), BASE + 120 + SHIFT],
  ['31 s after: the next', () => nearestCandleTime(candles, at(151), SHIFT), BASE + 180 + SHIFT],
  ['half way: the earlier wins', () => nearestCandleTime(candles, at(150), SHIFT), BASE + 120 + SHIFT],
  ['before all bars: the first', () => nearestCandleTime(candles, at(-3600), SHIFT), BASE + SHIFT],
  ['after all bars: the last', () => nearestCandleTime(candles, at(3600), SHIFT), BASE + 240 + SHIFT],
  ['fractional seconds are cut', () => nearestCandleTime(candles, new Date((BASE + 150) * 1000 + 900).toISOString(), SHIFT), BASE + 120 + SHIFT],
  ['unreadable alert time', () => nearestCandleTime(candles, 'soon', SHIFT), null],
  ['no candles', () => nearestCandleTime([], at(0), SHIFT), null],
]);

const rect = (left, top, right) => ({ left, top, right, bottom: top + 30 });
table('the preview box beside a row', [
  ['right of the row, 40 px above', () => previewPosition(rect(10, 300, 600), 1280, 900), { left: 608, top: 260 }],
  ['never closer than 8 px to the top', () => previewPosition(rect(10, 20, 600), 1280, 900), { left: 608, top: 8 }],
  ['no room on the right: left of the row', () => previewPosition(rect(500, 300, 1000), 1280, 900), { left: 192, top: 260 }],
  ['fits on the right with its margin', () => previewPosition(rect(0, 300, 964), 1280, 900), { left: 972, top: 260 }],
  ['near the bottom: lifted', () => previewPosition(rect(10, 850, 600), 1280, 900), { left: 608, top: 712 }],
  ['no room on either side: kept on screen', () => previewPosition(rect(150, 300, 1270), 1280, 900), { left: 8, top: 260 }],
]);
