// The start-up tip about what the volume column means.

import { byId } from './dom.js';

const AUTO_DISMISS_MS = 8000;
const FADE_MS = 300;
let timer = null;

export function showStartupTip() {
  const tip = byId('startup-tip');
  tip.classList.remove('hiding');
  tip.hidden = false;
  timer = setTimeout(dismissStartupTip, AUTO_DISMISS_MS);
}

export function dismissStartupTip() {
  const tip = byId('startup-tip');
  if (tip.hidden || tip.classList.contains('hiding')) return;
  if (timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
  tip.classList.add('hiding');
  setTimeout(() => {
    tip.hidden = true;
    tip.classList.remove('hiding');
  }, FADE_MS);
}

export function setupStartupTip() {
  // A click anywhere on the tip, the close button included, dismisses it.
  byId('startup-tip').addEventListener('click', dismissStartupTip);
}
