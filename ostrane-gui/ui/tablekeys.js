// Keys of the alert table while it has the focus: a row cursor walks the shown rows, and
// the row under it opens, mutes or is copied. They give way to any open panel, dialog or
// menu, and to keys with Ctrl, Alt or Meta, which belong to the window.

import { byId } from './dom.js';
import { cursorTarget, cursorToEnd, moveCursor } from './tablecursor.js';
import { isDossierOpen, openSymbolDossier } from './dossier.js';
import { isSettingsOpen } from './settings.js';
import { isNewsModalOpen } from './newsmodal.js';
import { isContextMenuOpen } from './contextmenu.js';
import { isShortcutSheetOpen } from './shortcutsheet.js';
import { muteSymbol } from './symbols.js';
import { copyText } from './clipboard.js';

function tableHasFocus() {
  const container = byId('table-container');
  return !!container && document.activeElement === container;
}

function somethingOpen() {
  return isDossierOpen() || isSettingsOpen() || isNewsModalOpen() || isContextMenuOpen() || isShortcutSheetOpen();
}

// Each action says whether it had a row to act on; a key that found none is left to the
// window's shortcuts (Enter then still opens a selected article).
function openCursorRow() {
  const target = cursorTarget();
  if (!target) return false;
  const { alert } = target;
  openSymbolDossier(alert.symbol, alert.timestamp || null, Number.isFinite(alert.price) ? alert.price : null);
  return true;
}

function muteCursorSymbol() {
  const target = cursorTarget();
  if (!target) return false;
  muteSymbol(target.alert.symbol);
  return true;
}

function copyCursorSymbol() {
  const target = cursorTarget();
  if (!target) return false;
  copyText(target.alert.symbol).catch((e) => console.error('Failed to copy symbol:', e));
  return true;
}

// Key to action; letters in either case.
const ACTIONS = {
  ArrowDown: () => moveCursor(1),
  ArrowUp: () => moveCursor(-1),
  j: () => moveCursor(1),
  k: () => moveCursor(-1),
  Home: () => cursorToEnd(true),
  End: () => cursorToEnd(false),
  Enter: openCursorRow,
  m: muteCursorSymbol,
  c: copyCursorSymbol,
};

// Returns true when the key was the table's (and so no other shortcut's).
export function handleTableKeydown(e) {
  if (e.ctrlKey || e.altKey || e.metaKey) return false;
  if (!tableHasFocus() || somethingOpen()) return false;
  const key = typeof e.key === 'string' && e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const action = Object.prototype.hasOwnProperty.call(ACTIONS, key) ? ACTIONS[key] : null;
  if (!action || !action()) return false;
  e.preventDefault();
  return true;
}
