// Keyboard shortcuts of the whole window. Keys typed into a field stay with the field.

import { invoke } from './bridge.js';
import { togglePause } from './table.js';
import { setGrouping } from './filterbar.js';
import { state } from './state.js';
import { toggleSettings } from './settings.js';
import { closeSymbolDossier, isDossierOpen } from './dossier.js';
import { getSelectedNewsArticle } from './panes.js';
import { closeNewsModal, isNewsModalOpen, openNewsModal } from './newsmodal.js';
import { hideContextMenu, isContextMenuOpen } from './contextmenu.js';
import { exportAlerts } from './export.js';

function isTextTarget(target) {
  if (!target || !target.tagName) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable === true;
}

export function handleGlobalKeydown(e) {
  if (isTextTarget(e.target)) return;
  const key = e.key;
  const lower = typeof key === 'string' ? key.toLowerCase() : '';

  if (e.ctrlKey && e.shiftKey && (lower === 'd' || lower === 'i')) {
    e.preventDefault();
    invoke('open_devtools', {}).catch((err) => console.error('Failed to open devtools:', err));
    return;
  }
  if (key === ' ' || key === 'Spacebar') {
    e.preventDefault();
    togglePause();
    return;
  }
  if (lower === 'g') {
    e.preventDefault();
    setGrouping(!state.groupingEnabled);
    return;
  }
  if (key === 'Escape') {
    // An open context menu takes the Escape first, as menus do everywhere.
    // The article dialog can sit over the dossier (opened from its news), so it goes first.
    if (isContextMenuOpen()) hideContextMenu();
    else if (isNewsModalOpen()) closeNewsModal();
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
  document.addEventListener('keydown', handleGlobalKeydown);
}
