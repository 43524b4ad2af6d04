// Keyboard shortcuts of the whole window. Keys typed into a field stay with the field; the
// table's own keys (tablekeys.js) come first while it has the focus.

import { invoke } from './bridge.js';
import { togglePause } from './tablecontrols.js';
import { setGrouping } from './filterbar.js';
import { state } from './state.js';
import { closeSettings, isSettingsOpen, toggleSettings } from './settings.js';
import { closeSymbolDossier, isDossierOpen } from './dossier.js';
import { getSelectedNewsArticle } from './panes.js';
import { closeNewsModal, isNewsModalOpen, openNewsModal } from './newsmodal.js';
import { hideContextMenu, isContextMenuOpen } from './contextmenu.js';
import { exportAlerts } from './export.js';
import { handleTableKeydown } from './tablekeys.js';
import { closeShortcutSheet, isShortcutSheetOpen, setupShortcutSheet, toggleShortcutSheet } from './shortcutsheet.js';
import { byId } from './dom.js';

function isTextTarget(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
}

// The shortcut sheet, the settings and the article reader are modal: while one is open,
// only its own keys act (Escape closes it, "?" the sheet), and no key reaches what is
// behind it.
function handleModalKeydown(e) {
  if (e.key === 'Escape') {
    if (isShortcutSheetOpen()) closeShortcutSheet();
    else if (isNewsModalOpen()) closeNewsModal();
    else closeSettings();
    return;
  }
  if (e.key === '?' && isShortcutSheetOpen() && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    closeShortcutSheet();
  }
}

export function handleGlobalKeydown(e) {
  if (isTextTarget(e.target)) return;
  if (isShortcutSheetOpen() || isSettingsOpen() || isNewsModalOpen()) {
    handleModalKeydown(e);
    return;
  }
  if (handleTableKeydown(e)) return;
  const key = e.key;
  const lower = typeof key === 'string' ? key.toLowerCase() : '';

  if (e.ctrlKey && e.shiftKey && (lower === 'd' || lower === 'i')) {
    e.preventDefault();
    invoke('open_devtools', {}).catch((err) => console.error('Failed to open devtools:', err));
    return;
  }
  // Space and G alone (G with Shift too); with Ctrl, Alt or Meta they belong to others.
  const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
  if (plain && (key === ' ' || key === 'Spacebar')) {
    e.preventDefault();
    togglePause();
    return;
  }
  if (plain && lower === 'g') {
    e.preventDefault();
    setGrouping(!state.groupingEnabled);
    return;
  }
  if (key === '?' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    toggleShortcutSheet();
    return;
  }
  if (key === '/' && !e.ctrlKey && !e.altKey && !e.metaKey) {
    // The header's symbol lookup (it opens a symbol's dossier); the slash is not typed into it.
    e.preventDefault();
    const input = byId('dossier-search-input');
    input.focus();
    input.select();
    return;
  }
  if (key === 'Escape') {
    // An open context menu takes the Escape first, as menus do everywhere.
    if (isContextMenuOpen()) hideContextMenu();
    else if (isDossierOpen()) closeSymbolDossier();
    else toggleSettings();
    return;
  }
  if (key === 'Enter') {
    const article = getSelectedNewsArticle();
    if (article) {
      openNewsModal(article);
      return;
    }
  }
  if (e.ctrlKey && !e.shiftKey && lower === 'e') {
    e.preventDefault();
    exportAlerts();
    return;
  }
  if (e.ctrlKey && lower === 'w') {
    e.preventDefault();
    invoke('close_window', {}).catch((err) => console.error('Failed to close window:', err));
  }
}

export function setupShortcuts() {
  setupShortcutSheet();
  document.addEventListener('keydown', handleGlobalKeydown);
}
