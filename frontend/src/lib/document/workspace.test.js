import { beforeEach, describe, expect, it, vi } from 'vitest';
import { commandsOver } from '$lib/backend/api.js';
import { buildDocument, listedSessions, loadDocument, savedRopesInForce } from './workspace.js';
import { createTerminalNode, nodes, resetNodeStore, ropes } from '$lib/stores/nodes.svelte.js';
import { status } from '$lib/stores/status.svelte.js';

beforeEach(() => {
  resetNodeStore();
  status.clear();
});

function fakeBackend(answers) {
  const calls = [];
  const call = async (cmd, args) => {
    calls.push({ cmd, args });
    const a = answers[cmd];
    if (a instanceof Error) throw a.message;
    return typeof a === 'function' ? a(args) : a;
  };
  return { calls, backend: commandsOver(call) };
}

const saved = {
  camera: { x: 10, y: -20, zoom: 9 },
  nodes: [
    {
      id: 'T1',
      name: 'Terminal 3',
      x: 1,
      y: 2,
      width: 500,
      height: 300,
      kind: 'terminal',
      command: 'claude',
    },
    { id: 'N1', name: 'Plan', x: 5, y: 6, kind: 'note', noteColor: 'blue' },
    { id: 'X1', name: 'Alien', x: 0, y: 0, kind: 'hologram' },
    { id: 'T2', name: 'Terminal 7', x: 9, y: 9 },
  ],
  connections: [
    { a: 'T1', b: 'T2' },
    { a: 'N1', b: 'T1' },
    { a: 'T1', b: 'X1' },
    { a: 'T2', b: 'gone' },
  ],
};

describe('loadDocument', () => {
  it('restores camera (clamped), nodes under their ids, and replays ropes in order with note ends', async () => {
    const { calls, backend } = fakeBackend({
      load_workspace: saved,
      connect_nodes: null,
      connections_list: [],
    });
    let camera;
    const focused = [];
    expect(
      await loadDocument(backend, {
        setCamera: (c) => (camera = c),
        focus: (n) => focused.push(n.name),
      }),
    ).toBe(true);
    expect(camera).toEqual({ x: 10, y: -20, zoom: 2.5 });
    expect(nodes.list.map((n) => n.name)).toEqual(['Terminal 3', 'Plan', 'Terminal 7']);
    expect(focused).toEqual(['Terminal 3', 'Plan', 'Terminal 7']);
    const [t1, note, t2] = nodes.list;
    expect([t1.id, note.id, t2.id]).toEqual(['T1', 'N1', 'T2']);
    expect(note.width).toBe(320);
    expect(t2.kind).toBe('terminal');
    const connects = calls.filter((c) => c.cmd === 'connect_nodes').map((c) => c.args);
    const ordered = (a, b) => (a <= b ? [a, b] : [b, a]);
    expect(connects).toHaveLength(2);
    const expected = [ordered(t1.id, t2.id), ordered(note.id, t1.id)];
    const toEnd = (id) => (id === note.id ? 'note:Plan' : id);
    expect(connects).toEqual(expected.map(([a, b]) => ({ a: toEnd(a), b: toEnd(b) })));
    expect(calls.at(-1).cmd).toBe('connections_list');
  });

  it('sends the saved ropes together and holds restored terminals back until all are in', async () => {
    const answers = [];
    const { calls, backend } = fakeBackend({
      load_workspace: saved,
      connect_nodes: () => new Promise((resolve) => answers.push(resolve)),
      pty_sessions: [],
      connections_list: [],
    });
    let inForce = false;
    const loaded = loadDocument(backend, { setCamera() {}, focus() {} });
    savedRopesInForce().then(() => (inForce = true));
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    // Both asked before either is answered.
    expect(calls.filter((c) => c.cmd === 'connect_nodes')).toHaveLength(2);
    answers[1]();
    await new Promise((r) => setTimeout(r, 0));
    expect(inForce).toBe(false);
    answers[0]();
    expect(await loaded).toBe(true);
    expect(inForce).toBe(true);
  });

  it('a failed load holds no terminal back', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { backend } = fakeBackend({ load_workspace: new Error('no') });
    expect(await loadDocument(backend, { setCamera() {}, focus() {} })).toBe(false);
    await savedRopesInForce();
    err.mockRestore();
  });

  it('goes on after a failed pair and logs it', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    let n = 0;
    const { calls, backend } = fakeBackend({
      load_workspace: saved,
      connect_nodes: () => {
        if (n++ === 0) throw 'nope';
      },
      connections_list: [{ a: 'p', b: 'q' }],
    });
    await loadDocument(backend, { setCamera() {}, focus() {} });
    expect(calls.filter((c) => c.cmd === 'connect_nodes')).toHaveLength(2);
    expect(err).toHaveBeenCalledWith('[Quorvane] connect_nodes (restore) failed:', 'nope');
    expect(ropes.list).toEqual([{ a: 'p', b: 'q' }]);
    err.mockRestore();
  });

  it('a failed load is logged, mirrors nothing more than it has and says the canvas must not save', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { calls, backend } = fakeBackend({
      load_workspace: new Error('read workspace: Too many open files'),
    });
    expect(await loadDocument(backend, { setCamera() {}, focus() {} })).toBe(false);
    expect(err).toHaveBeenCalledWith(
      '[Quorvane] load_workspace failed:',
      'read workspace: Too many open files',
    );
    // The running sessions are only listed, in the load's round trip; nothing is connected.
    expect(calls.map((c) => c.cmd)).toEqual(['load_workspace', 'pty_sessions']);
    err.mockRestore();
  });

  it('camera defaults fill missing values', async () => {
    const { backend } = fakeBackend({
      load_workspace: { camera: { zoom: 0.1 } },
      connections_list: 'x',
    });
    let camera;
    await loadDocument(backend, { setCamera: (c) => (camera = c), focus() {} });
    expect(camera).toEqual({ x: 0, y: 0, zoom: 0.3 });
  });
});

describe('buildDocument', () => {
  it('round-trips through a load: same layout, same ids, same ropes', async () => {
    const { backend } = fakeBackend({
      load_workspace: saved,
      connect_nodes: null,
      connections_list: [],
    });
    await loadDocument(backend, { setCamera() {}, focus() {} });
    const [t1, note] = nodes.list;
    ropes.list = [
      {
        a: t1.id < 'note:Plan' ? t1.id : 'note:Plan',
        b: t1.id < 'note:Plan' ? 'note:Plan' : t1.id,
      },
    ];
    const doc = buildDocument({ x: 1, y: 2, zoom: 1.5 });
    expect(doc.camera).toEqual({ x: 1, y: 2, zoom: 1.5 });
    expect(doc.nodes.map((n) => n.name)).toEqual(['Terminal 3', 'Plan', 'Terminal 7']);
    expect(doc.nodes[1]).toMatchObject({
      kind: 'note',
      noteColor: 'blue',
      width: 320,
      height: 260,
    });
    expect(doc.connections).toEqual([
      t1.id <= note.id ? { a: t1.id, b: note.id } : { a: note.id, b: t1.id },
    ]);

    resetNodeStore();
    const again = fakeBackend({ load_workspace: doc, connect_nodes: null, connections_list: [] });
    await loadDocument(again.backend, { setCamera() {}, focus() {} });
    const replay = again.calls.filter((c) => c.cmd === 'connect_nodes').map((c) => c.args);
    expect(replay).toHaveLength(1);
    expect(Object.values(replay[0])).toContain('note:Plan');
    expect(nodes.list.map((n) => n.id)).toEqual(doc.nodes.map((n) => n.id));
  });
});

describe('running terminals the document does not hold', () => {
  const doc = {
    nodes: [
      { id: 'T1', name: 'Terminal 1', x: 1, y: 2, kind: 'terminal' },
      { id: 'N1', name: 'Plan', x: 5, y: 6, kind: 'note' },
    ],
  };
  const running = [
    { terminalId: 'T1', name: 'Terminal 1', attached: false }, // the document's: taken back at mount
    { terminalId: 'T9', name: 'Terminal 9', command: 'claude', attached: false }, // not saved yet
    { terminalId: 'R1', name: 'Reviewer', command: 'codex', attached: true }, // a recruit
    { terminalId: 'N1', name: 'odd', attached: true }, // a note holds the id
    { name: 'no id' },
    null,
  ];

  it('come back as nodes: local ones as local terminals, recruits attached; one that cannot is ended', async () => {
    const { calls, backend } = fakeBackend({
      load_workspace: doc,
      pty_sessions: running,
      connections_list: [],
    });
    const focused = [];
    await loadDocument(backend, { setCamera() {}, focus: (n) => focused.push(n.id) });
    const shown = nodes.list.map((n) => [n.id, n.kind, n.name, n.attached, n.command, n.width]);
    expect(shown).toEqual([
      ['T1', 'terminal', 'Terminal 1', false, undefined, 520],
      ['N1', 'note', 'Plan', false, undefined, 320],
      ['T9', 'terminal', 'Terminal 9', false, 'claude', 800], // a new terminal's size
      ['R1', 'terminal', 'Reviewer', true, 'codex', 520],
    ]);
    expect(focused).toEqual(['T1', 'N1', 'T9', 'R1']);
    expect(calls.filter((c) => c.cmd === 'pty_kill').map((c) => c.args)).toEqual([
      { terminalId: 'N1' },
    ]);
    // The local one is saved from now on; the recruit is not.
    expect(buildDocument({ x: 0, y: 0, zoom: 1 }).nodes.map((n) => n.id)).toEqual([
      'T1',
      'N1',
      'T9',
    ]);
    // The terminal counter goes on after the adopted "Terminal 9".
    expect(createTerminalNode().name).toBe('Terminal 10');
    // What the restored nodes check before they ask for a replay.
    expect([...(listedSessions() ?? [])]).toEqual(['T1', 'T9', 'R1', 'N1']);
  });

  it('each listed terminal shows the status the back end knows at once, a node of another kind none', async () => {
    const listed = [
      { terminalId: 'T1', name: 'Terminal 1', attached: false, serial: 3, status: 'awaiting' },
      { terminalId: 'R1', name: 'Reviewer', attached: true, serial: 5, status: 'working' },
      { terminalId: 'T9', name: 'Terminal 9', attached: false, serial: 6 }, // not classified yet
      { terminalId: 'N1', name: 'odd', attached: true, serial: 7, status: 'idle' },
    ];
    const { backend } = fakeBackend({
      load_workspace: doc,
      pty_sessions: listed,
      connections_list: [],
    });
    await loadDocument(backend, { setCamera() {}, focus() {} });
    expect(Object.fromEntries(status)).toEqual({ T1: 'awaiting', R1: 'working' });
  });

  it('a failed listing is logged and the document still loads', async () => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { backend } = fakeBackend({
      load_workspace: doc,
      pty_sessions: new Error('gone'),
      connections_list: [],
    });
    await loadDocument(backend, { setCamera() {}, focus() {} });
    expect(nodes.list.map((n) => n.id)).toEqual(['T1', 'N1']);
    expect(err).toHaveBeenCalledWith('[Quorvane] pty_sessions failed:', 'gone');
    // Not known: every node asks for its replay, as without a list.
    expect(listedSessions()).toBe(null);
    err.mockRestore();
  });
});
