// A fake back end for browser tests: install it with `page.addInitScript(fakeTransport, opts)`.
// It records every invoke call in `window.__fake.calls`, answers from `window.__fake.handlers`
// (cmd -> (args) => value | Promise; a thrown value becomes the rejection text) and lets the
// test push events with `window.__fake.emit(event, payload)` (terminal output as bytes). Every
// answer, a test's too, must fit its command's reply shape in api.js, or the call fails with what
// does not fit: a fake that drifts from the back end fails its test. The page only sees what is
// passed to it, so the default answers and the shapes come in as options (see fakeOptions).
import { COMMANDS, REPLIES } from '../../../src/lib/backend/api.js';
import { emptyOf, mismatch } from '../../../src/lib/backend/shapes.js';

// The commands a test need not answer: those the page calls at every start and while it runs,
// answered as a back end holding nothing does. Any other command rejects as an unknown one
// would, so a test names every other answer it relies on.
const ANSWERED = [
  'getPreferences',
  'loadWorkspace',
  'connectionsList',
  'saveWorkspace',
  'setPreferences',
  'holdWorkspace',
  'holdNote',
  'holdPreferences',
  'skillsStatus',
  'rolesList',
  'ptySpawn',
  'ptyWrite',
  'ptyResize',
  'ptyKill',
  'ptyAck',
  'ptyGetScrollback',
  'ptyReplay',
  'ptySessions',
  'noteGet',
  'noteSet',
  'connectNodes',
  'disconnectNodes',
];
// Where an empty back end answers other than with its reply's empty value.
const EMPTY_BACK_END = {
  loadWorkspace: { nodes: [], camera: { x: 0, y: 0, zoom: 1 }, connections: [] },
  skillsStatus: { version: '', state: 'current', targets: [] },
};

export function fakeTransport(opts = {}) {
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
  // The check is shapes.js's own, handed over as its source: the page cannot import from Node.
  const misfit = new Function(`return ${opts.mismatch}`)();
  // Each call gets an answer of its own, as from the wire: a page that changes one changes no other.
  const defaults = Object.fromEntries(
    Object.entries(opts.answers ?? {}).map(([cmd, value]) => [cmd, () => structuredClone(value)]),
  );
  window.__quorvane_ipc = {
    invoke(cmd, args = {}) {
      fake.calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
      const h = fake.handlers[cmd] ?? defaults[cmd];
      if (!h) return Promise.reject(`Command ${cmd} not found`);
      let answer;
      try {
        answer = Promise.resolve(h(args));
      } catch (e) {
        // As the program's layer: a conflict is an Error with its kind, any other failure its text.
        return Promise.reject(e?.kind ? e : String(e?.message ?? e));
      }
      return answer.then((value) => {
        const wrong = opts.shapes[cmd] ? misfit(opts.shapes[cmd], value, cmd) : null;
        if (!wrong) return value;
        console.error(`[fake back end] ${wrong}`);
        throw `the fake back end's answer does not fit: ${wrong}`;
      });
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

/** The options for fakeTransport: the default answers, each checked here, and the reply shapes. */
export function fakeOptions(opts = {}) {
  const answers = {};
  for (const command of ANSWERED) {
    const value = EMPTY_BACK_END[command] ?? emptyOf(REPLIES[command]);
    const wrong = mismatch(REPLIES[command], value, command);
    if (wrong) throw new Error(`the fake back end's answer does not fit: ${wrong}`);
    answers[COMMANDS[command]] = value;
  }
  const shapes = Object.fromEntries(
    Object.entries(REPLIES).map(([command, shape]) => [COMMANDS[command], shape]),
  );
  return { ...opts, answers, shapes, mismatch: mismatch.toString() };
}
