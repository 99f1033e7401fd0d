// Two programs on one data folder: an agent of the second writes a note that the first shows in
// a node, and the user then types into that node. The first program's copy of the note in memory
// still holds the older text, so its save must look at the file: both texts are kept, the
// agent's under the note's name, the user's beside it as its copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, typeKeys, waitFor, writeWorkspace } from './webdriver.js';

const ROUNDS = 3;
const notesFolder = (home) => join(home, '.quorvane', 'workspaces', 'default', 'notes');
const EDITOR = '.qv-node-slot[data-kind="note"] textarea.editor';

const notesOnDisk = (home) =>
  Object.fromEntries(
    readdirSync(notesFolder(home))
      .filter((f) => f.endsWith('.md'))
      .map((f) => [f, readFileSync(join(notesFolder(home), f), 'utf8')]),
  );

test('an agent of a second program writes a note between the load and the save of the first: both texts are kept', async () => {
  for (let round = 0; round < ROUNDS; round++) {
    const first = await startApp({
      prepareHome: (home) => {
        mkdirSync(notesFolder(home), { recursive: true });
        writeFileSync(join(notesFolder(home), 'plan.md'), 'v1');
        writeWorkspace(home, {
          camera: { x: 0, y: 0, zoom: 1 },
          nodes: [{ id: 'n-plan', name: 'plan', x: 100, y: 100, width: 320, height: 240, kind: 'note' }],
          connections: [],
        });
      },
    });
    let second = null;
    try {
      await waitFor(() => first.exec(`const a = document.querySelector(arguments[0]); return !!a && !a.readOnly && a.value === 'v1'`, [EDITOR]), {
        timeout: 30000, what: 'the note node',
      });
      second = await startApp({ home: first.home });
      assert.deepEqual(await second.invoke('note_set', { name: 'plan', content: "the agent's text" }), { ok: null });

      await first.click(await first.find(EDITOR));
      await typeKeys(first, " and the user's line");
      // Leaving the editor saves at once.
      await first.exec(`document.querySelector(arguments[0]).blur()`, [EDITOR]);
      await waitFor(() => Object.keys(notesOnDisk(first.home)).length === 2, { what: 'the copy on disk' });
      assert.deepEqual(notesOnDisk(first.home), {
        'plan.md': "the agent's text",
        'plan _my copy_.md': "v1 and the user's line",
      }, `round ${round}`);
      // The first program's node now shows the agent's text.
      await waitFor(() => first.exec(`return document.querySelector(arguments[0]).value === "the agent's text"`, [EDITOR]), {
        what: "the agent's text in the node",
      });
    } finally {
      await second?.close({ keepHome: true });
      await first.close();
    }
  }
});
