// The table's alerts as CSV text: the visible columns' values as the table shows them, then
// the full record's time stamps. No DOM here.

import { formatAlertType, formatSplitDate, formatTime } from './format.js';

// A spreadsheet runs a cell that starts with one of these as a formula (a leading tab or
// carriage return can hide one of them from the eye, and is also refused).
const FORMULA_START = /^[=+\-@\t\r]/;

// One value by the CSV rules: quoted when it holds a comma, a quote or a line break, with
// quotes doubled; text a spreadsheet would run as a formula gets a leading apostrophe.
// Numbers are written as they are (a negative number is a number, not a formula).
export function csvField(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  let text = String(value);
  if (FORMULA_START.test(text)) text = "'" + text;
  if (/[",\r\n]/.test(text)) text = '"' + text.replace(/"/g, '""') + '"';
  return text;
}

export function csvLine(values) {
  return values.map(csvField).join(',');
}

const plain = (v) => (v === null || v === undefined ? '' : v);
// The table's "-" for a missing time is an empty cell here.
const noDash = (text) => (text === '-' ? '' : text);
// Figures stay numbers (so a spreadsheet can sum them), rounded as the table shows them.
const rounded = (v, digits) => (typeof v === 'number' && Number.isFinite(v) ? Number(v.toFixed(digits)) : '');

export const CSV_COLUMNS = [
  ['Time', (a) => noDash(formatTime(a.timestamp))],
  ['Type', (a) => formatAlertType(a.alert_type).text],
  ['Symbol', (a) => plain(a.symbol)],
  ['Price', (a) => rounded(a.price, 2)],
  ['Move %', (a) => rounded(a.move_percent, 2)],
  ['Volume', (a) => plain(a.volume_display)],
  ['Volume ratio', (a) => rounded(a.volume_ratio, 1)],
  ['Float', (a) => plain(a.float_display)],
  ['R/S', (a) => noDash(formatSplitDate(a.reverse_split_date))],
  ['Tier', (a) => plain(a.tier_display)],
  ['Country', (a) => plain(a.country)],
  ['Company', (a) => plain(a.company_name)],
  ['Sector', (a) => plain(a.sector)],
  ['Industry', (a) => plain(a.industry)],
  ['Source', (a) => plain(a.data_source)],
  ['Details', (a) => plain(a.details)],
  ['News', (a) => plain(a.news_headline)],
  ['timestamp', (a) => plain(a.timestamp)],
  ['bar_timestamp', (a) => plain(a.bar_timestamp)],
  ['received_at', (a) => plain(a.received_at)],
];

// A header line and one line per alert, in the given order, each line ended by CR LF.
export function alertsCsv(alerts) {
  const lines = [csvLine(CSV_COLUMNS.map(([name]) => name))];
  for (const a of alerts) lines.push(csvLine(CSV_COLUMNS.map(([, get]) => get(a))));
  return lines.join('\r\n') + '\r\n';
}
