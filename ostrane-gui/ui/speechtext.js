// What a spoken tier-A alert says: the symbol letter by letter, the alert type, the price
// and the move, then how many alerts were folded into it, for example
// "A B C D, HOD break, 3.10, up 8.8 percent, and 4 more". No DOM here.

import { isFiniteNumber } from './format.js';

const SPOKEN_TYPES = {
  hod_break: 'HOD break',
  lod_break: 'LOD break',
  volume_acceleration: 'volume acceleration',
  top_reversal: 'top reversal',
  bottom_reversal: 'bottom reversal',
  squeeze: 'squeeze',
  micro_squeeze: 'micro squeeze',
  open_momentum: 'open momentum',
  fade_entry: 'fade entry',
  hod_reversal: 'HOD reversal',
  lod_bounce: 'LOD bounce',
};

function spokenType(type) {
  if (Object.prototype.hasOwnProperty.call(SPOKEN_TYPES, type)) return SPOKEN_TYPES[type];
  return typeof type === 'string' ? type.replace(/_/g, ' ').trim() : '';
}

// Letters and digits one by one, so "ABCD" is not read as a word; anything else is a pause.
function spelled(symbol) {
  return [...String(symbol ?? '')].filter((c) => /[\p{L}\p{N}]/u.test(c)).join(' ');
}

function spokenMove(percent) {
  if (!isFiniteNumber(percent)) return '';
  const size = Math.abs(percent).toFixed(1);
  if (size === '0.0') return 'unchanged';
  return `${percent > 0 ? 'up' : 'down'} ${size} percent`;
}

export function spokenText(alert, folded = 0) {
  const parts = [
    spelled(alert.symbol),
    spokenType(alert.alert_type),
    isFiniteNumber(alert.price) ? alert.price.toFixed(2) : '',
    spokenMove(alert.move_percent),
  ];
  if (folded > 0) parts.push(`and ${folded} more`);
  return parts.filter((p) => p !== '').join(', ');
}
