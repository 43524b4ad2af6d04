// Drives the shell's stand-in program (shell_try) through WebDriver: the window, the
// command bridge, events, the page's security policy and navigation.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { Session, screenshotDisplay, waitForWindows, windowTitles } from './wd_client.mjs';

const VERSION = '0.9.330 (60ee8749)';
let session;

before(async () => {
  session = await Session.start();
  await session.waitFor(
    'return document.readyState === "complete" && document.getElementById("version").textContent !== "pending"');
});

after(async () => {
  // The last test closes the program itself; the session may be gone by now.
  if (session) await session.delete().catch(() => {});
});

test('the page is served from the page scheme and shows the version from a command', async () => {
  assert.equal(await session.url(), 'ostrane://app/try.html');
  assert.equal(await session.title(), 'quarnvale Monitor shell check');
  assert.equal(await session.text('#version'), VERSION);
  const page = await session.executeSync(
    'return [document.characterSet, document.contentType, document.getElementById("text-check").textContent]');
  assert.deepEqual(page, ['UTF-8', 'text/html', 'Ünïcödé ✓']);
});

test('the window title is the one set during setup', async () => {
  assert.deepEqual((await windowTitles()).filter((t) => t.startsWith('quarnvale Monitor')),
    [`quarnvale Monitor v${VERSION}`]);
});

test('commands answer with JSON values, from any thread', async () => {
  const args = { text: 'a "quoted" <b>text</b> ✓', n: 9007199254740991, f: 0.1, list: [1, null, true], nested: { x: {} } };
  assert.deepEqual(await session.invoke('echo', args), { ok: args });
  assert.deepEqual(await session.invoke('echo'), { ok: {} });
  assert.deepEqual(await session.invoke('get_version'), { ok: VERSION });
  assert.deepEqual(await session.invoke('needs_symbol', { symbol: 'aapl' }), { ok: 'aapl' });
});

test('error texts reach the page unchanged', async () => {
  assert.deepEqual(await session.invoke('needs_symbol', { ticker: 'AAPL' }),
    { error: 'invalid args `symbol` for command `needs_symbol`: missing field `symbol`' });
  const text = 'line 1\nline 2 "quoted" \\ <script>alert(1)</script> ✓';
  assert.deepEqual(await session.invoke('fail', { text }), { error: text });
  assert.deepEqual(await session.invoke('no_such_command'), { error: 'unknown command `no_such_command`' });
  assert.deepEqual(await session.invoke('drop'), { error: 'the command ended without an answer: drop' });
  assert.deepEqual(await session.invoke('echo', [1, 2]),
    { error: 'malformed command call: the arguments of `echo` must be an object' });
});

test('events from a worker thread arrive complete and in order', async () => {
  await session.collectEvents('seq');
  const count = 2000;
  assert.deepEqual(await session.invoke('emit', { name: 'seq', count }), { ok: null });
  await session.waitFor(`return (window.__wdEvents.seq || []).length >= ${count}`);
  const events = await session.events('seq');
  assert.equal(events.length, count);
  events.forEach((payload, i) => assert.deepEqual(payload, { seq: i, symbol: `SEQ${i}` }));
});

test('listen returns a working unlisten function and the page counts events', async () => {
  const result = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    import('/bridge.js').then(async ({ invoke, listen }) => {
      let a = 0, b = 0;
      const stopA = listen('unlisten-check', () => { a += 1; });
      listen('unlisten-check', () => { b += 1; });
      await invoke('emit', { name: 'unlisten-check', count: 1 });
      await new Promise((r) => setTimeout(r, 300));
      stopA();
      await invoke('emit', { name: 'unlisten-check', count: 1 });
      await new Promise((r) => setTimeout(r, 300));
      done([a, b]);
    });`);
  assert.deepEqual(result, [1, 2]);
  // The page's own counter of the demo "new-alert" events (one a second).
  await session.waitFor('return Number(document.getElementById("alert-count").textContent) >= 2');
});

test('the content security policy blocks inline scripts and the network', async () => {
  const result = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    window.__inlineRan = false;
    const script = document.createElement('script');
    script.textContent = 'window.__inlineRan = true;';
    document.body.appendChild(script);
    const fetched = fetch('http://127.0.0.1:9/').then(() => 'loaded', () => 'blocked');
    fetched.then((network) => setTimeout(() => done({ ran: window.__inlineRan, network, violations }), 200));`);
  assert.equal(result.ran, false);
  assert.equal(result.network, 'blocked');
  assert.ok(result.violations.some((d) => d.startsWith('script-src')), JSON.stringify(result.violations));
  assert.ok(result.violations.some((d) => d.startsWith('connect-src')), JSON.stringify(result.violations));
  // data: images are allowed by the policy.
  assert.equal(await session.executeSync('return document.getElementById("data-image").naturalWidth'), 1);
});

test('missing page files answer 404', async () => {
  const status = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    fetch('/no-such-file.js').then((r) => done(r.status), (e) => done(String(e)));`);
  assert.equal(status, 404);
});

test('navigation away from the page is refused', async () => {
  await session.executeSync('window.location.href = "https://example.invalid/"; return true;');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await session.url(), 'ostrane://app/try.html');
  assert.equal(await session.text('#version'), VERSION);
});

test('a screenshot of the window is saved', async () => {
  const file = await session.screenshot('shell-check');
  assert.match(file, /shell-check\.png$/);
});

test('open_devtools docks the inspector in the window', async () => {
  const before = await session.executeSync('return window.innerHeight');
  assert.deepEqual(await session.invoke('open_devtools'), { ok: null });
  // The docked inspector takes the lower part of the window from the page.
  await session.waitFor(`return window.innerHeight < ${before} * 0.8`, { timeoutMs: 30000, intervalMs: 250 });
  await screenshotDisplay('shell-check-devtools');
});

test('closing the window ends the program', async () => {
  assert.deepEqual(await session.invoke('set_always_on_top', { enabled: true }), { ok: null });
  await session.invoke('close_window').catch(() => {});
  await waitForWindows((titles) => !titles.some((t) => t.startsWith('quarnvale Monitor')));
});
