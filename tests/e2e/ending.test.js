// Every end asked for from outside goes the way a closed window does: a change the canvas has
// not saved yet (its save waits for 30 s of quiet) is in workspace.json afterwards, and the
// run's folder is gone. SIGTERM (a logout), SIGINT (Ctrl+C), SIGHUP (its terminal closed) and
// the display going away (the X server ended), which takes the page's web process with it:
// then the program writes the canvas the page handed over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { newTerminal, ownDisplay, startApp, waitFor, workspaceFile, writeWorkspace } from './webdriver.js';

const saved = {
  camera: { x: 0, y: 0, zoom: 1 },
  nodes: [{ id: 'saved-a', name: 'Builder', x: 0, y: 0, width: 520, height: 340, kind: 'terminal' }],
  connections: [],
};

const ends = [
  { name: 'SIGTERM', end: (pid) => process.kill(pid, 'SIGTERM'), code: 0 },
  { name: 'SIGINT', end: (pid) => process.kill(pid, 'SIGINT'), code: 0 },
  { name: 'SIGHUP', end: (pid) => process.kill(pid, 'SIGHUP'), code: 0 },
  { name: 'the display going away', ownDisplay: true, end: (_pid, server) => process.kill(server.pid, 'SIGKILL'), code: 1 },
];

for (const { name, ownDisplay: own, end, code } of ends) {
  test(`${name}: the canvas changed just before is saved, the run folder removed`, async () => {
    const x = own ? await ownDisplay() : null;
    const s = await startApp({
      prepareHome: (home) => writeWorkspace(home, saved),
      env: { SHELL: '/bin/bash', QV_E2E_NOTE_START: '1', ...(x ? { DISPLAY: x.display } : {}) },
    });
    try {
      await waitFor(() => s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length === 1`), {
        what: 'the saved terminal', timeout: 30000,
      });
      // A terminal added and two zoom steps: the canvas saves them only after 30 s of quiet.
      await newTerminal(s);
      for (let i = 0; i < 2; i++) await s.exec(`document.querySelector('button[aria-label="Zoom in"]').click()`);
      await waitFor(() => s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length === 2`), {
        what: 'the new terminal',
      });
      assert.deepEqual(JSON.parse(readFileSync(workspaceFile(s.home), 'utf8')), saved, 'not saved before the end');
      // The page has handed the changed canvas over (the e2e build notes it): with the display
      // gone the page is gone too, and what the program holds is all there is.
      await waitFor(() => [...s.exitLog().matchAll(/^held 2 (\S+)$/gm)].some((m) => Math.abs(Number(m[1]) - 1.44) < 1e-9), {
        what: 'the changed canvas handed over',
      });
      const pid = Number(/^start \S+ (\d+)$/m.exec(s.exitLog())[1]);
      const runDirs = () => readdirSync(join(s.home, 'tmp')).filter((n) => /^quorvane-[0-9a-f]{8}$/.test(n));
      assert.equal(runDirs().length, 1);

      end(pid, x?.server);
      await waitFor(() => /^exit /m.test(s.exitLog()), { what: 'the program to end', timeout: 30000 });
      assert.match(s.exitLog(), new RegExp(`^exit ${code}$`, 'm'));

      const doc = JSON.parse(readFileSync(workspaceFile(s.home), 'utf8'));
      assert.equal(doc.nodes.length, 2, JSON.stringify(doc.nodes));
      assert.ok(Math.abs(doc.camera.zoom - 1.44) < 1e-9, `zoom ${doc.camera.zoom}`);
      assert.deepEqual(runDirs(), []);
    } finally {
      await s.close();
      x?.close();
    }
  });
}
