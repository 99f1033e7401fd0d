// Copying out of a terminal node in the real window: a selection plus Ctrl+Shift+C (or
// Ctrl+Insert) goes to the clipboard, and Ctrl+Shift+V pastes it back; Ctrl+C stays the interrupt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

const CTRL = '\uE009';
const SHIFT = '\uE008';
const INSERT = '\uE016';
const ENTER = '\uE007';

// One terminal node, restored from the canvas document.
function oneTerminal(home) {
  const dir = join(home, '.quorvane', 'workspaces', 'default');
  mkdirSync(dir, { recursive: true });
  const node = { id: 'saved', name: 'Copy', x: 40, y: 40, width: 900, height: 420, kind: 'terminal' };
  writeFileSync(join(dir, 'workspace.json'), JSON.stringify({ camera: { x: 260, y: 60, zoom: 1 }, nodes: [node], connections: [] }));
}

// The rows on screen, from the emulator (the renderer draws into a canvas, not into text).
const TERM = `const term = document.querySelector('[data-terminal-area] .host')?.__qvTerm;`;
const screen = (s) => s.exec(`${TERM}
  if (!term) return '';
  const b = term.buffer.active;
  const rows = [];
  for (let y = b.viewportY; y < b.viewportY + term.rows; y++) rows.push(b.getLine(y)?.translateToString(true) ?? '');
  return rows.join('\\n');`);

/** Presses a chord: the modifiers held, the key pressed and released, the modifiers released. */
function chord(s, modifiers, key) {
  const down = [...modifiers, key].map((value) => ({ type: 'keyDown', value }));
  const up = [key, ...modifiers.reverse()].map((value) => ({ type: 'keyUp', value }));
  return s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions: [...down, ...up] }] });
}

async function typeText(s, text) {
  const actions = [];
  for (const ch of text) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
  await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions }] });
}

/** Double-clicks the word that a screen row holds alone, which selects it. */
async function selectWord(s, word) {
  const at = await s.exec(
    `${TERM}
     const b = term.buffer.active;
     let row = -1;
     for (let y = 0; y < term.rows; y++) if (b.getLine(b.viewportY + y)?.translateToString(true).trim() === arguments[0]) row = y;
     if (row < 0) return null;
     const cell = term._core._renderService.dimensions.css.cell;
     const r = term.element.querySelector('.xterm-screen').getBoundingClientRect();
     return { x: Math.round(r.left + cell.width / 2), y: Math.round(r.top + (row + 0.5) * cell.height) }; // on its first letter`,
    [word],
  );
  assert.ok(at, `a row holding ${word}`);
  const click = [{ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }];
  await s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
      actions: [{ type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' }, ...click, ...click] }],
  });
  await waitFor(() => s.exec(`${TERM} return term.getSelection() === arguments[0]`, [word]), { what: 'the word selected' });
}

test('a terminal selection is copied with Ctrl+Shift+C and Ctrl+Insert; Ctrl+C interrupts', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' }, prepareHome: oneTerminal });
  try {
    const textarea = await s.find('.xterm-helper-textarea', { timeout: 30000 });
    await waitFor(async () => /[$#] *$/m.test(await screen(s)), { what: 'the prompt', timeout: 30000 });
    await s.click(await s.find('.xterm-screen'));
    // The quotes keep the word itself out of the typed command line.
    await typeText(s, "echo COPY''ME-42" + ENTER);
    await waitFor(async () => /^COPYME-42$/m.test(await screen(s)), { what: 'the printed word' });
    await selectWord(s, 'COPYME-42');
    await chord(s, [CTRL, SHIFT], 'C');
    await s.click(textarea).catch(() => {});
    await typeText(s, 'echo X');
    await chord(s, [CTRL, SHIFT], 'V');
    await typeText(s, ENTER);
    await waitFor(async () => (await screen(s)).includes('echo XCOPYME-42'), { what: 'the pasted copy', timeout: 15000 });

    await typeText(s, "echo INS''ERT-7" + ENTER);
    await waitFor(async () => /^INSERT-7$/m.test(await screen(s)), { what: 'the second word' });
    await selectWord(s, 'INSERT-7');
    await chord(s, [CTRL], INSERT);
    await typeText(s, 'echo Y');
    await chord(s, [CTRL, SHIFT], 'V');
    await typeText(s, ENTER);
    await waitFor(async () => (await screen(s)).includes('echo YINSERT-7'), { what: 'the Ctrl+Insert copy', timeout: 15000 });

    // With a selection on the screen, Ctrl+C is still the interrupt.
    await selectWord(s, 'INSERT-7');
    await typeText(s, 'sleep 60' + ENTER);
    await chord(s, [CTRL], 'c');
    await typeText(s, "echo AFTER''-INT" + ENTER);
    await waitFor(async () => /^AFTER-INT$/m.test(await screen(s)), { what: 'the shell back after ^C', timeout: 15000 });
  } finally {
    await s.close();
  }
});
