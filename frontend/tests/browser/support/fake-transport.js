// A fake back end for browser tests: install it with `page.addInitScript(fakeTransport, opts)`.
// It records every invoke call in `window.__fake.calls`, answers from `window.__fake.handlers`
// (cmd -> (args) => value | Promise; a thrown value becomes the rejection text) and lets the
// test push events with `window.__fake.emit(event, payload)` (terminal output as bytes). The page only sees what is passed
// to it, so the command names come in as `opts.commands` (see fakeOptions).
import { COMMANDS } from '../../../src/lib/backend/api.js';

export function fakeTransport(opts = {}) {
  const c = opts.commands;
  const BYTE_EVENTS = ['pty:output', 'pty:replay'];
  const listeners = new Map(); // event -> Set<handler>
  const fake = {
    calls: [],
    handlers: {},
    // Terminal output and replays reach the page as bytes, as the program sends them: a string
    // `data` is handed over as its UTF-8.
    emit(event, payload) {
      if (BYTE_EVENTS.includes(event) && typeof payload?.data === 'string')
        payload = { ...payload, data: new TextEncoder().encode(payload.data) };
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, payload });
    },
    listenerCount(event) {
      return listeners.get(event)?.size ?? 0;
    },
    closeHooks: [],
  };
  window.__fake = fake;
  const defaults = {
    [c.getPreferences]: () => ({}),
    [c.loadWorkspace]: () => ({ nodes: [], camera: { x: 0, y: 0, zoom: 1 }, connections: [] }),
    [c.connectionsList]: () => [],
    [c.saveWorkspace]: () => null,
    [c.setPreferences]: () => null,
    [c.holdWorkspace]: () => null,
    [c.holdNote]: () => null,
    [c.holdPreferences]: () => null,
    [c.skillsStatus]: () => ({ version: '', state: 'current', targets: [] }),
    [c.rolesList]: () => [],
    [c.ptySpawn]: () => null,
    [c.ptyWrite]: () => null,
    [c.ptyResize]: () => null,
    [c.ptyKill]: () => null,
    [c.ptyAck]: () => null,
    [c.ptyGetScrollback]: () => '',
    [c.ptyReplay]: () => false,
    [c.ptySessions]: () => [],
    [c.noteGet]: () => '',
    [c.noteSet]: () => null,
    [c.connectNodes]: () => null,
    [c.disconnectNodes]: () => null,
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
        // As the program's layer: a conflict is an Error with its kind, any other failure its text.
        return Promise.reject(e?.kind ? e : String(e?.message ?? e));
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

/** The options for fakeTransport, with the page's command names (they cannot be imported there). */
export function fakeOptions(opts = {}) {
  return { ...opts, commands: COMMANDS };
}
