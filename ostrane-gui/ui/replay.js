// A recording played into the window: the "REPLAY" badge with a progress bar in place of
// the alert connection badge, fed by get_replay_status and the core's `replay-progress`.
// In a replay the connection events never come; the pane badges say Replay too.

import { invoke } from './bridge.js';
import { byId, h } from './dom.js';
import { state } from './state.js';

// 75 s -> "1:15", 3725 s -> "1:02:05".
export function clockText(ms) {
  const total = Math.max(0, Math.floor((Number(ms) || 0) / 1000));
  const s = total % 60;
  const m = Math.floor(total / 60) % 60;
  const hours = Math.floor(total / 3600);
  const pad = (n) => String(n).padStart(2, '0');
  return hours > 0 ? `${hours}:${pad(m)}:${pad(s)}` : `${m}:${pad(s)}`;
}

// Position against total in percent, 0 to 100; a recording without length is whole.
export function replayPercent(p) {
  const total = Number(p.total_ms) || 0;
  if (p.done || total <= 0) return 100;
  return Math.min(100, Math.max(0, (100 * (Number(p.position_ms) || 0)) / total));
}

export function replayLabel(p) {
  if (p.error) return 'REPLAY FAILED';
  return p.done ? 'REPLAY DONE' : 'REPLAY';
}

function render() {
  const p = state.replay;
  const badge = byId('connection-status');
  if (!p || !badge) return;
  const percent = replayPercent(p);
  let cls = 'status replay';
  if (p.done) cls += ' replay-done';
  if (p.error) cls += ' replay-failed';
  badge.className = cls;
  badge.title = p.error ? `${p.file}: ${p.error}` : `Replaying ${p.file}`;
  const fill = h('span', 'replay-bar-fill');
  fill.style.width = `${percent.toFixed(1)}%`;
  const bar = h('span', 'replay-bar');
  bar.id = 'replay-progress';
  bar.setAttribute('role', 'progressbar');
  bar.setAttribute('aria-valuemin', '0');
  bar.setAttribute('aria-valuemax', '100');
  bar.setAttribute('aria-valuenow', String(Math.round(percent)));
  bar.append(fill);
  const speed = Number(p.speed) || 1;
  const time = h('span', 'replay-time',
    `${clockText(p.done ? p.total_ms : p.position_ms)} / ${clockText(p.total_ms)} \u00b7 ${speed}\u00d7`);
  badge.replaceChildren(h('span', 'replay-label', replayLabel(p)), bar, time);
  const reconnect = byId('reconnect-btn');
  if (reconnect) reconnect.hidden = true;
  for (const id of ['pattern-connection-status', 'news-connection-status']) {
    const small = byId(id);
    if (small) {
      small.className = 'status replay small';
      small.textContent = 'Replay';
    }
  }
}

export function onReplayProgress(payload) {
  if (!payload || typeof payload !== 'object') return;
  state.replay = payload;
  render();
}

// True when the window plays a recording.
export async function loadReplayStatus() {
  try {
    const status = await invoke('get_replay_status', {});
    if (status) onReplayProgress(status);
    return !!status;
  } catch (e) {
    console.error('Failed to get replay status:', e);
    return false;
  }
}
