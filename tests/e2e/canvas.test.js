// What a person does on the canvas, in the real program with real shells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bufferLines, dragBy, newTerminal, rectOf, startApp, typeKeys, waitFor } from './webdriver.js';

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
      const text = (await bufferLines(s, nodeId, 40)).join('\n');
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
    const serialOf = async () => (await s.invoke('pty_sessions')).ok.find((e) => e.terminalId === nodeId)?.serial ?? 0;
    const first = await serialOf();
    await s.click(await s.find(`[data-node-id="${nodeId}"] button[title="Neu starten"]`));
    // The old shell ends and a new one starts under the same id; it must answer.
    await waitFor(async () => (await serialOf()) > first, { what: 'the new shell', timeout: 20000 });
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

test('five restarts: each new shell is shown alive with its own status, never done', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const id = await newTerminal(s);
    const slot = `.qv-node-slot[data-node-id="${id}"]`;
    const serialOf = async () => (await s.invoke('pty_sessions')).ok.find((e) => e.terminalId === id)?.serial ?? 0;
    const shown = () => s.exec(`const n = document.querySelector(arguments[0]);
      return { status: n.querySelector('.qv-status-dot')?.dataset.status ?? null, life: n.querySelector('[data-life]').dataset.life,
        done: document.querySelector('[data-agent-overview] [data-count="done"]')?.textContent ?? null };`, [slot]);
    await s.execAsync(`const done = arguments[arguments.length - 1]; window.__st = [];
      Promise.all(['terminal:status', 'pty:exit'].map((name) => window.__quorvane_ipc.listen(name,
        (e) => window.__st.push(name + ':' + (e.payload.status ?? '') + ':' + e.payload.serial)))).then(() => done(1));`);
    for (let round = 1; round <= 5; round++) {
      const before = await serialOf();
      // The old shell at rest: the new one at rest looks the same to the poller.
      await waitFor(async () => (await shown()).status === 'idle', { what: `round ${round}: the shell at rest`, timeout: 20000 });
      await s.click(await s.find(`${slot} button[title="Neu starten"]`));
      await waitFor(async () => (await serialOf()) > before, { what: `round ${round}: a new shell`, timeout: 20000 });
      // Nothing typed: a change on the screen would hide a status that is never sent again.
      const last = await waitFor(async () => {
        const now = await shown();
        return now.life === 'alive' && now.status && now.status !== 'done' ? now : null;
      }, { what: `round ${round}: the new shell shown alive`, timeout: 15000 }).catch(async (e) => {
        throw new Error(`${e.message}; shown ${JSON.stringify(await shown())}; events ${JSON.stringify(await s.exec('return window.__st'))}`);
      });
      assert.equal(last.done, '0 done', `round ${round}: the overview counts no one done`);
    }
    const input = await s.find(`${slot} textarea`);
    await s.sendKeys(input, 'echo "alive-$((40+2))"\n');
    await waitFor(async () => (await bufferLines(s, id, 10)).some((l) => l.includes('alive-42')), { what: 'the last shell answering', timeout: 20000 });
  } finally {
    await s.close();
  }
});

test('a toolbar terminal opens in view with the keys; after a drag and a resize, typed commands still run', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const first = await newTerminal(s);
    const slot = (id) => `.qv-node-slot[data-node-id="${id}"]`;
    const hasKeys = (id) => s.exec(`return !!document.activeElement?.closest(arguments[0])`, [`${slot(id)} .xterm`]);
    await waitFor(() => hasKeys(first), { what: 'keyboard focus in the new terminal' });

    // In the window, clear of the sidebar and the toolbar.
    const win = await s.exec('return { w: innerWidth, h: innerHeight }');
    const node = await rectOf(s, slot(first));
    const sidebar = await rectOf(s, 'aside[aria-label="Workspaces"]');
    const toolbar = await rectOf(s, '[role="toolbar"]');
    assert.ok(node.left >= sidebar.right && node.top >= toolbar.bottom, `clear of the panels: ${JSON.stringify(node)}`);
    assert.ok(node.right <= win.w && node.bottom <= win.h, 'inside the window');

    // Drag the first by its title bar: the keys follow it, and q, Ctrl+L reach the shell.
    const bar = await rectOf(s, `${slot(first)} [data-node-titlebar] .qv-title`);
    await dragBy(s, bar.left + 4, bar.top + bar.height / 2, 40, 30);
    await waitFor(() => hasKeys(first), { what: 'the keys back in the dragged terminal' });
    await typeKeys(s, 'echo "dragged-$((6*7))"\n');
    await waitFor(async () => (await bufferLines(s, first, 20)).some((l) => l.trim() === 'dragged-42'), {
      what: 'the command typed after the drag', timeout: 20000,
    });
    assert.equal(await s.exec('return !!document.querySelector(".qv-connect-hint")'), false);

    const handle = await rectOf(s, `${slot(first)} .qv-resize-handle`);
    await dragBy(s, handle.left + 8, handle.top + 8, 30, 20, 4);
    await waitFor(() => hasKeys(first), { what: 'the keys back in the resized terminal' });
    await typeKeys(s, 'echo "resized-$((6*7))"\n');
    await waitFor(async () => (await bufferLines(s, first, 20)).some((l) => l.trim() === 'resized-42'), {
      what: 'the command typed after the resize', timeout: 20000,
    });
    // A second one does not cover the first, and is in view too.
    const second = await newTerminal(s);
    await waitFor(() => hasKeys(second), { what: 'keyboard focus in the second terminal' });
    const a = await rectOf(s, slot(first));
    const b = await rectOf(s, slot(second));
    assert.ok(b.left >= a.right || b.top >= a.bottom || b.right <= a.left || b.bottom <= a.top, 'no overlap');
    assert.ok(b.left >= 0 && b.top >= 0 && b.right <= win.w && b.bottom <= win.h, 'the second in the window');
  } finally {
    await s.close();
  }
});
