// Symbol dossier. The panel is in the document; its loading, profile, history lists and
// chart are not built yet. These entry points are what the table, the context menu and the
// keyboard call.

import { byId } from './dom.js';

let dossierSymbol = null;

export function openSymbolDossier(symbol, _alertTimestamp = null, _alertPrice = null) {
  if (!symbol || !String(symbol).trim()) return;
  dossierSymbol = String(symbol).trim().toUpperCase();
  console.log('Symbol dossier requested:', dossierSymbol);
}

export function closeSymbolDossier() {
  dossierSymbol = null;
  byId('dossier-panel').classList.remove('open');
}

export function isDossierOpen() {
  return byId('dossier-panel').classList.contains('open');
}
