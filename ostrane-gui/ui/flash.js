// The flash of a new row or item: a highlight that fades over about a second in a few
// discrete steps. Each step is one class change on the flashing elements, so the engine
// repaints their area a few times, never every frame as an animation would (it paints in
// software on most machines). One clock steps every flash at once and runs only while
// something flashes. With reduced motion the highlight is set once and cleared once.
//
// When the table updates anyway (a fast feed updates it several times a second), the
// flashes step in that frame and the clock waits: a step then costs no repaint of its own.

import { addFlushListener } from './render.js';

const STEP_MS = 250;
// The class each step adds beside `new-row`, by quarter second; past the end the flash is over.
const STEPS = [null, null, 'flash-fade-1', 'flash-fade-2'];
const FADE_CLASSES = ['flash-fade-1', 'flash-fade-2'];

const reducedMotion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;

// Flashing groups of elements, each with its start and the step it shows.
let live = [];
let timer = null;
// When the flashes last stepped, by the clock or in a frame that updated anyway.
let lastStep = -Infinity;

function stepOf(entry, now) {
  const i = Math.floor((now - entry.start) / STEP_MS);
  if (i >= STEPS.length) return -1;
  return reducedMotion && reducedMotion.matches ? 0 : i;
}

function show(entry, step) {
  if (step === entry.step) return;
  entry.step = step;
  const fade = step < 0 ? null : STEPS[step];
  for (const el of entry.els) {
    for (const c of FADE_CLASSES) if (c !== fade) el.classList.remove(c);
    if (step < 0) el.classList.remove('new-row');
    else if (fade) el.classList.add(fade);
  }
}

// Steps every flash to where its clock stands.
function stepAll(now) {
  lastStep = now;
  live = live.filter((entry) => {
    const step = stepOf(entry, now);
    show(entry, step);
    return step >= 0;
  });
}

function tick() {
  timer = null;
  const now = performance.now();
  const since = now - lastStep;
  if (since < STEP_MS) {
    timer = setTimeout(tick, STEP_MS - since);
    return;
  }
  stepAll(now);
  if (live.length) timer = setTimeout(tick, STEP_MS);
}

addFlushListener(() => {
  if (live.length) stepAll(performance.now());
});

// Flashes the elements (they carry `new-row` already, or get it now).
export function flash(els) {
  const list = Array.from(els);
  if (list.length === 0) return;
  for (const el of list) el.classList.add('new-row');
  live.push({ els: list, start: performance.now(), step: 0 });
  if (timer === null) timer = setTimeout(tick, STEP_MS);
}

// Ends the flash of these elements at once (their rows are shown as not new any more).
export function endFlash(els) {
  const gone = new Set(els);
  for (const entry of live) {
    if (!entry.els.some((el) => gone.has(el))) continue;
    show(entry, -1);
  }
  live = live.filter((entry) => entry.step >= 0);
  if (live.length === 0 && timer !== null) {
    clearTimeout(timer);
    timer = null;
  }
}
