// Export of the table's alerts (filtered and sorted as shown) as CSV, saved where the user
// chooses in the desktop's save dialog.

import { invoke } from './bridge.js';
import { byId } from './dom.js';
import { visibleAlerts } from './model.js';
import { alertsCsv } from './csv.js';

const pad = (n) => String(n).padStart(2, '0');

export function exportFileName(now = new Date()) {
  return `alerts-${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}-` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}.csv`;
}

// The alerts the table shows, in its order, every member of a group included.
export function exportedAlerts(now = Date.now()) {
  return visibleAlerts(now);
}

let running = false;

export async function exportAlerts() {
  if (running) return; // one dialog at a time
  running = true;
  try {
    const list = exportedAlerts();
    const path = await invoke('save_export', { fileName: exportFileName(), text: alertsCsv(list) });
    if (path) console.log(`Exported ${list.length} alerts to ${path}`);
  } catch (e) {
    console.error('Failed to export alerts:', e);
    window.alert('Failed to export alerts: ' + e);
  } finally {
    running = false;
  }
}

export function setupExport() {
  byId('export-btn').addEventListener('click', exportAlerts);
}
