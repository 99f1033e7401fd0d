// The frame on the real program: a saved workspace is restored and its ropes reach the back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

const saved = {
  camera: { x: 320, y: 80, zoom: 1 },
  nodes: [
    { id: 'old-a', name: 'A', x: 100, y: 100, width: 260, height: 120, kind: 'text', text: 'a', fontSize: 22 },
    { id: 'old-b', name: 'B', x: 500, y: 100, width: 260, height: 120, kind: 'text', text: 'b', fontSize: 22 },
    { id: 'old-n', name: 'Plan', x: 300, y: 400, width: 260, height: 200, kind: 'note', noteColor: 'green' },
  ],
  connections: [{ a: 'old-a', b: 'old-b' }, { a: 'old-a', b: 'old-n' }, { a: 'old-b', b: 'gone' }],
};

test('a saved workspace is restored and its ropes reach the back end', async () => {
  const s = await startApp({
    prepareHome: (home) => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(saved, null, 2));
    },
  });
  try {
    const slots = await waitFor(async () => {
      const got = await s.exec(`return [...document.querySelectorAll('.qv-node-slot')]
        .map((el) => ({ id: el.dataset.nodeId, kind: el.dataset.kind, t: el.style.transform }))`);
      return got.length === 3 ? got : null;
    }, { what: 'three restored nodes' });
    assert.deepEqual(slots.map((n) => n.kind), ['text', 'text', 'note']);
    assert.deepEqual(slots.map((n) => n.id), ['old-a', 'old-b', 'old-n'], 'the saved ids');
    assert.match(slots[2].t, /translate\(300px, 400px\)/);

    const [a, b] = slots;
    const ord = (x, y) => (x <= y ? { a: x, b: y } : { a: y, b: x });
    const expected = [ord(a.id, b.id), ord(a.id, 'note:Plan')];
    const list = await waitFor(async () => {
      const r = await s.invoke('connections_list');
      return r.ok?.length === 2 ? r.ok : null;
    }, { what: 'the replayed ropes' });
    assert.deepEqual(
      list.map((p) => JSON.stringify(ord(p.a, p.b))).sort(),
      expected.map((p) => JSON.stringify(p)).sort(),
    );
    // The canvas mirrors the back end's list and draws both, the note rope to the note node.
    await waitFor(() => s.exec(`return document.querySelectorAll('.qv-rope').length === 2`), { what: 'two ropes drawn' });
  } finally {
    await s.close();
  }
});
