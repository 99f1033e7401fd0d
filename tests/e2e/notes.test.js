// Notes written through the page and by agents land in the notes folder and come back, under
// the names they were written as, when the program starts again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { COLLECT_OUTPUT, startApp, waitFor } from './webdriver.js';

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

// Collects every "pty:output" chunk per terminal in the page.
const COLLECT = `const done = arguments[arguments.length - 1];
  ${COLLECT_OUTPUT}.then(() => done(true));`;

/** Runs a command line in a new shell of the program, as an agent in a terminal would; resolves with what it printed. */
async function inTerminal(s, id, line) {
  await s.execAsync(COLLECT);
  assert.deepEqual(await s.invoke('pty_spawn', { terminalId: id, name: id, rows: 30, cols: 400, command: null }), { ok: null });
  // The marker is computed by the shell, so the echoed command line never matches it.
  await s.invoke('pty_write', { terminalId: id, data: `${line}; echo END-$((40+2))\r` });
  const out = await waitFor(async () => {
    const o = (await s.exec('return window.__out[arguments[0]] ?? ""', [id])) ?? '';
    return o.includes('END-42') ? o : null;
  }, { what: `"${line}" to finish`, timeout: 30000 });
  return out.slice(out.lastIndexOf(line) + line.length);
}

test('notes an agent writes under names the file names cannot hold are read back after a restart', async () => {
  const names = [['Plan: A', 'text of plan A'], ['Über/dir', 'text über'], ['Note 1 (my copy)', 'the copy']];
  const env = { SHELL: '/bin/bash' };
  let s = await startApp({ env });
  const home = s.home;
  try {
    const writes = names.map(([n, t]) => `quorvane note write "${n}" "${t}"`).join(' && ');
    const wrote = await inTerminal(s, 'e2e-writer', writes);
    assert.doesNotMatch(wrote, /quorvane:/, 'the writes succeed');
    await s.close({ keepHome: true });

    s = await startApp({ env, home });
    const reads = names.map(([n]) => `quorvane note read "${n}"; echo`).join('; ');
    const out = await inTerminal(s, 'e2e-reader', reads);
    for (const [name, text] of names) assert.ok(out.includes(text), `"${name}" reads back: ${JSON.stringify(out)}`);
    assert.doesNotMatch(out, /no note named/);
    const listed = await s.invoke('note_list', {});
    assert.deepEqual(listed.ok.map((n) => n.name).sort(), names.map(([n]) => n).sort());
    // The page reads a name that no note has as the empty text, and no note comes of it.
    assert.equal((await s.invoke('note_get', { name: 'Plan_ A' })).ok, '');
    assert.ok(!(await s.invoke('note_list', {})).ok.some((n) => n.name === 'Plan_ A'));
  } finally {
    await s.close({ keepHome: true });
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
});

test('the copy a note node keeps of text changed elsewhere shows that text after a restart', async () => {
  const prepareHome = (home) => {
    mkdirSync(join(home, '.quorvane'), { recursive: true });
    writeFileSync(join(home, '.quorvane', 'preferences.json'), JSON.stringify({ autoSaveIntervalSeconds: 5 }));
  };
  let s = await startApp({ prepareHome });
  const home = s.home;
  const workspace = join(home, '.quorvane', 'workspaces', 'default', 'workspace.json');
  try {
    await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add note"]')`), { timeout: 30000, what: 'the toolbar' });
    await s.exec(`document.querySelector('button[aria-label="Add note"]').click()`);
    const name = await waitFor(() => s.exec(`
      const n = document.querySelector('.qv-node-slot[data-kind="note"]');
      const area = n && n.querySelector('textarea.editor');
      return area && !area.readOnly ? n.querySelector('.name').textContent : null;`), { what: 'the note node' });

    // The user types while another writer changes the note: the page's save, 600 ms later, finds
    // the note changed and keeps the user's text as a copy.
    await s.execAsync(`const done = arguments[arguments.length - 1];
      const area = document.querySelector('.qv-node-slot[data-kind="note"] textarea.editor');
      area.value = 'what the user typed';
      area.dispatchEvent(new Event('input', { bubbles: true }));
      window.__quorvane_ipc.invoke('note_set', { name: arguments[0], content: 'what the agent wrote' }).then(() => done(true));`, [name]);
    const copy = `${name} (my copy)`;
    await waitFor(async () => (await s.invoke('note_get', { name: copy })).ok === 'what the user typed', { what: 'the copy' });
    await waitFor(() => existsSync(workspace) && readFileSync(workspace, 'utf8').includes(copy), { timeout: 30000, what: 'the canvas saved with the copy' });
    await s.close({ keepHome: true });

    s = await startApp({ home });
    const shown = await waitFor(() => s.exec(`
      const out = {};
      for (const n of document.querySelectorAll('.qv-node-slot[data-kind="note"]')) {
        const area = n.querySelector('textarea.editor');
        if (!area || area.readOnly) return null;
        out[n.querySelector('.name').textContent] = area.value;
      }
      return Object.keys(out).length === 2 ? out : null;`), { timeout: 30000, what: 'both note nodes loaded' });
    assert.deepEqual(shown, { [name]: 'what the agent wrote', [copy]: 'what the user typed' });
  } finally {
    await s.close({ keepHome: true });
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  }
});
