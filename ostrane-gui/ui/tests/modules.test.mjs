// The page's module structure, read from the import statements of ui/*.js: no module may
// reach itself through its imports, and the state and rules modules import no views.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// State, rules and plumbing: what every view may import. They import only each other.
const STATE_MODULES = new Set([
  'bridge.js', 'dom.js', 'format.js', 'state.js', 'render.js', 'diagnostics.js', 'persist.js',
  'filters.js', 'symbols.js', 'panedata.js', 'model.js', 'chartdata.js', 'feedhealth.js', 'csv.js', 'notifyrules.js',
]);

// Static imports and re-exports: `import ... from './x.js'`, `import './x.js'`,
// `export ... from './x.js'` (comments stripped first, so commented-out imports do not count).
export function importsOf(source) {
  const code = source.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:\\])\/\/.*$/gm, '$1');
  const out = new Set();
  const re = /(?:^|[;\s])(?:import|export)\s+(?:[\w*{}\s,$]+\s+from\s+)?['"]\.\/([\w.-]+\.js)['"]/g;
  for (const m of code.matchAll(re)) out.add(m[1]);
  return [...out];
}

export function moduleGraph(dir) {
  const graph = new Map();
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.js')).sort()) {
    graph.set(f, importsOf(fs.readFileSync(path.join(dir, f), 'utf8')));
  }
  return graph;
}

// Every cycle found by a depth-first walk, each as the path that closes it.
export function findCycles(graph) {
  const cycles = [];
  const state = new Map(); // module -> 'active' | 'done'
  const stack = [];
  const visit = (m) => {
    state.set(m, 'active');
    stack.push(m);
    for (const dep of graph.get(m) || []) {
      if (state.get(dep) === 'active') cycles.push([...stack.slice(stack.indexOf(dep)), dep]);
      else if (!state.has(dep)) visit(dep);
    }
    stack.pop();
    state.set(m, 'done');
  };
  for (const m of graph.keys()) if (!state.has(m)) visit(m);
  return cycles;
}

test('the import reader sees every form of static import', () => {
  const src = `import { a } from './one.js';
import * as b from "./two.js";
import './three.js';
export { c } from './four.js';
import {
  d,
  e,
} from './five.js';
// import { x } from './commented.js';
const lazy = () => import('./dynamic.js');
import { f } from 'node:fs';`;
  assert.deepEqual(importsOf(src).sort(), ['five.js', 'four.js', 'one.js', 'three.js', 'two.js']);
});

test('the cycle finder finds a cycle and passes a chain', () => {
  assert.deepEqual(findCycles(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', ['a.js']]])),
    [['a.js', 'b.js', 'c.js', 'a.js']]);
  assert.deepEqual(findCycles(new Map([['a.js', ['b.js']], ['b.js', ['c.js']], ['c.js', []]])), []);
});

test('the page modules import each other without cycles', () => {
  const graph = moduleGraph(uiDir);
  assert.ok(graph.size > 10 && graph.get('main.js').length > 5, 'the page modules were read');
  const cycles = findCycles(graph);
  assert.deepEqual(cycles.map((c) => c.join(' -> ')), []);
});

test('state and rules modules import no views', () => {
  const graph = moduleGraph(uiDir);
  const wrong = [];
  for (const [m, deps] of graph) {
    if (!STATE_MODULES.has(m)) continue;
    for (const d of deps) if (!STATE_MODULES.has(d)) wrong.push(`${m} imports ${d}`);
  }
  assert.deepEqual(wrong, []);
});

// The model is the list's owner and knows nobody who shows it: no view, and no pane's data.
test('the model imports only rules and state', () => {
  const deps = moduleGraph(uiDir).get('model.js');
  assert.deepEqual(deps.filter((d) => !['format.js', 'state.js', 'filters.js'].includes(d)), []);
});

// npm test and ctest must run the same page tests: a file left out of either goes unrun.
test('npm test and ctest both run every page test file', () => {
  const files = fs.readdirSync(path.join(uiDir, 'tests')).filter((f) => f.endsWith('.test.mjs')).sort();
  const runs = (command) => files.filter((f) => command.includes(`tests/${f}`) || command.includes('tests/*.test.mjs'));
  const npm = JSON.parse(fs.readFileSync(path.join(uiDir, 'package.json'), 'utf8')).scripts.test;
  assert.deepEqual(runs(npm), files, 'npm test');
  const cmake = fs.readFileSync(path.join(uiDir, '..', 'tests', 'page.cmake'), 'utf8');
  assert.deepEqual(runs(cmake), files, 'ctest');
});
