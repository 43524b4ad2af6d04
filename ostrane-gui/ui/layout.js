// Resize handles between the table and the bottom panes, and between the two panes.

import { queueSettingsSave } from './persist.js';
import { byId } from './dom.js';
import { state } from './state.js';

export const MIN_PANES_HEIGHT = 100;
export const MAX_PANES_HEIGHT = 600;
export const MIN_PANE_WIDTH = 100;
const HANDLE_WIDTH = 4;

let drag = null;

function setNewsWidth(px) {
  const news = byId('news-pane');
  news.style.flex = '0 0 auto';
  news.style.width = px + 'px';
}

function onMove(e) {
  if (!drag) return;
  if (drag.kind === 'height') {
    const h = Math.min(MAX_PANES_HEIGHT, Math.max(MIN_PANES_HEIGHT, drag.startHeight + (drag.startY - e.clientY)));
    byId('bottom-panes').style.height = h + 'px';
  } else {
    const newsWidth = Math.max(MIN_PANE_WIDTH, drag.startWidth - (e.clientX - drag.startX));
    const patternWidth = byId('bottom-panes').clientWidth - newsWidth - HANDLE_WIDTH;
    if (patternWidth >= MIN_PANE_WIDTH) setNewsWidth(newsWidth);
  }
}

async function saveSizes() {
  if (!state.currentSettings) return;
  const panes = byId('bottom-panes');
  const height = Math.round(panes.getBoundingClientRect().height);
  const width = panes.clientWidth;
  const newsWidth = byId('news-pane').getBoundingClientRect().width;
  const ratio = (width - newsWidth - HANDLE_WIDTH) / (width - HANDLE_WIDTH);
  try {
    await queueSettingsSave((current) => (current ? { ...current, bottom_panes_height: height, pattern_pane_ratio: ratio } : null));
  } catch (e) {
    console.error('Failed to save resize settings:', e);
  }
}

function onUp() {
  if (!drag) return;
  drag.handle.classList.remove('dragging');
  document.body.style.cursor = '';
  document.body.style.userSelect = '';
  document.body.style.webkitUserSelect = '';
  drag = null;
  saveSizes();
}

function startDrag(e, kind, handle) {
  if (e.button !== 0) return;
  e.preventDefault();
  drag = kind === 'height'
    ? { kind, handle, startY: e.clientY, startHeight: byId('bottom-panes').getBoundingClientRect().height }
    : { kind, handle, startX: e.clientX, startWidth: byId('news-pane').getBoundingClientRect().width };
  handle.classList.add('dragging');
  document.body.style.cursor = kind === 'height' ? 'ns-resize' : 'ew-resize';
  document.body.style.userSelect = 'none';
  document.body.style.webkitUserSelect = 'none';
}

export function setupResizeHandles() {
  const hHandle = byId('resize-handle-h');
  const vHandle = byId('resize-handle-v');
  hHandle.addEventListener('mousedown', (e) => startDrag(e, 'height', hHandle));
  vHandle.addEventListener('mousedown', (e) => startDrag(e, 'width', vHandle));
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', onUp);
}

// Saved sizes; 0 counts as not set.
export function applySavedPaneSizes(settings) {
  if (!settings) return;
  const height = settings.bottom_panes_height;
  if (typeof height === 'number' && height > 0) {
    byId('bottom-panes').style.height = Math.min(MAX_PANES_HEIGHT, Math.max(MIN_PANES_HEIGHT, height)) + 'px';
  }
  const ratio = settings.pattern_pane_ratio;
  if (typeof ratio === 'number' && Number.isFinite(ratio) && ratio !== 0) {
    const width = byId('bottom-panes').clientWidth;
    const patternWidth = (width - HANDLE_WIDTH) * ratio;
    setNewsWidth(Math.max(0, width - patternWidth - HANDLE_WIDTH));
  }
}
