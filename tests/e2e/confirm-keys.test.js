// A confirm waits until the page has seen every key the program handed it, so the program must
// count each key press once, whatever the key: a modifier, an F-key or Ctrl+C counted twice made
// every later confirm wait for a key that never came, until it gave up. Keys and clicks come
// from the X server (xdotool), as a user's do. Each case checks the program's count against the
// presses made and the page's, and prints how long the confirm after it took.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { newTerminal, savedPrompt, startApp, waitFor } from './webdriver.js';

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

// Key presses as xdotool makes them, with how many presses each is (undefined: auto-repeat,
// whose count the X server decides).
const KEYS = [
  { name: 'a capital', keys: () => xdotool('key', 'shift+h'), presses: 2 },
  { name: 'Ctrl+C', keys: () => xdotool('key', 'ctrl+c'), presses: 2 },
  { name: 'an F-key', keys: () => xdotool('key', 'F2'), presses: 1 },
  { name: 'Shift+Tab', keys: () => xdotool('key', 'shift+Tab'), presses: 2 },
  { name: 'Ctrl+Enter', keys: () => xdotool('key', 'ctrl+Return'), presses: 2 },
  {
    name: 'an auto-repeated key',
    keys: () => {
      xdotool('keydown', 'x');
      execFileSync('sleep', ['0.8']);
      xdotool('keyup', 'x');
    },
  },
];

// Counts the page's keydowns from here on.
const COUNT_PAGE_KEYS = `if (!window.__keys) { window.__keys = { n: 0 };
  addEventListener('keydown', () => window.__keys.n++, true); }`;

async function programCount(s) {
  const r = await s.invoke('keys_pressed');
  assert.equal(typeof r.ok, 'number', JSON.stringify(r));
  return r.ok;
}

/** Makes the presses, then checks that the program counted as many as were made and the page saw. */
async function pressAndCount(s, { name, keys, presses }) {
  await s.exec(COUNT_PAGE_KEYS);
  const program0 = await programCount(s);
  const page0 = await s.exec('return window.__keys.n');
  keys();
  if (presses !== undefined) {
    await waitFor(async () => (await s.exec('return window.__keys.n')) - page0 >= presses, { what: `the page's keys (${name})` });
    assert.equal((await programCount(s)) - program0, presses, `${name}: presses the program counted`);
  }
  const page = (await s.exec('return window.__keys.n')) - page0;
  assert.equal((await programCount(s)) - program0, page, `${name}: presses the program counted against the page's`);
}

const center = (s, css, text) =>
  s.exec(`const b = [...document.querySelectorAll(arguments[0])].find((e) => !arguments[1] || e.textContent.trim() === arguments[1]);
    const r = b.getBoundingClientRect();
    return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];`, [css, text ?? null]);

// The time from the last press or click to the dialog's end, in the page's clock.
const WATCH_DIALOG = `window.__confirm = { at: 0, done: 0 };
  const mark = () => (window.__confirm.at = performance.now());
  addEventListener('mousedown', mark, { capture: true, once: true });
  addEventListener('keydown', mark, { capture: true });
  const o = new MutationObserver(() => {
    if (document.querySelector('[role="dialog"]')) return;
    window.__confirm.done = performance.now();
    removeEventListener('keydown', mark, { capture: true });
    o.disconnect();
  });
  o.observe(document.body, { childList: true, subtree: true });`;

async function confirmTime(s) {
  const c = await waitFor(() => s.exec('return window.__confirm.done ? window.__confirm : null'), { what: 'the dialog to close', timeout: 30000 });
  return Math.round(c.done - c.at);
}

async function openNewTerminal(s) {
  await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
  await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
}

test('each key press is counted once, and the confirms after them answer at once', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  const figures = [];
  try {
    const terminal = await newTerminal(s);
    const terminals = () => s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length`);
    for (const k of KEYS) {
      // Into the terminal, as an agent's user types.
      await s.exec(`document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm.focus()`, [terminal]);
      await pressAndCount(s, k);
      // Then "Create" in the New terminal dialog, clicked.
      const before = await terminals();
      await openNewTerminal(s);
      await s.exec(WATCH_DIALOG);
      const [x, y] = await center(s, '[role="dialog"] button', 'Create');
      xdotool('mousemove', String(x), String(y), 'click', '1');
      figures.push(`"Create" after ${k.name}: ${await confirmTime(s)} ms`);
      await waitFor(async () => (await terminals()) > before, { what: 'the new terminal' });
    }

    // Ctrl+Enter in the dialog confirms it.
    await openNewTerminal(s);
    await s.exec(WATCH_DIALOG);
    await pressAndCount(s, KEYS.find((k) => k.name === 'Ctrl+Enter'));
    figures.push(`Ctrl+Enter in the New terminal dialog: ${await confirmTime(s)} ms`);

    // A role prompt with a capital in it, confirmed by a click at once.
    await openNewTerminal(s);
    await s.exec(`[...document.querySelectorAll('[role="dialog"] [role="tab"]')].find((t) => t.textContent === 'Role').click();
      document.querySelector('[data-role-card="new"]').click();`);
    const field = await s.find('textarea[placeholder^="Role prompt"]');
    await s.exec(`const n = document.querySelector('input[placeholder^="Role name"]');
      n.value = 'Reviewer'; n.dispatchEvent(new Event('input', { bubbles: true }));`);
    await s.click(field);
    await s.exec(COUNT_PAGE_KEYS);
    const program0 = await programCount(s);
    const page0 = await s.exec('return window.__keys.n');
    const [x, y] = await center(s, '[role="dialog"] button', 'Create role');
    const started = Date.now();
    xdotool('type', '--delay', '5', 'You review code');
    xdotool('mousemove', String(x), String(y), 'click', '1');
    assert.equal(await waitFor(() => savedPrompt(s.home, 'Reviewer'), { what: 'the role', timeout: 30000 }), 'You review code');
    figures.push(`"Create role" after typing "You review code": ${Date.now() - started} ms from the first key`);
    const page = (await s.exec('return window.__keys.n')) - page0;
    assert.equal((await programCount(s)) - program0, page, 'the prompt: presses the program counted against the page\'s');

    console.log(figures.join('\n'));
  } finally {
    await s.close();
  }
});
