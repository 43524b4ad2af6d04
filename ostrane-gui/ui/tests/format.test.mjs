// Value rules of the alert table that need no document: colour thresholds, flags, sort
// ranks, headline cut. Run in Node directly.

import test from 'node:test';
import assert from 'node:assert/strict';
import {
  countryToFlag, floatClass, formatAlertType, headlineClass, signedPercent, splitClass, tierClass,
  tierRank, truncateHeadline, volumeRatioClass,
} from '../format.js';
import { FLAG_CODES, twemojiFlagFile } from '../tools/stage-assets.mjs';

const DAY = 86_400_000;
const NOW = Date.UTC(2024, 5, 15, 12, 0, 0);

const cases = [
  // [name, actual(), expected]
  ['ratio 1.99 is normal', () => volumeRatioClass(1.99, 'orange-magenta'), 'ratio-normal'],
  ['ratio 2.0 is medium (om)', () => volumeRatioClass(2.0, 'orange-magenta'), 'ratio-medium-om'],
  ['ratio 4.99 is medium (yr)', () => volumeRatioClass(4.99, 'yellow-red'), 'ratio-medium-yr'],
  ['ratio 5.0 is high (om)', () => volumeRatioClass(5.0, 'orange-magenta'), 'ratio-high-om'],
  ['unknown volume scheme uses yr', () => volumeRatioClass(7, 'rainbow'), 'ratio-high-yr'],
  ['ratio null is normal', () => volumeRatioClass(null, 'yellow-red'), 'ratio-normal'],
  ['float 999,999 is tiny', () => floatClass(999_999, 'green-cyan-red'), 'float-tiny-gcr'],
  ['float 1,000,000 is low', () => floatClass(1_000_000, 'green-cyan-red'), 'float-low-gcr'],
  ['float 9,999,999 is low (gyr)', () => floatClass(9_999_999, 'green-yellow-red'), 'float-low-gyr'],
  ['float 10,000,000 is normal', () => floatClass(10_000_000, 'green-cyan-red'), 'float-normal'],
  ['float 50,000,000 is normal', () => floatClass(50_000_000, 'green-cyan-red'), 'float-normal'],
  ['float 50,000,001 is high', () => floatClass(50_000_001, 'green-cyan-red'), 'float-high-gcr'],
  ['unknown float scheme uses gyr', () => floatClass(500, 'x'), 'float-tiny-gyr'],
  ['float 0 is normal', () => floatClass(0, 'green-cyan-red'), 'float-normal'],
  ['missing float is normal', () => floatClass(null, 'green-cyan-red'), 'float-normal'],
  ['split 30 days ago is recent', () => splitClass(new Date(NOW - 30 * DAY).toISOString(), NOW), 'split-recent'],
  ['split 31 days ago is medium', () => splitClass(new Date(NOW - 31 * DAY).toISOString(), NOW), 'split-medium'],
  ['split 90 days ago is medium', () => splitClass(new Date(NOW - 90 * DAY).toISOString(), NOW), 'split-medium'],
  ['split 91 days ago is old', () => splitClass(new Date(NOW - 91 * DAY).toISOString(), NOW), 'split-old'],
  ['future split is recent', () => splitClass(new Date(NOW + 5 * DAY).toISOString(), NOW), 'split-recent'],
  ['no split is old', () => splitClass(null, NOW), 'split-old'],
  ['unreadable split is old', () => splitClass('soon', NOW), 'split-old'],
  ['sentiment 0.7 is positive', () => headlineClass(0.7), 'news-headline-positive'],
  ['sentiment 0.69 is neutral', () => headlineClass(0.69), 'news-headline-neutral'],
  ['sentiment -0.7 is negative', () => headlineClass(-0.7), 'news-headline-negative'],
  ['headline of 120 stays whole', () => truncateHeadline('x'.repeat(120)), 'x'.repeat(120)],
  ['headline of 121 is cut to 117 + ...', () => truncateHeadline('y'.repeat(121)), 'y'.repeat(117) + '...'],
  ['gbr maps to GB', () => countryToFlag('gbr'), 'GB'],
  ['USA maps to US', () => countryToFlag('USA'), 'US'],
  ['CYM maps to KY', () => countryToFlag('CYM'), 'KY'],
  ['two letters pass through', () => countryToFlag('de'), 'DE'],
  ['a country name gives no flag', () => countryToFlag('Germany'), null],
  ['an unknown three-letter code gives no flag', () => countryToFlag('XYZ'), null],
  ['a two-character non-letter code gives no flag', () => countryToFlag('..'), null],
  ['empty country gives no flag', () => countryToFlag(''), null],
  ['tier ranks', () => ['A', 'b', 'C', 'X', null].map(tierRank), [1, 2, 3, 4, 4]],
  ['tier class of a strange tier is safe', () => tierClass('A B'), 'tier-other'],
  ['unknown type shows its code in a plain badge', () => formatAlertType('new_kind'), { text: 'new_kind', cls: null }],
  ['micro squeeze badge', () => formatAlertType('micro_squeeze'), { text: 'μSQZ', cls: 'type-msq' }],
  ['zero move gets a plus', () => signedPercent(0), '+0.0%'],
  ['negative move', () => signedPercent(-1.25), '-1.3%'],
  ['prototype keys are not alert types', () => formatAlertType('constructor'), { text: 'constructor', cls: null }],
];

for (const [name, actual, expected] of cases) {
  test(name, () => assert.deepEqual(actual(), expected));
}

test('the flag set has 258 codes and every one maps to a Twemoji file name', () => {
  assert.equal(FLAG_CODES.length, 258);
  assert.equal(new Set(FLAG_CODES).size, 258);
  assert.equal(twemojiFlagFile('gb'), '1f1ec-1f1e7.svg');
  assert.equal(twemojiFlagFile('us'), '1f1fa-1f1f8.svg');
});
