// The WCAG 2.1 A and AA audit (axe-core) of the real page with a realistic set of alerts:
// the main window, the settings dialog, the dossier and the shortcut sheet. Prints the count
// of failing elements per view and per rule.
// usage: node tests/a11y-audit.mjs [--all]   (--all lists every failing element)
import { startHarness } from './harness.mjs';
import { auditViews } from './axe-views.mjs';

const all = process.argv.includes('--all');
const h = await startHarness();
let sum = 0;
try {
  for (const { view, violations } of await auditViews(h)) {
    console.log(`${view}: ${violations.length}`);
    const byRule = new Map();
    for (const v of violations) byRule.set(v.split(' ')[0], (byRule.get(v.split(' ')[0]) || 0) + 1);
    for (const [rule, n] of byRule) console.log(`  ${rule}: ${n}`);
    if (all) for (const v of violations) console.log(`    ${v}`);
    sum += violations.length;
  }
} finally {
  await h.close();
}
console.log(`total: ${sum}`);
