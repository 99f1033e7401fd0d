// A page loaded again while its terminals run: it takes them back instead of starting new ones.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  openWorkspace,
  screenText,
  terminalAt,
  waitForDrawn,
  waitForScreen,
} from './support/workspace.js';

// In the page: whether a terminal node's canvas shows its cursor colour in the cursor's cell
// (an unfocused terminal draws its cursor as an outline, so any of the cell's pixels counts).
function cursorDrawn(id) {
  const host = document.querySelector(
    `.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`,
  );
  const term = host.__qvTerm;
  const cell = term._core._renderService.dimensions.device.cell;
  const b = term.buffer.active;
  const x = Math.round(b.cursorX * cell.width);
  const y = Math.round(b.cursorY * cell.height);
  const data = host
    .querySelector('canvas.qv-terminal-canvas')
    .getContext('2d')
    .getImageData(x, y, Math.ceil(cell.width), Math.ceil(cell.height)).data;
  const c = term._core._themeService.colors.cursor.rgba;
  const want = [(c >>> 24) & 255, (c >>> 16) & 255, (c >>> 8) & 255];
  for (let i = 0; i < data.length; i += 4)
    if (want.every((v, k) => Math.abs(data[i + k] - v) <= 3)) return true;
  return false;
}

test('running terminals are taken back: saved ones replay instead of spawning, unsaved ones and recruits come back as nodes', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1'), terminalAt('Terminal 2', 260, 500)],
    setup: () => {
      const running = ['saved-Terminal 1', 'unsaved', 'recruit'];
      window.__fake.handlers.pty_sessions = () => [
        { terminalId: 'saved-Terminal 1', name: 'Terminal 1', attached: false, serial: 1 },
        {
          terminalId: 'unsaved',
          name: 'Terminal 3',
          command: 'claude',
          attached: false,
          serial: 2,
        },
        { terminalId: 'recruit', name: 'Reviewer', attached: true, serial: 3 },
      ];
      window.__fake.handlers.pty_replay = ({ terminalId }) => {
        if (!running.includes(terminalId)) return false;
        setTimeout(() =>
          window.__fake.emit('pty:replay', { terminalId, data: `screen of ${terminalId}\r\n` }),
        );
        return true;
      };
    },
  });
  const { page } = app;
  // "Terminal 2" has no running terminal: it alone spawns.
  await app.waitCall('pty_resize', 3);
  const spawned = (await app.calls('pty_spawn')).map((c) => c.args.terminalId);
  assert.deepEqual(spawned, ['saved-Terminal 2']);
  for (const id of ['saved-Terminal 1', 'unsaved', 'recruit']) {
    await waitForScreen(page, id, `screen of ${id}`);
  }
  const life = (id) => page.locator(`[data-node-id="${id}"] [data-life]`).getAttribute('data-life');
  assert.deepEqual([await life('unsaved'), await life('recruit')], ['alive', 'attached']);
  assert.ok(!(await screenText(page, 'saved-Terminal 2')).includes('screen of'));
  // Each terminal taken back shows its cursor, none of them focused or typed into.
  for (const id of ['saved-Terminal 1', 'unsaved', 'recruit']) {
    await waitForDrawn(page, id);
    assert.ok(await page.evaluate(cursorDrawn, id), `the cursor of ${id}`);
  }
});

test('what is not saved yet is saved when the page goes', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  await app.waitCall('connections_list');
  await page.locator('button[aria-label="Add terminal"]').click();
  await page.locator('[role="dialog"] .qv-btn.primary').click();
  await app.waitCall('pty_spawn', 2);
  assert.equal((await app.calls('save_workspace')).length, 0);
  await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
  const saved = (await app.calls('save_workspace')).map((c) => c.args.state.nodes.length);
  assert.deepEqual(saved, [2]);
});
