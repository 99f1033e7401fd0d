// Notes written through the page land in the notes folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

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
