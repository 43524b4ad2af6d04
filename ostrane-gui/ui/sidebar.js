// Symbol sidebar: counts, search, multi-selection and muting.

import { byId, h } from './dom.js';
import { state } from './state.js';
import { registerRenderer, scheduleRender } from './render.js';
import { renderAlerts } from './table.js';
import { fetchSymbolNews } from './panes.js';
import { showContextMenu } from './contextmenu.js';

export function updateSymbolCounts() {
  const counts = new Map();
  for (const a of state.alerts) counts.set(a.symbol, (counts.get(a.symbol) || 0) + 1);
  state.symbolCounts = counts;
}

// Plain character-code order, as the list and the Shift ranges use it.
function sortedSymbols() {
  return [...state.symbolCounts.keys()].map(String).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// Items by symbol, kept between renders: a render updates the counts and marks that
// changed and adds or removes items, instead of rebuilding the list.
const items = new Map();

function symbolItem(symbol) {
  let item = items.get(symbol);
  if (!item) {
    item = h('div', 'symbol-item', h('span', 'symbol-name', symbol), h('span', 'symbol-count', ''));
    item.dataset.symbol = symbol;
    items.set(symbol, item);
  }
  return item;
}

export function renderSymbolList() {
  const list = byId('symbol-list');
  const query = state.symbolSearchQuery.toLowerCase();
  const wanted = [];
  for (const symbol of sortedSymbols()) {
    if (query && !symbol.toLowerCase().includes(query)) continue;
    let cls = 'symbol-item';
    if (state.selectedSymbols.has(symbol)) cls += ' selected';
    if (state.mutedSymbols.has(symbol)) cls += ' muted';
    const item = symbolItem(symbol);
    if (item.className !== cls) item.className = cls;
    const count = item.lastChild;
    const text = String(state.symbolCounts.get(symbol) || 0);
    if (count.textContent !== text) count.textContent = text;
    wanted.push(item);
  }
  const keep = new Set(wanted);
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

export function handleSymbolClick(symbol, { shift = false, ctrl = false } = {}) {
  const selected = state.selectedSymbols;
  if (shift && state.lastClickedSymbol !== null) {
    const all = sortedSymbols();
    let from = all.indexOf(state.lastClickedSymbol);
    if (from < 0) from = 0;
    const to = all.indexOf(symbol);
    const range = to < 0 ? [symbol] : all.slice(Math.min(from, to), Math.max(from, to) + 1);
    if (!ctrl) selected.clear();
    for (const s of range) selected.add(s);
  } else if (ctrl) {
    if (selected.has(symbol)) selected.delete(symbol);
    else selected.add(symbol);
    state.lastClickedSymbol = symbol;
  } else {
    const onlyThis = selected.size === 1 && selected.has(symbol);
    selected.clear();
    if (!onlyThis) selected.add(symbol);
    state.lastClickedSymbol = symbol;
  }
  selectionChanged();
}

export function clearSymbolSelection() {
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  state.fetchedSymbolNews = [];
  scheduleRender('symbols', 'alerts', 'news', 'patterns');
}

// Clear of the table: counts, selection, anchor and search text go.
export function clearSymbolState() {
  state.symbolCounts = new Map();
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
  state.symbolSearchQuery = '';
  byId('symbol-search-input').value = '';
}

function updateUnmuteButton() {
  const btn = byId('unmute-all-btn');
  const n = state.mutedSymbols.size;
  btn.hidden = n === 0;
  btn.textContent = `Unmute (${n})`;
}

function mutedChanged() {
  updateUnmuteButton();
  renderSymbolList();
  renderAlerts();
}

export function muteSymbol(symbol) {
  state.mutedSymbols.add(symbol);
  mutedChanged();
}

export function unmuteSymbol(symbol) {
  state.mutedSymbols.delete(symbol);
  mutedChanged();
}

export function unmuteAllSymbols() {
  state.mutedSymbols.clear();
  mutedChanged();
}

export function setupSidebar() {
  const list = byId('symbol-list');
  list.addEventListener('click', (e) => {
    const item = e.target.closest('.symbol-item');
    if (!item) return;
    handleSymbolClick(item.dataset.symbol, { shift: e.shiftKey, ctrl: e.ctrlKey || e.metaKey });
  });
  list.addEventListener('contextmenu', (e) => {
    const item = e.target.closest('.symbol-item');
    if (!item) return;
    e.preventDefault();
    showContextMenu(e.clientX, e.clientY, item.dataset.symbol);
  });
  byId('symbol-search-input').addEventListener('input', (e) => {
    state.symbolSearchQuery = e.target.value;
    renderSymbolList();
  });
  byId('clear-symbols-btn').addEventListener('click', clearSymbolSelection);
  byId('unmute-all-btn').addEventListener('click', unmuteAllSymbols);
  updateUnmuteButton();
}

registerRenderer('symbols', () => {
  updateSymbolCounts();
  renderSymbolList();
});
