// Text typed as X key events (what emoji pickers, on-screen keyboards and `xdotool type` send)
// into a terminal reaches its program as typed. Such keys carry one code point each, and the web
// view hands most of them to the page as input-method commits; a cluster of several (a skin
// tone, a flag, a joined family) came out with pieces repeated. Every character here is bound to
// a key of its own before typing, so the keyboard map does not change while the keys are read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { bufferLines, newTerminal, startApp, waitFor } from './webdriver.js';

const TEXT = 'p👍🏽q w🇩🇪x 👨‍👩‍👧 ⚠️ ❤️ 日本語 ☝🏾 👩🏽‍💻 1️⃣ 🧑‍🤝‍🧑 end';
const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' });

// Binds every character of `text` beyond ASCII to a key of its own: keys with no symbol or a
// media key's, none of them a modifier (a key in the modifier map would be held as one).
function bindKeys(text) {
  const chars = [...new Set([...text].filter((c) => c.codePointAt(0) > 0x7e))];
  const modifiers = new Set([...execFileSync('xmodmap', ['-pm'], { encoding: 'utf8' }).matchAll(/\((0x[0-9a-f]+)\)/g)].map((m) => Number(m[1])));
  const free = execFileSync('xmodmap', ['-pke'], { encoding: 'utf8' })
    .split('\n')
    .map((line) => /^keycode\s+(\d+) =\s*(\S*)/.exec(line))
    .filter((m) => m && (m[2] === '' || m[2].startsWith('XF86')) && !modifiers.has(Number(m[1])))
    .map((m) => Number(m[1]));
  assert.ok(free.length >= chars.length, `${free.length} free keys for ${chars.length} characters`);
  const lines = chars.map((c, i) => {
    const sym = `U${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
    return `keycode ${free[i]} = ${sym} ${sym}`;
  });
  execFileSync('xmodmap', ['-'], { input: lines.join('\n') + '\n' });
}

test('clusters typed as X key events reach the program as typed', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash', LANG: 'C.UTF-8' } });
  try {
    const id = await newTerminal(s);
    await waitFor(() => s.exec(`return !!document.activeElement?.closest(arguments[0])`, [`.qv-node-slot[data-node-id="${id}"] .xterm`]), {
      what: 'keyboard focus in the new terminal',
    });
    bindKeys(TEXT);
    const file = join(s.home, 'typed.txt');
    // The command is not what is tested: it goes in as the program's input directly.
    await s.invoke('pty_write', { terminalId: id, data: `printf 'rea''dy\\n'; cat > '${file}'; echo cat-ended\r` });
    await waitFor(async () => (await bufferLines(s, id, 5)).includes('ready'), { what: 'cat reading', timeout: 30000 });
    xdotool('type', '--delay', '20', TEXT);
    xdotool('key', 'Return', 'ctrl+d');
    await waitFor(async () => (await bufferLines(s, id, 5)).includes('cat-ended'), { what: 'cat ending', timeout: 60000 });
    assert.ok(existsSync(file));
    assert.equal(readFileSync(file, 'utf8'), TEXT + '\n');
  } finally {
    await s.close();
  }
});
