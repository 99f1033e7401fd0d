// A note node added as soon as the toolbar shows, typed into, a setting changed, then the
// program ended from outside: after the next start the node is on the canvas with every key
// typed, the setting holds and the run's folder is gone. With the display gone the page goes
// with it, so what it handed over is all the program has to write.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { ownDisplay, startApp, typeKeys, waitFor } from './webdriver.js';

const TYPED = 'every key typed before the end';
const notesFolder = (home) => join(home, '.quorvane', 'workspaces', 'default', 'notes');
const NOTE_EDITOR = '.qv-node-slot[data-kind="note"] textarea.editor';

const ends = [
  { name: 'SIGTERM', end: (pid) => process.kill(pid, 'SIGTERM'), code: 0 },
  { name: 'the display going away', ownDisplay: true, end: (_pid, server) => process.kill(server.pid, 'SIGKILL'), code: 1 },
  // The page's web process first: the program would load the page again on a display that is
  // about to go, and WebKit ends the process over it unless the end runs before.
  {
    name: 'the web process ending 30 ms before the display',
    ownDisplay: true,
    end: async (pid, server) => {
      process.kill(webProcessOf(pid), 'SIGKILL');
      await new Promise((r) => setTimeout(r, 30));
      process.kill(server.pid, 'SIGKILL');
    },
    code: 1,
  },
];

// The program's web process: its child named so (the kernel cuts the name to 15 bytes).
function webProcessOf(pid) {
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${d}/stat`, 'utf8');
    } catch {
      continue;
    }
    const m = /^\d+ \((.*)\) \S (\d+)/.exec(stat);
    if (m && Number(m[2]) === pid && m[1].startsWith('WebKitWebProces')) return Number(d);
  }
  throw new Error(`no web process of ${pid}`);
}
const runDirs = (home) => readdirSync(join(home, 'tmp')).filter((n) => /^quorvane-[0-9a-f]{8}$/.test(n));

for (const { name, ownDisplay: own, end, code } of ends) {
  test(`${name}: a note node added and typed into is there after the next start, with its text, and a setting changed holds`, async () => {
    const x = own ? await ownDisplay() : null;
    let s = await startApp({ env: { QV_E2E_NOTE_START: '1', ...(x ? { DISPLAY: x.display } : {}) } });
    const home = s.home;
    try {
      await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add note"]')`), {
        timeout: 30000, what: 'the toolbar',
      });
      await s.exec(`document.querySelector('button[aria-label="Add note"]').click()`);
      await waitFor(() => s.exec(`const a = document.querySelector(arguments[0]); return !!a && !a.readOnly`, [NOTE_EDITOR]), {
        timeout: 30000, what: 'the note node',
      });
      await s.click(await s.find(NOTE_EDITOR));
      await typeKeys(s, TYPED);
      await s.click(await s.find('button[aria-label="Settings"]'));
      await s.click(await s.find('[role="radiogroup"][aria-label="Background"] [role="radio"]:nth-child(2)'));
      // The program holds the canvas with the node, the note's whole text and the setting (the e2e
      // build notes each); the saves are not all due yet, and with the display gone the page
      // cannot make them.
      const held = (what) => [...s.exitLog().matchAll(new RegExp(`^held ${what} (.*)$`, 'gm'))].map((m) => JSON.parse(m[1]));
      // Leaving the note for the settings saved it at once, unless its hand-over came first.
      const noteKept = () =>
        held('note').some((a) => a.content === TYPED) ||
        readdirSync(notesFolder(home)).some((f) => readFileSync(join(notesFolder(home), f), 'utf8') === TYPED);
      await waitFor(() => noteKept() && held('preferences').some((a) => a.value.canvasBackground === 'dots') &&
        /^held 1 /m.test(s.exitLog()), { what: 'the node, its text and the setting handed over', timeout: 30000 });
      const pid = Number(/^start \S+ (\d+)$/m.exec(s.exitLog())[1]);
      await end(pid, x?.server);
      await waitFor(() => /^exit /m.test(s.exitLog()), { what: 'the program to end', timeout: 30000 });
      assert.match(s.exitLog(), new RegExp(`^exit ${code}$`, 'm'));
      assert.deepEqual(runDirs(home), []);
      await s.close({ keepHome: true });

      s = await startApp({ home });
      const shown = await waitFor(() => s.exec(`
        const areas = [...document.querySelectorAll(arguments[0])];
        return areas.length && areas.every((a) => !a.readOnly) ? areas.map((a) => a.value) : null;`, [NOTE_EDITOR]), {
        timeout: 30000, what: 'the note node after the start',
      });
      assert.deepEqual(shown, [TYPED]);
      assert.equal(await s.exec(`return document.querySelector('.qv-canvas').dataset.bg`), 'dots');
    } finally {
      await s.close();
      x?.close();
    }
  });
}
