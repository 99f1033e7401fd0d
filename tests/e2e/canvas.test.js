// What a person does on the canvas, in the real program with real shells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

test('a shell started from the New terminal dialog answers with its own node id', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.click(await s.find('button[aria-label="Add terminal"]'));
    await s.find('[role="dialog"]');
    await s.click(await s.find('[role="dialog"] .qv-btn.primary'));
    const nodeId = await waitFor(
      () => s.exec('return document.querySelector("[data-node-id] .xterm")?.closest("[data-node-id]")?.dataset.nodeId ?? null'),
      { what: 'a terminal node' },
    );
    // The shell is up once its prompt is on screen; then type into the terminal widget.
    await waitFor(async () => (await s.invoke('pty_get_scrollback', { terminalId: nodeId })).ok?.length > 0, {
      what: 'the shell prompt',
      timeout: 20000,
    });
    const input = await s.find(`[data-node-id="${nodeId}"] textarea`);
    await s.sendKeys(input, 'echo "node=[$QUORVANE_TERMINAL_ID]"\n');
    const screen = await waitFor(async () => {
      const text = await s.exec(
        'return document.querySelector(`[data-node-id="${arguments[0]}"] .xterm-rows`)?.textContent ?? ""',
        [nodeId],
      );
      return text.includes(`node=[${nodeId}]`) ? text : null;
    }, { what: 'the node id on the terminal screen', timeout: 20000 });
    assert.ok(screen.includes(`node=[${nodeId}]`));
  } finally {
    await s.close();
  }
});

test('a note typed in a note node is on disk after the save delay', async () => {
  const s = await startApp();
  try {
    await s.click(await s.find('button[aria-label="Add note"]'));
    const editor = await s.find('[data-node-id] textarea.editor:not([readonly])');
    const name = await s.exec(
      'return document.querySelector("textarea.editor").closest("[data-node-id]").querySelector(".name").textContent',
    );
    await s.sendKeys(editor, 'written by hand');
    const file = join(s.home, '.quorvane', 'workspaces', 'default', 'notes', `${name}.md`);
    const text = await waitFor(() => (existsSync(file) && readFileSync(file, 'utf8').includes('hand') ? readFileSync(file, 'utf8') : null), {
      what: 'the note on disk',
    });
    assert.equal(text, 'written by hand');
  } finally {
    await s.close();
  }
});

test('the restart button leaves a live shell', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.click(await s.find('button[aria-label="Add terminal"]'));
    await s.click(await s.find('[role="dialog"] .qv-btn.primary'));
    const nodeId = await waitFor(
      () => s.exec('return document.querySelector("[data-node-id] .xterm")?.closest("[data-node-id]")?.dataset.nodeId ?? null'),
      { what: 'a terminal node' },
    );
    const scrollback = async () => (await s.invoke('pty_get_scrollback', { terminalId: nodeId })).ok ?? '';
    await waitFor(async () => (await scrollback()).length > 0, { what: 'the first prompt', timeout: 20000 });
    await s.execAsync(`const done = arguments[arguments.length - 1]; window.__st = [];
      window.__quorvane_ipc.listen('terminal:status', (e) => window.__st.push(e.payload.terminalId.slice(0,4) + ':' + e.payload.status)).then(() => done(1));`);
    await s.click(await s.find(`[data-node-id="${nodeId}"] button[title="Neu starten"]`));
    // The old shell ends and a new one starts under the same id; it must answer.
    await new Promise((r) => setTimeout(r, 1500));
    const input = await s.find(`[data-node-id="${nodeId}"] textarea`);
    await waitFor(async () => {
      await s.sendKeys(input, 'echo "alive-$((40+2))"\n');
      return (await scrollback()).includes('alive-42');
    }, { what: 'the restarted shell answering', timeout: 20000, interval: 2000 });
    // Its status mark comes back from "done" once the poller sees the new shell.
    const dotOf = () => s.exec(`return document.querySelector('[data-node-id="${nodeId}"] .qv-status-dot')?.dataset.status`);
    await waitFor(async () => (await dotOf()) !== 'done', { what: 'a live status mark', timeout: 5000 }).catch(async (e) => {
      throw new Error(`${e.message}; status events: ${JSON.stringify(await s.exec('return window.__st'))}`);
    });
  } finally {
    await s.close();
  }
});
