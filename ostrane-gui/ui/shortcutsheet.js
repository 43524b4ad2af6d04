// The sheet of every keyboard shortcut, opened and closed with "?" (and closed with Escape,
// its close button or a click beside it). The focus goes back where it was.

import { byId } from './dom.js';

let returnFocus = null;

function sheet() {
  return byId('shortcut-sheet');
}

export function isShortcutSheetOpen() {
  const el = sheet();
  return !!el && !el.classList.contains('hidden');
}

export function openShortcutSheet() {
  if (isShortcutSheetOpen()) return;
  returnFocus = document.activeElement;
  sheet().classList.remove('hidden');
  byId('shortcut-sheet-close').focus({ preventScroll: true });
}

export function closeShortcutSheet() {
  if (!isShortcutSheetOpen()) return;
  sheet().classList.add('hidden');
  const back = returnFocus;
  returnFocus = null;
  if (back && back !== document.body && document.contains(back) && typeof back.focus === 'function') {
    back.focus({ preventScroll: true });
  }
}

export function toggleShortcutSheet() {
  if (isShortcutSheetOpen()) closeShortcutSheet();
  else openShortcutSheet();
}

export function setupShortcutSheet() {
  byId('shortcut-sheet-close').addEventListener('click', closeShortcutSheet);
  sheet().addEventListener('click', (e) => {
    if (e.target === sheet()) closeShortcutSheet();
  });
}
