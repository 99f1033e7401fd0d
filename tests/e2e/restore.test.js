// A saved workspace of several terminals comes back whole: every terminal gets its prompt, keeps
// its name, place and size, runs at its node's size, and the ropes between them return.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bufferLines, startApp, waitFor } from './webdriver.js';

const saved = {
  camera: { x: 260, y: 70, zoom: 0.8 },
  nodes: [
    { id: 'saved-a', name: 'Builder', x: 0, y: 0, width: 520, height: 340, kind: 'terminal' },
    { id: 'saved-b', name: 'Reviewer', x: 560, y: 0, width: 600, height: 300, kind: 'terminal' },
    { id: 'saved-c', name: 'Terminal 4', x: 0, y: 380, width: 440, height: 260, kind: 'terminal' },
    { id: 'saved-d', name: 'Tester', x: 560, y: 380, width: 520, height: 400, kind: 'terminal' },
  ],
  connections: [{ a: 'saved-a', b: 'saved-b' }, { a: 'saved-b', b: 'saved-d' }, { a: 'saved-c', b: 'gone' }],
};

test('a restored workspace of terminals: each gets its prompt, keeps its name, place and size, and its ropes', async () => {
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(dir, { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(saved));
    },
  });
  try {
    const slots = await waitFor(async () => {
      // The place from the slot's transform (a zero y may be left out of it).
      const got = await s.exec(`return [...document.querySelectorAll('.qv-node-slot[data-kind="terminal"]')].map((el) => {
        const m = /translate\\(([-\\d.]+)px(?:, ([-\\d.]+)px)?\\)/.exec(el.style.transform);
        return { id: el.dataset.nodeId, name: el.querySelector('.qv-title')?.textContent, x: Number(m[1]), y: Number(m[2] ?? 0),
          w: el.style.width, h: el.style.height };
      })`);
      return got.length === saved.nodes.length ? got : null;
    }, { what: 'every restored terminal', timeout: 30000 });
    assert.deepEqual(
      slots.map((n) => [n.name, n.x, n.y, n.w, n.h]),
      saved.nodes.map((n) => [n.name, n.x, n.y, `${n.width}px`, `${n.height}px`]),
    );

    // Every shell answers at the size of its node: the emulator's rows and columns are the pty's.
    for (const { id, name } of slots) {
      await waitFor(async () => (await bufferLines(s, id, 5)).some((l) => l.trim() !== ''), {
        what: `the prompt of ${name}`, timeout: 30000,
      });
    }
    for (const { id, name } of slots) {
      const size = await s.exec(`const t = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .host').__qvTerm;
        return t.rows + ' ' + t.cols;`, [id]);
      await s.invoke('pty_write', { terminalId: id, data: 'stty size\r' });
      await waitFor(async () => (await bufferLines(s, id, 10)).some((l) => l.trim() === size), {
        what: `${name} running at ${size}`, timeout: 20000,
      });
    }

    // The ropes between saved terminals come back between the same terminals (by name); the one
    // to a node that is gone does not.
    const byId = new Map(slots.map((n) => [n.id, n.name]));
    const pairs = await waitFor(async () => {
      const r = await s.invoke('connections_list');
      return r.ok?.length === 2 ? r.ok : null;
    }, { what: 'the restored ropes' });
    assert.deepEqual(pairs.map((p) => [byId.get(p.a), byId.get(p.b)].sort().join('-')).sort(), ['Builder-Reviewer', 'Reviewer-Tester']);
    await waitFor(() => s.exec(`return document.querySelectorAll('.qv-rope').length === 2`), { what: 'two ropes drawn' });
  } finally {
    await s.close();
  }
});
