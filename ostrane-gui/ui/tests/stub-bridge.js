// Test double of the page's bridge. It records every command, answers from a table the test
// sets up (window.__bridgeConfig, set before the page loads or changed later), and lets the
// test emit events with window.__bridge.emit(name, payload).
//
// An answer is {result: value}, {error: text}, or either with delayMs, or with held: true
// (then it settles when the test calls window.__bridge.release(name)).

const DEFAULT_RESULTS = {
  get_alerts: [],
  get_connection_status: { connected: false, protocol: 'WebSocket' },
  get_pattern_connection_status: false,
  get_news_connection_status: false,
  get_settings: null,
  fetch_recent_alerts: [],
  fetch_recent_news: [],
  update_settings: null,
  clear_alerts: null,
  set_always_on_top: null,
  open_devtools: null,
  close_window: null,
  reconnect: null,
  get_version: '0.9.330 (60ee8749)',
  open_tradingview: null,
  add_to_pattern_watchlist: 'added',
  remove_from_pattern_watchlist: 'removed',
  fetch_news_for_symbols: [],
};

const listeners = new Map();
const calls = [];
const held = new Map();
const subscriptions = [];

function config() {
  return window.__bridgeConfig || {};
}

function answerFor(name) {
  const responses = config().responses || {};
  if (Object.prototype.hasOwnProperty.call(responses, name)) return responses[name];
  if (Object.prototype.hasOwnProperty.call(DEFAULT_RESULTS, name)) return { result: DEFAULT_RESULTS[name] };
  return { error: `unknown command ${name}` };
}

function clone(v) {
  return v === undefined ? undefined : JSON.parse(JSON.stringify(v));
}

export function invoke(name, args) {
  calls.push({ name, args: clone(args), at: performance.now() });
  const answer = answerFor(name);
  return new Promise((resolve, reject) => {
    // Errors are plain texts, as the real bridge rejects with the core's text.
    const settle = () => ('error' in answer ? reject(answer.error) : resolve(clone(answer.result)));
    if (answer.held) {
      if (!held.has(name)) held.set(name, []);
      held.get(name).push(settle);
    } else if (answer.delayMs) setTimeout(settle, answer.delayMs);
    else queueMicrotask(settle);
  });
}

export function listen(name, handler) {
  subscriptions.push({ name, at: calls.length });
  if (!listeners.has(name)) listeners.set(name, []);
  listeners.get(name).push(handler);
  return () => {
    const list = listeners.get(name) || [];
    const i = list.indexOf(handler);
    if (i >= 0) list.splice(i, 1);
  };
}

window.__bridge = {
  calls,
  subscriptions,
  emit(name, payload) {
    for (const h of listeners.get(name) || []) h({ event: name, payload: clone(payload) });
  },
  callsOf(name) {
    return calls.filter((c) => c.name === name);
  },
  // Settles every held call of `name`; returns how many there were.
  release(name) {
    const waiting = held.get(name) || [];
    held.delete(name);
    waiting.forEach((settle) => settle());
    return waiting.length;
  },
};
