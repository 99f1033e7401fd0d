import { beforeEach, describe, expect, it } from 'vitest';
import {
  attachTerminalNode,
  createFileNode,
  createNoteNode,
  createTerminalNode,
  createTextNode,
  fileNameOf,
  getNode,
  nodeForEnd,
  nodes,
  remapRopes,
  removeNode,
  resetNodeStore,
  restoreNode,
  ropeEndOf,
  ropes,
  ropesOfNode,
  serializeNodes,
  serializeRopes,
  setRopes,
} from './nodes.svelte.js';
import { status } from './status.svelte.js';

beforeEach(() => {
  resetNodeStore();
  status.clear();
});

describe('node model', () => {
  it('cascades six places and starts over at the seventh', () => {
    const places = [];
    for (let i = 0; i < 7; i++) places.push(createTextNode().x);
    expect(places).toEqual([80, 108, 136, 164, 192, 220, 80]);
    expect(nodes.list.every((n) => n.x === n.y)).toBe(true);
  });

  it('names terminals after a counter that continues after restored names', () => {
    expect(createTerminalNode().name).toBe('Terminal 1');
    restoreNode({ name: 'Terminal 7', x: 0, y: 0 });
    restoreNode({ name: 'Terminal 3', x: 0, y: 0 });
    restoreNode({ name: 'Terminal 9x', x: 0, y: 0 });
    const t = createTerminalNode();
    expect(t.name).toBe('Terminal 8');
    expect([t.width, t.height]).toEqual([800, 500]);
  });

  it('restores under its saved id with the kind size only when a size is missing', () => {
    const a = restoreNode({
      id: 'old',
      name: 'n',
      x: 1,
      y: 2,
      width: 0,
      kind: 'note',
      noteColor: 'pink',
    });
    expect(a.id).toBe('old');
    expect([a.width, a.height, a.kind, a.noteColor, a.attached]).toEqual([
      0,
      260,
      'note',
      'pink',
      false,
    ]);
    const b = restoreNode({ name: 'x', x: 0, y: 0 });
    expect([b.kind, b.width, b.height]).toEqual(['terminal', 520, 340]);
  });

  it('gives a new id where the saved one is taken or could not name a terminal', () => {
    restoreNode({ id: 'T1', name: 'first' });
    for (const id of [
      'T1',
      '',
      'note:Plan',
      'x'.repeat(257),
      42,
      null,
      undefined,
      '\u001b[2J',
      'a\nb',
    ]) {
      const n = restoreNode({ id, name: 'again' });
      expect(n.id, String(id)).not.toBe(id);
      expect(n.id).toMatch(/^[0-9a-f-]{36}$/);
    }
    expect(nodes.list.filter((n) => n.id === 'T1')).toHaveLength(1);
  });

  it('takes only finite numbers and well-typed fields from a saved node', () => {
    const n = restoreNode({
      name: 'x',
      kind: 'text',
      x: '0; background: url(http://x)',
      y: 5,
      width: 'calc(100% + 1px)',
      height: Infinity,
      fontSize: '22px; color: red',
      text: { a: 1 },
      isManager: 'yes',
      command: 7,
    });
    expect([n.x, n.y, n.width, n.height]).toEqual([80, 80, 260, 120]);
    for (const f of ['fontSize', 'text', 'isManager', 'command']) expect(n[f]).toBeUndefined();
    const t = restoreNode({ name: 42, x: -3.5, y: 1e6, width: 0, height: NaN });
    expect([t.name, t.x, t.y, t.width, t.height]).toEqual(['', -3.5, 1e6, 0, 340]);
  });

  it('a terminal kept in a role is saved with it and restored with it', () => {
    const t = createTerminalNode();
    t.roleId = 'r1';
    const [saved] = serializeNodes();
    expect(saved.roleId).toBe('r1');
    resetNodeStore();
    expect(restoreNode(saved).roleId).toBe('r1');
  });

  it('attaches a back-end terminal once', () => {
    const a = attachTerminalNode('t1', 'Recruit', undefined, undefined, 'claude', true);
    expect([a.attached, a.width, a.height, a.command, a.isManager]).toEqual([
      true,
      520,
      340,
      'claude',
      true,
    ]);
    expect(attachTerminalNode('t1', 'Other')).toBe(a);
    expect(nodes.list).toHaveLength(1);
  });

  it.each([
    ['/home/u/report.md', 'report.md'],
    ['C:\\work\\a.txt', 'a.txt'],
    ['dir/', 'dir'],
    ['///', '///'],
  ])('file node name of %s is %s', (path, name) => {
    expect(fileNameOf(path)).toBe(name);
    expect(createFileNode(path).name).toBe(name);
  });

  it('saves only local nodes with their saved fields', () => {
    const t = createTerminalNode();
    t.isManager = true;
    t.attention = true;
    attachTerminalNode('r', 'Recruit');
    const text = createTextNode(5, 6);
    const s = serializeNodes();
    expect(s).toHaveLength(2);
    expect(s[0]).toEqual({
      id: t.id,
      name: 'Terminal 1',
      x: 80,
      y: 80,
      width: 800,
      height: 500,
      kind: 'terminal',
      isManager: true,
    });
    expect(s[1]).toMatchObject({ id: text.id, text: '', fontSize: 22, x: 5, y: 6 });
  });
});

describe('rope store', () => {
  it('orders ends, drops invalid and duplicate pairs, keeps first order', () => {
    setRopes([
      { a: 'b', b: 'a' },
      { a: 'a', b: 'b' },
      { a: 'x', b: 'x' },
      { a: '', b: 'c' },
      null,
      { a: 'c' },
      { a: 'Z', b: 'a' },
      { a: 'c', b: 'd' },
    ]);
    expect(ropes.list).toEqual([
      { a: 'a', b: 'b' },
      { a: 'Z', b: 'a' },
      { a: 'c', b: 'd' },
    ]);
    setRopes('not a list');
    expect(ropes.list).toEqual([]);
  });

  it('remaps saved ropes onto new ids and drops the unknown or folded ones', () => {
    const map = new Map([
      ['o1', 'n2'],
      ['o2', 'n1'],
      ['o3', 'n1'],
    ]);
    expect(
      remapRopes(
        [
          { a: 'o1', b: 'o2' },
          { a: 'o2', b: 'o1' },
          { a: 'o1', b: 'gone' },
          { a: 'o2', b: 'o3' },
        ],
        map,
      ),
    ).toEqual([{ a: 'n1', b: 'n2' }]);
  });

  it('meets the bridge at a note: a note end is "note:" + name and resolves to the note node', () => {
    const t = createTerminalNode();
    const note = createNoteNode('Plan');
    expect(ropeEndOf(note)).toBe('note:Plan');
    expect(ropeEndOf(t)).toBe(t.id);
    expect(nodeForEnd('note:Plan')).toBe(note);
    expect(nodeForEnd('note:Other')).toBeUndefined();
    setRopes([
      { a: t.id, b: 'note:Plan' },
      { a: t.id, b: 'note:Other' },
    ]);
    expect(ropesOfNode(note.id)).toHaveLength(1);
    expect(serializeRopes()).toEqual([
      t.id < note.id ? { a: t.id, b: note.id } : { a: note.id, b: t.id },
    ]);
  });

  it('saves only ropes between local nodes', () => {
    const t = createTerminalNode();
    const u = createTerminalNode();
    attachTerminalNode('r', 'Recruit');
    setRopes([
      { a: t.id, b: u.id },
      { a: t.id, b: 'r' },
      { a: t.id, b: 'nobody' },
    ]);
    expect(serializeRopes()).toHaveLength(1);
  });

  it('removing a node drops its ropes (both forms of a note end) and its status at once', () => {
    const t = createTerminalNode();
    const note = createNoteNode('N');
    const other = createTerminalNode();
    setRopes([
      { a: t.id, b: 'note:N' },
      { a: note.id, b: other.id },
      { a: t.id, b: other.id },
    ]);
    status.set(note.id, 'idle');
    removeNode(note.id);
    expect(getNode(note.id)).toBeUndefined();
    expect(ropes.list).toEqual([
      t.id < other.id ? { a: t.id, b: other.id } : { a: other.id, b: t.id },
    ]);
    expect(status.has(note.id)).toBe(false);
  });
});
