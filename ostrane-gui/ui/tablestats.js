// The stats bar: the count of each alert type in the list, and the total.

import { byId } from './dom.js';
import { registerRenderer, scheduleLiveRender } from './render.js';
import { counts, onChange } from './model.js';

const STAT_IDS = {
  hod_break: 'stat-hod-count', lod_break: 'stat-lod-count', volume_acceleration: 'stat-vol-count',
  open_momentum: 'stat-om-count', top_reversal: 'stat-top-count', bottom_reversal: 'stat-bot-count',
  squeeze: 'stat-sq-count', micro_squeeze: 'stat-msq-count', fade_entry: 'stat-fade-count',
  hod_reversal: 'stat-hod-rev-count', lod_bounce: 'stat-lod-bnc-count',
};
let statEls = null;

export function updateStats() {
  if (!statEls) {
    statEls = {};
    for (const [type, id] of Object.entries(STAT_IDS)) statEls[type] = byId(id);
    statEls.total = byId('stat-total-count');
  }
  const c = counts();
  // Only figures that changed are written: an unchanged text still costs a layout.
  for (const [type, el] of Object.entries(statEls)) {
    const text = String(type === 'total' ? c.total : c.types[type]);
    if (el.textContent !== text) el.textContent = text;
  }
}

// The counts show at the table's next update.
onChange((c) => {
  if (c.total) scheduleLiveRender('counts', 'stats');
});

registerRenderer('stats', updateStats);
