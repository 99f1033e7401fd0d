// A fake back end for browser tests: install it with `page.addInitScript(fakeTransport, opts)`.
// It records every invoke call in `window.__fake.calls`, answers from `window.__fake.handlers`
// (cmd -> (args) => value | Promise; a thrown value becomes the rejection text) and lets the
// test push events with `window.__fake.emit(event, payload)`.
export function fakeTransport(opts = {}) {
  const listeners = new Map(); // event -> Set<handler>
  const fake = {
    calls: [],
    handlers: {},
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    closeHooks: [],
  };
  window.__fake = fake;
  const defaults = {
    get_preferences: () => ({}),
    load_workspace: () => ({ nodes: [], camera: { x: 0, y: 0, zoom: 1 }, connections: [] }),
    connections_list: () => [],
    save_workspace: () => null,
    set_preferences: () => null,
    skills_status: () => ({ version: '', state: 'current', targets: [] }),
    roles_list: () => [],
    pty_spawn: () => null,
    pty_write: () => null,
    pty_resize: () => null,
    pty_kill: () => null,
    pty_ack: () => null,
    pty_get_scrollback: () => '',
    note_get: () => '',
    note_set: () => null,
    connect_nodes: () => null,
    disconnect_nodes: () => null,
    ...(opts.defaults ?? {}),
  };
  window.__quorvane_ipc = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const h = fake.handlers[cmd] ?? defaults[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(h(args));
      } catch (e) {
        return Promise.reject(String(e?.message ?? e));
      }
    },
    listen(event, handler) {
      fake.calls.push({ cmd: 'plugin:event|listen', args: { event } });
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return Promise.resolve(() => listeners.get(event)?.delete(handler));
    },
    onCloseRequested(fn) {
      fake.closeHooks.push(fn);
      return () => (fake.closeHooks = fake.closeHooks.filter((f) => f !== fn));
    },
  };
}
