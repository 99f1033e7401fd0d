// The saved canvas comes back at start, and its ropes reach the back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

test('a saved workspace is restored under new ids and its ropes are replayed', async () => {
  const doc = {
    nodes: [
      { id: 'old-t1', name: 'Label one', x: 100, y: 100, width: 260, height: 120, kind: 'text', text: 'one', fontSize: 22 },
      { id: 'old-t2', name: 'Label two', x: 500, y: 100, width: 260, height: 120, kind: 'text', text: 'two', fontSize: 22 },
      { id: 'old-n', name: 'Plan', x: 100, y: 400, width: 320, height: 260, kind: 'note' },
    ],
    camera: { x: 0, y: 0, zoom: 1 },
    connections: [{ a: 'old-t1', b: 'old-t2' }, { a: 'old-t2', b: 'old-n' }],
  };
  const s = await startApp({
    prepareHome(home) {
      const dir = join(home, '.quorvane', 'workspaces', 'default');
      mkdirSync(join(dir, 'notes'), { recursive: true });
      writeFileSync(join(dir, 'workspace.json'), JSON.stringify(doc));
      writeFileSync(join(dir, 'notes', 'Plan.md'), '# Plan\n');
    },
  });
  try {
    const ropes = await waitFor(async () => {
      const r = await s.invoke('connections_list');
      return r.ok?.length === 2 ? r.ok : null;
    }, { what: 'two ropes in the back end', timeout: 15000 });
    const ends = ropes.flatMap((r) => [r.a, r.b]);
    assert.ok(!ends.includes('old-t1') && !ends.includes('old-t2'), 'nodes get new ids');
    assert.ok(ends.includes('note:Plan'), 'a rope to a note reaches the back end by the note\'s name');
    assert.deepEqual(await s.invoke('note_get', { name: 'Plan' }), { ok: '# Plan\n' });
  } finally {
    await s.close();
  }
});

test('a note typed through the back end is on disk', async () => {
  const s = await startApp();
  try {
    assert.deepEqual(await s.invoke('note_set', { name: 'Ideas', content: 'ship it' }), { ok: null });
    const file = join(s.home, '.quorvane', 'workspaces', 'default', 'notes', 'Ideas.md');
    await waitFor(() => existsSync(file), { what: 'the note file' });
    assert.equal(readFileSync(file, 'utf8'), 'ship it');
  } finally {
    await s.close();
  }
});
