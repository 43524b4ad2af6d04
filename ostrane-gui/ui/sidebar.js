// Symbol sidebar: the list with its counts, the search field, the Clear and Unmute
// buttons. The selection and muting rules are in symbols.js; the right-click menu attaches
// its own listener.

import { byId, h, hideKeepingFocus } from './dom.js';
import { state } from './state.js';
import { registerRenderer, scheduleRender } from './render.js';
import { applySymbolClick, clearSelection, sortedSymbols, unmuteAllSymbols, updateSymbolCounts } from './symbols.js';
import { takeCountChange } from './model.js';
import { fetchSymbolNews } from './panes.js';
import { formatTime } from './format.js';
import { endQuiet, quietEnd } from './quiet.js';
import { isWatched } from './watch.js';

// Items by symbol, kept between renders: a render updates the counts and marks that
// changed and adds or removes items, instead of rebuilding the list.
const items = new Map();
let itemIds = 0;
// The item the keyboard stands on (the list's active descendant), by symbol.
let activeSymbol = null;

function symbolItem(symbol) {
  let item = items.get(symbol);
  if (!item) {
    item = h('div', 'symbol-item', h('span', 'symbol-name', symbol), h('span', 'symbol-count', ''));
    item.dataset.symbol = symbol;
    item.id = `symbol-option-${(itemIds += 1)}`;
    item.setAttribute('role', 'option');
    items.set(symbol, item);
  }
  return item;
}

// Moves the keyboard's place to `item` (null: none) and keeps it in view.
function setActiveItem(item) {
  const list = byId('symbol-list');
  const old = activeSymbol !== null ? items.get(activeSymbol) : null;
  if (old && old !== item) old.classList.remove('active-option');
  activeSymbol = item ? item.dataset.symbol : null;
  if (!item) {
    list.removeAttribute('aria-activedescendant');
    return;
  }
  item.classList.add('active-option');
  list.setAttribute('aria-activedescendant', item.id);
  item.scrollIntoView({ block: 'nearest' });
}

// Arrows, Home and End walk the list; Enter or Space choose as a click would (with Shift
// or Ctrl as a click with them).
function handleListKeydown(e) {
  const shown = [...byId('symbol-list').children];
  if (shown.length === 0) return;
  const current = activeSymbol !== null ? items.get(activeSymbol) : null;
  const at = current ? shown.indexOf(current) : -1;
  let next = null;
  if (e.key === 'ArrowDown') next = shown[Math.min(at + 1, shown.length - 1)];
  else if (e.key === 'ArrowUp') next = shown[Math.max(at - 1, 0)];
  else if (e.key === 'Home') next = shown[0];
  else if (e.key === 'End') next = shown[shown.length - 1];
  else if ((e.key === 'Enter' || e.key === ' ') && at >= 0) {
    e.preventDefault();
    e.stopPropagation();
    handleSymbolClick(current.dataset.symbol, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
    return;
  } else return;
  e.preventDefault();
  e.stopPropagation();
  setActiveItem(next);
}

// The star of a watched symbol, before its name.
function syncWatchStar(item, watched) {
  const star = item.querySelector('.watch-star');
  if (!watched) {
    if (star) star.remove();
    return;
  }
  if (star) return;
  const mark = h('span', 'watch-star', '\u2605');
  mark.title = 'Watched';
  mark.setAttribute('role', 'img');
  mark.setAttribute('aria-label', 'Watched');
  item.prepend(mark);
}

// The mark of a quiet symbol, before its count; a click on it ends the quiet time.
function syncQuietMark(item, end) {
  let mark = item.querySelector('.quiet-mark');
  if (end === null) {
    if (mark) mark.remove();
    return;
  }
  if (!mark) {
    mark = h('span', 'quiet-mark', 'quiet');
    item.insertBefore(mark, item.lastChild);
  }
  const title = `Quiet until ${formatTime(new Date(end))}: no tone, speech or notification. Click to end.`;
  if (mark.title !== title) mark.title = title;
}

export function renderSymbolList() {
  const list = byId('symbol-list');
  const query = state.symbolSearchQuery.toLowerCase();
  const wanted = [];
  for (const symbol of sortedSymbols()) {
    if (query && !symbol.toLowerCase().includes(query)) continue;
    const watched = isWatched(symbol);
    if (state.watchedOnly && !watched) continue;
    let cls = 'symbol-item';
    if (watched) cls += ' watched';
    if (state.selectedSymbols.has(symbol)) cls += ' selected';
    if (state.mutedSymbols.has(symbol)) cls += ' muted';
    const item = symbolItem(symbol);
    if (symbol === activeSymbol) cls += ' active-option';
    if (item.className !== cls) item.className = cls;
    const selected = String(state.selectedSymbols.has(symbol));
    if (item.getAttribute('aria-selected') !== selected) item.setAttribute('aria-selected', selected);
    const count = item.lastChild;
    const text = String(state.symbolCounts.get(symbol) || 0);
    if (count.textContent !== text) count.textContent = text;
    syncQuietMark(item, quietEnd(symbol));
    syncWatchStar(item, watched);
    wanted.push(item);
  }
  const keep = new Set(wanted);
  if (activeSymbol !== null && !keep.has(items.get(activeSymbol))) setActiveItem(null);
  for (const [symbol, item] of items) {
    if (!keep.has(item)) {
      item.remove();
      if (!state.symbolCounts.has(symbol)) items.delete(symbol);
    }
  }
  let cursor = list.firstElementChild;
  for (const item of wanted) {
    if (item === cursor) cursor = cursor.nextElementSibling;
    else list.insertBefore(item, cursor);
  }
}

function selectionChanged() {
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
  fetchSymbolNews();
}

export function handleSymbolClick(symbol, modifiers = {}) {
  applySymbolClick(symbol, modifiers);
  selectionChanged();
}

export function clearSymbolSelection() {
  clearSelection();
  state.fetchedSymbolNews = [];
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

function updateUnmuteButton() {
  const btn = byId('unmute-all-btn');
  const n = state.mutedSymbols.size;
  const text = `Unmute (${n})`;
  if (n === 0) hideKeepingFocus(btn);
  else btn.hidden = false;
  if (btn.textContent !== text) btn.textContent = text;
}

// The list narrowed to the watched symbols, or all of them again.
export function setWatchedOnly(on) {
  state.watchedOnly = on;
  const btn = byId('watched-only-btn');
  btn.setAttribute('aria-pressed', String(on));
  btn.classList.toggle('active', on);
  btn.title = on ? 'Show all symbols' : 'Show watched symbols only';
  renderSymbolList();
}

export function setupSidebar() {
  const list = byId('symbol-list');
  list.addEventListener('click', (e) => {
    const item = e.target.closest('.symbol-item');
    if (!item) return;
    if (e.target.closest('.quiet-mark')) {
      endQuiet(item.dataset.symbol);
      return;
    }
    handleSymbolClick(item.dataset.symbol, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
  });
  list.addEventListener('keydown', handleListKeydown);
  list.addEventListener('focus', () => {
    if (activeSymbol === null && list.firstElementChild) setActiveItem(list.firstElementChild);
  });
  byId('symbol-search-input').addEventListener('input', (e) => {
    state.symbolSearchQuery = e.target.value;
    renderSymbolList();
  });
  byId('clear-symbols-btn').addEventListener('click', clearSymbolSelection);
  byId('unmute-all-btn').addEventListener('click', unmuteAllSymbols);
  byId('watched-only-btn').addEventListener('click', () => setWatchedOnly(!state.watchedOnly));
  updateUnmuteButton();
}

// The sidebar shows the symbol state as it is: counts, marks, the search text (which Clear
// of the table empties) and the Unmute button.
registerRenderer('symbols', () => {
  takeCountChange();
  updateSymbolCounts();
  renderSymbolList();
  const search = byId('symbol-search-input');
  if (search.value !== state.symbolSearchQuery) search.value = state.symbolSearchQuery;
  updateUnmuteButton();
});

// Live alerts: the counts that changed are written; the list is made again only when a
// symbol came or went.
registerRenderer('counts', () => {
  updateSymbolCounts();
  const c = takeCountChange();
  if (c.listed) {
    renderSymbolList();
    return;
  }
  for (const symbol of c.symbols) {
    const item = items.get(symbol);
    if (!item || !item.isConnected) continue;
    const text = String(state.symbolCounts.get(symbol) || 0);
    if (item.lastChild.textContent !== text) item.lastChild.textContent = text;
  }
});
