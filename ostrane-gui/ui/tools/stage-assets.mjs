#!/usr/bin/env node
// Copies the page's third-party assets out of node_modules into a build directory:
//   flags/<code>.svg        the 258 two-letter flags of the Twemoji set (lower-case codes)
//   lightweight-charts.js   the chart kit's standalone production build
//   purify.js               the HTML sanitiser (browser build)
// With --with-page it also copies the page's own files (index.html, styles.css, the
// modules next to main.js), so the output directory is the whole page. With --manifest it
// writes the list of staged files, one relative path a line, for resource generation.
//
// With --stamp it touches FILE when done, for build tools that track one output.
//
// usage: node tools/stage-assets.mjs --out DIR [--with-page] [--manifest FILE] [--stamp FILE]

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const modulesDir = path.join(uiDir, 'node_modules');

export const FLAG_CODES = (
  'ac ad ae af ag ai al am ao aq ar as at au aw ax az ba bb bd be bf bg bh bi bj bl bm bn bo bq br bs bt ' +
  'bv bw by bz ca cc cd cf cg ch ci ck cl cm cn co cp cr cu cv cw cx cy cz de dg dj dk dm do dz ea ec ee ' +
  'eg eh er es et eu fi fj fk fm fo fr ga gb gd ge gf gg gh gi gl gm gn gp gq gr gs gt gu gw gy hk hm hn ' +
  'hr ht hu ic id ie il im in io iq ir is it je jm jo jp ke kg kh ki km kn kp kr kw ky kz la lb lc li lk ' +
  'lr ls lt lu lv ly ma mc md me mf mg mh mk ml mm mn mo mp mq mr ms mt mu mv mw mx my mz na nc ne nf ng ' +
  'ni nl no np nr nu nz om pa pe pf pg ph pk pl pm pn pr ps pt pw py qa re ro rs ru rw sa sb sc sd se sg ' +
  'sh si sj sk sl sm sn so sr ss st sv sx sy sz ta tc td tf tg th tj tk tl tm tn to tr tt tv tw tz ua ug ' +
  'um un us uy uz va vc ve vg vi vn vu wf ws xk ye yt za zm zw'
).split(' ');

// Twemoji names a flag by the code points of its two regional-indicator letters.
export function twemojiFlagFile(code) {
  const cp = (ch) => (0x1f1e6 + ch.toLowerCase().charCodeAt(0) - 97).toString(16);
  return `${cp(code[0])}-${cp(code[1])}.svg`;
}

const PAGE_FILE = /\.(html|css|js)$/;
// The bridge of the test stub and the tools never go into the program.
const PAGE_EXCLUDE = new Set(['package.json', 'package-lock.json']);

function parseArgs(argv) {
  const args = { out: null, withPage: false, manifest: null, stamp: null };
  for (let i = 0; i < argv.length; i += 1) {
    const a = argv[i];
    if (a === '--out') args.out = argv[++i];
    else if (a === '--with-page') args.withPage = true;
    else if (a === '--manifest') args.manifest = argv[++i];
    else if (a === '--stamp') args.stamp = argv[++i];
    else throw new Error(`unknown argument: ${a}`);
  }
  if (!args.out) throw new Error('usage: stage-assets.mjs --out DIR [--with-page] [--manifest FILE] [--stamp FILE]');
  return args;
}

function copy(src, dest, staged, rel) {
  if (!fs.existsSync(src)) throw new Error(`missing ${src} (run npm ci in ${uiDir})`);
  fs.mkdirSync(path.dirname(dest), { recursive: true });
  // Only rewrite changed files, so build tools see unchanged timestamps.
  const data = fs.readFileSync(src);
  if (!fs.existsSync(dest) || !data.equals(fs.readFileSync(dest))) fs.writeFileSync(dest, data);
  staged.push(rel);
}

export function stageAssets({ out, withPage = false }) {
  const staged = [];
  const twemojiDir = path.join(modulesDir, '@twemoji', 'svg');
  for (const code of FLAG_CODES) {
    copy(path.join(twemojiDir, twemojiFlagFile(code)), path.join(out, 'flags', `${code}.svg`), staged, `flags/${code}.svg`);
  }
  copy(path.join(modulesDir, 'lightweight-charts', 'dist', 'lightweight-charts.standalone.production.js'),
    path.join(out, 'lightweight-charts.js'), staged, 'lightweight-charts.js');
  copy(path.join(modulesDir, 'dompurify', 'dist', 'purify.min.js'), path.join(out, 'purify.js'), staged, 'purify.js');
  if (withPage) {
    for (const name of fs.readdirSync(uiDir).sort()) {
      if (!PAGE_FILE.test(name) || PAGE_EXCLUDE.has(name)) continue;
      if (!fs.statSync(path.join(uiDir, name)).isFile()) continue;
      copy(path.join(uiDir, name), path.join(out, name), staged, name);
    }
  }
  return staged;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    const args = parseArgs(process.argv.slice(2));
    const staged = stageAssets(args);
    if (args.manifest) {
      fs.mkdirSync(path.dirname(path.resolve(args.manifest)), { recursive: true });
      fs.writeFileSync(args.manifest, staged.join('\n') + '\n');
    }
    if (args.stamp) {
      fs.mkdirSync(path.dirname(path.resolve(args.stamp)), { recursive: true });
      fs.writeFileSync(args.stamp, staged.join('\n') + '\n');
    }
    console.log(`staged ${staged.length} files into ${args.out}`);
  } catch (e) {
    console.error(`stage-assets: ${e.message}`);
    process.exit(1);
  }
}
