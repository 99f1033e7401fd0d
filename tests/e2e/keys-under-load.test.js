// Under load the web view hands keys to the page one at a time and a click apart from them: a
// click on "Create role" just after the last key reached the page before the last keys did, and
// moved the focus off the field they were typed into. Keys and click come from the X server here
// (xdotool), as a user's do, with busy loops beside; every key typed before the click is in the
// role it creates.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { availableParallelism } from 'node:os';
import { savedPrompt, startApp, waitFor } from './webdriver.js';

const PROMPT = 'You review code carefully.';
const TRIES = 4;
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

test('a role prompt typed under load and confirmed at once is saved whole', async () => {
  const busy = [];
  const s = await startApp();
  try {
    await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add terminal"]')`), {
      timeout: 30000, what: 'the toolbar',
    });
    const saved = [];
    for (let i = 0; i < TRIES; i++) {
      const name = `Reviewer ${i}`;
      await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
      await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
      await s.exec(`[...document.querySelectorAll('[role="dialog"] [role="tab"]')].find((t) => t.textContent === 'Role').click();
        document.querySelector('[data-role-card="new"]').click();`);
      const field = await s.find('textarea[placeholder^="Role prompt"]');
      await s.exec(`const n = document.querySelector('input[placeholder^="Role name"]');
        n.value = arguments[0]; n.dispatchEvent(new Event('input', { bubbles: true }));`, [name]);
      await s.click(field);
      const [x, y] = await s.exec(`const b = [...document.querySelectorAll('[role="dialog"] button')]
        .find((e) => e.textContent.trim() === 'Create role').getBoundingClientRect();
        return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];`);
      // Two busy loops a core beside the program while it takes the keys and the click.
      for (let k = 0; k < 2 * availableParallelism(); k++) busy.push(spawn('sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' }));
      xdotool('type', '--delay', '5', PROMPT);
      xdotool('mousemove', String(x), String(y), 'click', '1');
      saved.push(await waitFor(() => savedPrompt(s.home, name), { timeout: 60000, what: `the role "${name}"` }));
      for (const b of busy.splice(0)) b.kill('SIGKILL');
      await waitFor(() => s.exec(`return !!document.querySelector('[data-role-card].chosen:not([data-role-card="none"])')`), { what: 'the role chosen' });
      await s.exec(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Cancel').click()`);
      await waitFor(() => s.exec(`return !document.querySelector('[role="dialog"]')`), { what: 'the dialog closed' });
    }
    assert.deepEqual(saved, Array(TRIES).fill(PROMPT));
  } finally {
    for (const b of busy) b.kill('SIGKILL');
    await s.close();
  }
});
