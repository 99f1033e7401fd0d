// What a person does on the canvas, in the real program with real shells.
import { test } from 'node:test';
import assert from 'node:assert/strict';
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
