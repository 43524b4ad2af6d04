// Symbol state and its rules: counts per symbol, the multi-selection with its Shift and
// Ctrl ranges, and muting. No views here: whoever changes what is shown asks the render
// scheduler for it.

import { state } from './state.js';
import { renderNow } from './render.js';
import { counts } from './model.js';

export function updateSymbolCounts() {
  state.symbolCounts = counts().symbols;
}

// Plain character-code order, as the list and the Shift ranges use it.
export function sortedSymbols() {
  return [...state.symbolCounts.keys()].map(String).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

// A click on a symbol of the list changes the selection (ranges run over the whole sorted
// list, whatever the search text).
export function applySymbolClick(symbol, { shift = false, ctrl = false } = {}) {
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
}

export function clearSelection() {
  state.selectedSymbols.clear();
  state.lastClickedSymbol = null;
}

// Clear of the table: counts, selection, anchor and search text go.
export function clearSymbolState() {
  state.symbolCounts = new Map();
  clearSelection();
  state.symbolSearchQuery = '';
}

// Muting shows at once in the sidebar and the table.
function mutedChanged() {
  renderNow('symbols', 'alerts');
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
