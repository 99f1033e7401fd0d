// The page's only way to reach the back end. In the desktop program the webview layer
// injects `window.__quorvane_ipc` at document start; browser tests inject a fake with the
// same two functions.

function transport() {
  const t = globalThis.window?.__quorvane_ipc;
  if (!t) throw new Error('no back-end transport');
  return t;
}

/** Calls a back-end command; resolves with its result, rejects with its error text. */
export function invoke(cmd, args = {}) {
  try {
    return transport().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(String(e?.message ?? e));
  }
}

/**
 * Listens to a back-end event. `handler` receives `{ event, payload }`.
 * Resolves with a function that removes the listener.
 */
export function listen(event, handler) {
  try {
    return transport().listen(event, handler);
  } catch (e) {
    return Promise.reject(String(e?.message ?? e));
  }
}

/**
 * A channel to pass as a command argument: the back end reports through it while the command
 * runs, and `onmessage` receives each message once, in order. `close()` forgets it.
 */
export function channel(onmessage) {
  const t = globalThis.window?.__quorvane_ipc;
  if (t?.channel) return t.channel(onmessage);
  return { close() {}, toJSON: () => null };
}

/**
 * Registers work to finish before the window closes (pending saves). The webview layer
 * waits for the returned promises, bounded by about a second.
 */
export function onCloseRequested(fn) {
  const t = globalThis.window?.__quorvane_ipc;
  if (t?.onCloseRequested) return t.onCloseRequested(fn);
  return () => {};
}
