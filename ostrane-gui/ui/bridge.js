// The page's side of the command and event bridge to the core.
//
//   invoke(name, args) -> Promise
//     Fulfilled with the command's JSON result (null when it has none). Rejected with
//     the error text itself, a plain string (not an Error object), exactly as the core
//     produced it: `catch (e) { show(e) }` shows the core's text unchanged.
//
//   listen(name, handler) -> unlisten()
//     Calls handler({ event: name, payload }) for every later event of that name, in the
//     order the core emitted them. Events emitted before listen() are not replayed.
//     The returned function removes this one subscription.
//
// Transport: commands go to the script message handler "ostrane", which answers with
// the JSON text of {"ok": result} or {"error": text}. The core delivers events in
// batches, as the JSON text of [[name, payload], ...], to window.__ostraneBridge.

const listeners = new Map(); // event name -> Set of subscriptions

function messageHandler() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  return handlers ? handlers.ostrane : undefined;
}

export function invoke(name, args) {
  const handler = messageHandler();
  if (!handler) return Promise.reject('the command bridge is not available');
  let sent;
  try {
    sent = handler.postMessage({ name: String(name), args: args === undefined ? null : args });
  } catch (e) {
    return Promise.reject('the command could not be sent: ' + (e && e.message ? e.message : String(e)));
  }
  return Promise.resolve(sent).then(
    (text) => {
      const answer = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(answer, 'error')) throw answer.error;
      return answer.ok;
    },
    (e) => {
      throw e && e.message !== undefined ? String(e.message) : String(e);
    },
  );
}

export function listen(name, handler) {
  const key = String(name);
  let set = listeners.get(key);
  if (!set) {
    set = new Set();
    listeners.set(key, set);
  }
  // A wrapper per call, so the same function subscribed twice is also removed singly.
  const subscription = { handler };
  set.add(subscription);
  return () => {
    set.delete(subscription);
  };
}

function dispatch(batchText) {
  let batch;
  try {
    batch = JSON.parse(batchText);
  } catch (e) {
    console.error('bridge: unreadable event batch', e);
    return;
  }
  for (const [name, payload] of batch) {
    const set = listeners.get(name);
    if (!set) continue;
    for (const subscription of [...set]) {
      try {
        subscription.handler({ event: name, payload });
      } catch (e) {
        console.error('bridge: listener of ' + name + ' failed', e);
      }
    }
  }
}

if (!window.__ostraneBridge) {
  Object.defineProperty(window, '__ostraneBridge', {
    value: Object.freeze({ dispatch }),
    writable: false,
    configurable: false,
  });
}
