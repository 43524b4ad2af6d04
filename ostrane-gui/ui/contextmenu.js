// Right-click menu of a symbol (table rows, sidebar items, pattern items). The menu attaches
// its own listeners to those lists, so the lists need not know about it.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { state } from './state.js';
import { muteSymbol, unmuteSymbol } from './symbols.js';
import { openSymbolDossier } from './dossier.js';
import { QUIET_CHOICES, quietSymbol } from './quiet.js';
import { copyText } from './clipboard.js';
import { isWatched, toggleWatch } from './watch.js';

const FEEDBACK_MS = 1000;
const menuTarget = { symbol: null, timestamp: null, price: null };

export function showContextMenu(x, y, symbol, timestamp = null, price = null) {
  menuTarget.symbol = symbol;
  menuTarget.timestamp = timestamp;
  menuTarget.price = price;
  const menu = byId('context-menu');
  byId('ctx-watch').textContent = isWatched(symbol) ? 'Unwatch Symbol' : 'Watch Symbol';
  byId('ctx-mute').textContent = state.mutedSymbols.has(symbol) ? 'Unmute Symbol' : 'Mute Symbol';
  const watched = state.patternAlerts.some((p) => p && p.symbol === symbol);
  byId('ctx-remove-pattern').hidden = !watched;
  byId('ctx-add-pattern').hidden = watched;
  menu.style.left = x + 'px';
  menu.style.top = y + 'px';
  menu.hidden = false;
}

export function hideContextMenu() {
  byId('context-menu').hidden = true;
  menuTarget.symbol = null;
  menuTarget.timestamp = null;
  menuTarget.price = null;
}

export function isContextMenuOpen() {
  return !byId('context-menu').hidden;
}

async function watchlistAction(entry, command, okText, idleText, failLog) {
  const symbol = menuTarget.symbol;
  try {
    const result = await invoke(command, { symbol });
    console.log(`${command}:`, result);
    entry.textContent = okText;
  } catch (e) {
    console.error(failLog, e);
    entry.textContent = 'Failed!';
  }
  // The menu stays up while the answer shows, so the user sees it.
  setTimeout(() => {
    entry.textContent = idleText;
    if (menuTarget.symbol === symbol) hideContextMenu();
  }, FEEDBACK_MS);
}

export function setupContextMenu() {
  const on = (id, fn) => byId(id).addEventListener('click', (e) => {
    e.stopPropagation();
    if (!menuTarget.symbol) return;
    fn(e.currentTarget);
  });

  on('ctx-symbol-details', () => {
    const { symbol, timestamp, price } = menuTarget;
    hideContextMenu();
    openSymbolDossier(symbol, timestamp, price);
  });
  on('ctx-watch', () => {
    const symbol = menuTarget.symbol;
    hideContextMenu();
    toggleWatch(symbol);
  });
  on('ctx-mute', () => {
    const symbol = menuTarget.symbol;
    hideContextMenu();
    if (state.mutedSymbols.has(symbol)) unmuteSymbol(symbol);
    else muteSymbol(symbol);
  });
  for (const [minutes] of QUIET_CHOICES) {
    on(`ctx-quiet-${minutes}`, () => {
      const symbol = menuTarget.symbol;
      hideContextMenu();
      quietSymbol(symbol, minutes);
    });
  }
  on('ctx-tradingview', async () => {
    const symbol = menuTarget.symbol;
    try {
      await invoke('open_tradingview', { symbol });
    } catch (e) {
      console.error('Failed to open TradingView:', e);
    }
    hideContextMenu();
  });
  on('ctx-copy', async () => {
    const symbol = menuTarget.symbol;
    try {
      await copyText(symbol);
    } catch (e) {
      console.error('Failed to copy symbol:', e);
    }
    hideContextMenu();
  });
  on('ctx-add-pattern', (entry) => watchlistAction(entry, 'add_to_pattern_watchlist', 'Added!',
    'Add to Pattern Watchlist', 'Failed to add symbol to pattern watchlist:'));
  on('ctx-remove-pattern', (entry) => watchlistAction(entry, 'remove_from_pattern_watchlist', 'Removed!',
    'Remove from Pattern Watchlist', 'Failed to remove symbol from pattern watchlist:'));

  // Any click outside the menu hides it.
  document.addEventListener('click', (e) => {
    if (!byId('context-menu').contains(e.target)) hideContextMenu();
  });

  byId('alert-tbody').addEventListener('contextmenu', (e) => {
    const row = e.target.closest('tr[data-symbol]');
    if (!row || !row.dataset.symbol) return;
    e.preventDefault();
    const price = parseFloat(row.dataset.alertPrice);
    showContextMenu(e.clientX, e.clientY, row.dataset.symbol, row.dataset.alertTimestamp || null,
      Number.isFinite(price) ? price : null);
  });
  for (const [listId, itemSelector] of [['symbol-list', '.symbol-item'], ['pattern-list', '[data-symbol]']]) {
    byId(listId).addEventListener('contextmenu', (e) => {
      const item = e.target.closest(itemSelector);
      if (!item || !item.dataset.symbol) return;
      e.preventDefault();
      showContextMenu(e.clientX, e.clientY, item.dataset.symbol);
    });
  }
}
