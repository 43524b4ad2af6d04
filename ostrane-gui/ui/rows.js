// Row builders of the alert table: the two- or three-row block of one alert, the head of
// a group and a group's child rows. Every record value goes in as text.

import { h } from './dom.js';
import { state } from './state.js';
import {
  accelRatioClass, breakCountClass, countryToFlag, fixed, floatClass, formatAlertType,
  formatSplitDate, formatTime, headlineClass, isFiniteNumber, sentimentOf, signClass,
  signedPercent, splitClass, tierClass, timestampMs, truncateHeadline, volumeRatioClass,
} from './format.js';
import { delayTooltip } from './feedhealth.js';
import { isWatched } from './watch.js';

const RECENT_NEWS_MS = 30 * 60 * 1000;

function text(value, fallback = '-') {
  if (value === null || value === undefined) return fallback;
  const s = String(value);
  return s === '' ? fallback : s;
}

// The alert's time; its tooltip tells the feed delay.
function timeCell(alert) {
  const td = h('td', 'time', formatTime(alert.timestamp));
  td.title = delayTooltip(alert);
  return td;
}

function setRowData(tr, alert) {
  tr.dataset.symbol = text(alert.symbol, '');
  tr.dataset.alertTimestamp = text(alert.timestamp, '');
  tr.dataset.alertPrice = isFiniteNumber(alert.price) ? String(alert.price) : '';
}

export function typeBadge(type) {
  const t = formatAlertType(type);
  return h('span', t.cls ? 'type-badge ' + t.cls : 'type-badge', t.text);
}

export function tierBadge(tierDisplay) {
  return h('span', 'tier-badge ' + tierClass(tierDisplay), text(tierDisplay, ''));
}

function priceCell(alert) {
  const td = h('td', 'price',
    '$' + fixed(alert.price, 2) + ' ',
    h('span', 'move ' + signClass(alert.move_percent), signedPercent(alert.move_percent)));
  if (isFiniteNumber(alert.vwap_distance_pct)) {
    td.append(h('div', 'price-vwap ' + signClass(alert.vwap_distance_pct),
      signedPercent(alert.vwap_distance_pct, '% VWAP')));
  }
  return td;
}

function volumeCell(alert) {
  const ratio = alert.volume_ratio;
  return h('td', 'volume',
    text(alert.volume_display, '') + ' ',
    h('span', 'volume-ratio ' + volumeRatioClass(ratio, state.colorSchemes.volume),
      '(' + fixed(ratio, 1) + 'x)'));
}

export function hasBreakingNews(alert) {
  return alert.has_breaking_news === true;
}

function isRecentForm(alert, now) {
  const latestMs = alert.latest_news_ts ? timestampMs(alert.latest_news_ts) : 0;
  return latestMs > 0 && now - latestMs > RECENT_NEWS_MS;
}

function newsIcon(alert, now) {
  const recentForm = isRecentForm(alert, now);
  const s = sentimentOf(alert);
  const tone = s >= 0.7 ? 'positive' : s <= -0.7 ? 'negative' : 'neutral';
  const icon = h('span', `news-icon news-icon-${tone}${recentForm ? ' news-icon-recent' : ''}`,
    recentForm ? '📰' : '⚡');
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  const lines = [
    (recentForm ? 'Recent News' : 'Breaking News') +
      (alert.latest_news_ts ? ` (${formatTime(alert.latest_news_ts)})` : ''),
    alert.news_headline ? String(alert.news_headline) : 'Breaking news available',
    keywords.length ? 'Keywords: ' + keywords.map(String).join(', ') : 'No keywords',
    'Sentiment: ' + (s > 0 ? '+' : '') + s.toFixed(2),
  ];
  icon.title = lines.join('\n');
  return icon;
}

// The star of a watched symbol, named for screen readers.
function watchStar() {
  const star = h('span', 'watch-star', '\u2605');
  star.title = 'Watched';
  star.setAttribute('role', 'img');
  star.setAttribute('aria-label', 'Watched');
  return star;
}

function symbolCell(alert, now, withIcon) {
  const news = withIcon && hasBreakingNews(alert);
  const td = h('td', news ? 'symbol has-breaking-news' : 'symbol', text(alert.symbol, ''));
  if (isWatched(alert.symbol)) td.prepend(watchStar());
  if (news) td.append(' ', newsIcon(alert, now));
  return td;
}

const KEYWORD_CLASSES = {
  FDA: 'news-badge-fda', Crypto: 'news-badge-crypto', AI: 'news-badge-ai',
  'Prediction Market': 'news-badge-pred',
};

function keywordBadges(alert) {
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  if (!hasBreakingNews(alert) || keywords.length === 0) return null;
  const box = h('div', 'news-keywords');
  keywords.slice(0, 3).forEach((k, i) => {
    const word = String(k);
    const extra = Object.prototype.hasOwnProperty.call(KEYWORD_CLASSES, word) ? ' ' + KEYWORD_CLASSES[word] : '';
    if (i > 0) box.append(' ');
    box.append(h('span', 'news-badge' + extra, word));
  });
  if (keywords.length > 3) box.append(' +' + (keywords.length - 3));
  return box;
}

const BREAK_TYPES = new Set(['hod_break', 'lod_break', 'open_momentum']);
const BREAK_CODES = new Set(['H', 'L', 'O']);

// The details text: reversal signals or the server's details, then the break figures of
// HOD, LOD and open-momentum alerts, then the bar and session volumes.
export function formatAlertDetails(alert) {
  const parts = [];
  const signals = Array.isArray(alert.reversal_signals) ? alert.reversal_signals : [];
  if (signals.length > 0) {
    const span = h('span', 'reversal-signals', signals.map(String).join(', '));
    span.title = text(alert.details, '');
    parts.push(span);
  } else if (alert.details !== null && alert.details !== undefined && alert.details !== '') {
    parts.push(String(alert.details));
  }
  if (BREAK_CODES.has(alert.alert_type_code) || BREAK_TYPES.has(alert.alert_type)) {
    const count = alert.break_count;
    if (isFiniteNumber(count)) {
      parts.push(h('span', 'break-count ' + breakCountClass(count), '#' + count));
    }
    if (isFiniteNumber(alert.acceleration_ratio)) {
      parts.push(h('span', 'accel-ratio ' + accelRatioClass(alert.acceleration_ratio),
        'Accel:' + alert.acceleration_ratio.toFixed(1) + 'x'));
    }
    if (isFiniteNumber(alert.break_velocity) && isFiniteNumber(count) && count > 1) {
      parts.push(h('span', 'break-velocity', alert.break_velocity.toFixed(1) + '/min'));
    }
    if (isFiniteNumber(alert.move_from_close)) {
      parts.push(h('span', 'move-from-close ' + signClass(alert.move_from_close),
        signedPercent(alert.move_from_close, '%close')));
    }
  }
  if (isFiniteNumber(alert.volume) && alert.volume > 0) {
    parts.push(h('span', 'bar-volume', 'Bar:' + text(alert.volume_display, '')));
  }
  if (alert.session_volume_display) {
    parts.push(h('span', 'session-volume', 'Ses:' + String(alert.session_volume_display)));
  }
  const out = [];
  parts.forEach((p, i) => {
    if (i > 0) out.push(' ');
    out.push(p);
  });
  return out;
}

// The cell is narrow; its whole text is also its tooltip.
function detailsCell(alert) {
  const td = h('td', 'details', ...formatAlertDetails(alert));
  td.title = td.textContent;
  return td;
}

function flagImage(country) {
  const code = countryToFlag(country);
  if (!code) return null;
  const img = document.createElement('img');
  img.className = 'flag-icon';
  img.alt = code;
  img.decoding = 'async';
  img.src = 'flags/' + code.toLowerCase() + '.svg';
  return img;
}

function blockClasses(alert, isNew, extra) {
  let cls = tierClass(alert.tier_display) + ' ' + extra;
  if (isNew) cls += ' new-row';
  return cls;
}

// First row of a block; `typeCellPrefix` lets group heads put the expander and count
// before the type badge.
function firstRow(alert, isNew, now, typeCellPrefix, extraClass) {
  const vwap = isFiniteNumber(alert.vwap_distance_pct) ? ' has-vwap' : '';
  const tr = h('tr', blockClasses(alert, isNew, 'alert-row-1' + extraClass + vwap));
  setRowData(tr, alert);
  const typeCell = h('td', 'type-cell');
  if (typeCellPrefix) typeCell.append(...typeCellPrefix);
  typeCell.append(typeBadge(alert.alert_type));
  const floatShown = text(alert.float_display);
  tr.append(
    timeCell(alert),
    typeCell,
    symbolCell(alert, now, true),
    priceCell(alert),
    volumeCell(alert),
    h('td', 'float ' + floatClass(alert.float_shares, state.colorSchemes.float), floatShown),
    h('td', 'reverse-split ' + splitClass(alert.reverse_split_date, now), formatSplitDate(alert.reverse_split_date)),
    h('td', 'tier-cell', tierBadge(alert.tier_display)),
  );
  return tr;
}

function secondRow(alert, isNew, extraClass) {
  const tr = h('tr', blockClasses(alert, isNew, 'alert-row-2' + extraClass));
  setRowData(tr, alert);

  const country = h('span', 'country');
  const flag = flagImage(alert.country);
  if (flag) country.append(flag);
  if (alert.country) country.append((flag ? ' ' : '') + String(alert.country));

  const company = text(alert.company_name);
  const companySpan = h('span', 'company-name', company);
  companySpan.title = company;

  const sectorText = [alert.sector, alert.industry].filter((v) => v !== null && v !== undefined && v !== '').map(String).join(' / ') || '-';
  const sectorSpan = h('span', 'sector-industry-text', sectorText);
  sectorSpan.title = sectorText;

  let source = text(alert.data_source);
  if (alert.subscription_type !== null && alert.subscription_type !== undefined) {
    source += ' [' + String(alert.subscription_type) + ']';
  }

  const keywords = keywordBadges(alert);
  tr.append(
    h('td', 'row2-spacer'),
    h('td', 'country-cell', country),
    h('td', 'company-cell', companySpan),
    h('td', 'sector-industry', sectorSpan),
    h('td', 'source', source),
    detailsCell(alert),
    h('td', 'news-keywords-cell', keywords),
    h('td', 'bar-time', alert.bar_timestamp ? formatTime(alert.bar_timestamp) : '-'),
  );
  return tr;
}

function headlineRow(alert, isNew, extraClass) {
  if (!hasBreakingNews(alert) || !alert.news_headline) return null;
  const tr = h('tr', blockClasses(alert, isNew, 'alert-row-3' + extraClass));
  setRowData(tr, alert);
  let content = '⚡ ' + truncateHeadline(alert.news_headline);
  if (alert.latest_news_ts) content += ` (${formatTime(alert.latest_news_ts)})`;
  const cell = h('td', 'news-headline-cell ' + headlineClass(sentimentOf(alert)), content);
  cell.colSpan = 7;
  tr.append(h('td', 'row3-spacer'), cell);
  return tr;
}

// The block of one alert: two rows, and a third for a breaking-news headline.
export function createAlertRows(alert, isNew, now = Date.now()) {
  const rows = [firstRow(alert, isNew, now, null, ''), secondRow(alert, isNew, '')];
  const third = headlineRow(alert, isNew, '');
  if (third) {
    rows[1].classList.add('has-headline');
    rows.push(third);
  }
  return rows;
}

// Head of a group: the alert's block, with the expander and count when it folds others.
export function createGroupedAlertRows(group, now = Date.now()) {
  const alert = group.head;
  if (group.count <= 1) return createAlertRows(alert, false, now);
  const expanded = state.expandedGroups.has(group.key);
  const expander = h('span', expanded ? 'group-expand-icon expanded' : 'group-expand-icon', expanded ? '▾' : '▸');
  expander.dataset.groupKey = group.key;
  const count = h('span', 'group-count', String(group.count));
  const rows = [
    firstRow(alert, false, now, [expander, count, ' '], ' grouped'),
    secondRow(alert, false, ' grouped'),
  ];
  const third = headlineRow(alert, false, ' grouped');
  if (third) {
    rows[1].classList.add('has-headline');
    rows.push(third);
  }
  return rows;
}

// One compact row per further member of an expanded group.
export function createGroupChildRows(group, now = Date.now()) {
  const rows = [];
  for (const alert of group.members.slice(1)) {
    const vwap = isFiniteNumber(alert.vwap_distance_pct) ? ' has-vwap' : '';
    const tr = h('tr', tierClass(alert.tier_display) + ' alert-row-1 group-child' + vwap);
    tr.dataset.groupKey = group.key;
    setRowData(tr, alert);
    tr.append(
      timeCell(alert),
      h('td', 'type-cell', typeBadge(alert.alert_type)),
      symbolCell(alert, now, false),
      priceCell(alert),
      volumeCell(alert),
      h('td', 'float', text(alert.float_display)),
      detailsCell(alert),
      h('td', 'tier-cell', tierBadge(alert.tier_display)),
    );
    rows.push(tr);
  }
  return rows;
}

// `filtered`: there are alerts, but the filters hide every one of them.
export function emptyStateRow(filtered = false) {
  const td = h('td', 'empty-state',
    h('div', 'empty-state-title', filtered ? 'No alerts match the filters' : 'No alerts yet'),
    h('div', 'empty-state-text', filtered ? 'Every alert on the list is hidden by the filters.' : 'Waiting for alerts...'));
  td.colSpan = 8;
  return h('tr', 'empty-state-row', td);
}
