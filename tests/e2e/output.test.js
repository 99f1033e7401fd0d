// A terminal node in the real window takes a flood of output: all of it reaches the emulator,
// in order and byte for byte, the program's memory does not grow with what was printed, and
// Ctrl+C stops it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bufferLines, newTerminal, startApp, typeKeys, waitFor } from './webdriver.js';

const MB = 1024 * 1024;
const line = (i) => `line ${String(i).padStart(8, '0')} the quick brown fox jumps over the lazy dog 0123456789`;

// Lines numbered from 0, together `megabytes` long.
function makeFile(dir, megabytes) {
  const lines = [];
  let size = 0;
  for (let i = 0; size < megabytes * MB; i++) {
    const l = line(i);
    lines.push(l);
    size += l.length + 1;
  }
  const path = join(dir, 'flood.txt');
  writeFileSync(path, lines.join('\n') + '\n');
  return { path, lines };
}

function rssKiB(pid) {
  const m = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The desktop program WebKitWebDriver started (its web processes are separate).
function appPid(s) {
  const out = execFileSync('pgrep', ['-P', String(s.driver.pid)], { encoding: 'utf8' }).trim().split('\n');
  return Number(out[0]);
}

test('50 MB printed in a terminal node all reach its emulator, in order, ending with the end line', { timeout: 600000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-flood-'));
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const { path, lines } = makeFile(dir, 50);
    const sum = execFileSync('cksum', [path], { encoding: 'utf8' }).trim().split(' ').slice(0, 2).join(' ');
    const id = await newTerminal(s);
    // The typed line holds neither the end line nor the checksum; only the output does.
    await s.invoke('pty_write', { terminalId: id, data: `clear; cat '${path}'; printf 'FLOOD%s\\n' -END; cksum < '${path}'\r` });
    const tail = await waitFor(async () => {
      const l = await bufferLines(s, id, 40);
      const end = l.indexOf('FLOOD-END');
      return end >= 0 && end + 1 < l.length && l[end + 1].trim() !== '' ? l : null;
    }, { timeout: 540000, interval: 250, what: 'the end line on screen' });
    const end = tail.indexOf('FLOOD-END');
    assert.equal(tail[end + 1].trim(), sum, 'the checksum line follows the end line');
    // The lines before the end line are the file's last lines, none lost, none out of order.
    const before = tail.slice(0, end).filter((l) => l.startsWith('line '));
    assert.ok(before.length >= 10);
    assert.deepEqual(before, lines.slice(lines.length - before.length));
    // The back end's own copy (its plain-text scrollback) agrees with what the emulator shows.
    const sb = (await s.invoke('pty_get_scrollback', { terminalId: id })).ok;
    const plain = sb.split(/\r?\n/);
    const at = plain.lastIndexOf('FLOOD-END');
    assert.ok(at > 0);
    assert.deepEqual(plain.slice(at - before.length, at), before);
    assert.equal(plain[at + 1].trim(), sum);
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

// What reaches the page for a terminal, collected from the page's own events in the page:
// whether every piece came as bytes, and the SHA-256 of what lies between two marks.
const COLLECT = `window.__got = { parts: [], allBytes: true };
  window.__quorvane_ipc.listen('pty:output', ({ payload }) => {
    if (payload.terminalId !== arguments[0]) return;
    window.__got.allBytes &&= payload.data instanceof Uint8Array;
    window.__got.parts.push(payload.data);
  }).then(() => arguments[1](true));`;
const BETWEEN = `const done = arguments[arguments.length - 1];
  const [begin, end] = arguments;
  const { parts, allBytes } = window.__got;
  const all = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  parts.reduce((at, p) => (all.set(p, at), at + p.length), 0);
  const text = new TextDecoder().decode(all);
  const from = text.indexOf(begin) + begin.length;
  const to = text.indexOf(end, from);
  if (from < begin.length || to < 0) return done({ allBytes, found: false });
  // The shell marks where each command's output begins; the file holds no escapes.
  const between = text.slice(from, to).replaceAll('\\x1b]133;C\\x07', '');
  crypto.subtle.digest('SHA-256', new TextEncoder().encode(between)).then((h) =>
    done({ allBytes, found: true, size: between.length, sha: [...new Uint8Array(h)].map((b) => b.toString(16).padStart(2, '0')).join('') }));`;

test('20 MB from cat reach the page as bytes, every one of them, and its emulator shows the end', { timeout: 300000 }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'qv-e2e-bytes-'));
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const { path, lines } = makeFile(dir, 20);
    // The pty turns each line end into CR LF.
    const expected = readFileSync(path, 'utf8').replace(/\n/g, '\r\n');
    const id = await newTerminal(s);
    await s.execAsync(COLLECT, [id]);
    // The typed line holds neither mark; only the output joins them.
    await s.invoke('pty_write', { terminalId: id, data: `clear; printf 'CAT%s\\n' -BEGIN; cat '${path}'; printf 'CAT%s\\n' -END\r` });
    await waitFor(async () => (await bufferLines(s, id, 5)).includes('CAT-END'), { timeout: 240000, interval: 250, what: 'the end mark on screen' });
    const got = await s.execAsync(BETWEEN, ['CAT-BEGIN\r\n', 'CAT-END']);
    assert.ok(got.found, 'both marks reached the page');
    assert.ok(got.allBytes, 'output came as bytes');
    assert.equal(got.size, expected.length);
    assert.equal(got.sha, createHash('sha256').update(expected).digest('hex'));
    const screen = await bufferLines(s, id, 8);
    const end = screen.indexOf('CAT-END');
    assert.deepEqual(screen.slice(end - 3, end), lines.slice(-3));
  } finally {
    await s.close();
    rmSync(dir, { recursive: true, force: true });
  }
});

test('Ctrl+C typed while yes floods a terminal node stops it, and the next command runs', { timeout: 150000 }, async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    // A new terminal has the keys: what follows is typed, as a user would.
    const id = await newTerminal(s);
    await typeKeys(s, 'yes\n');
    await waitFor(async () => (await bufferLines(s, id, 3)).includes('y'), { timeout: 30000, interval: 250, what: 'the flood' });
    const CTRL = '\uE009';
    const ctrlC = [{ type: 'keyDown', value: CTRL }, { type: 'keyDown', value: 'c' }, { type: 'keyUp', value: 'c' }, { type: 'keyUp', value: CTRL }];
    await s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions: ctrlC }] });
    // The quotes keep the output's text out of the typed line.
    await typeKeys(s, "echo AFTER''-YES\n");
    await waitFor(async () => (await bufferLines(s, id, 6)).includes('AFTER-YES'), { timeout: 90000, interval: 250, what: 'the next command after Ctrl+C' });
  } finally {
    await s.close();
  }
});

// bench/frontend-terminal prints the same figure for 500 MB.
test('the program does not keep what its terminals printed: 200 MB leave its memory about where it was', { timeout: 900000 }, async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const id = await newTerminal(s);
    const pid = appPid(s);
    // Warm up: the first output brings code and buffers that stay for the whole run.
    await s.invoke('pty_write', { terminalId: id, data: `head -c ${20 * MB} /dev/zero | tr '\\0' y; printf '\\nWARM%s\\n' -DONE\r` });
    await waitFor(async () => (await bufferLines(s, id, 5)).includes('WARM-DONE'), { timeout: 120000, interval: 250, what: 'the warm-up' });
    const start = rssKiB(pid);
    await s.invoke('pty_write', { terminalId: id, data: `head -c ${200 * MB} /dev/zero | tr '\\0' y; printf '\\nBIG%s\\n' -DONE\r` });
    await waitFor(async () => (await bufferLines(s, id, 5)).includes('BIG-DONE'), { timeout: 840000, interval: 500, what: 'the end of 200 MB' });
    const grown = (rssKiB(pid) - start) / 1024;
    console.log(`program RSS: ${(start / 1024).toFixed(0)} MiB before, grew ${grown.toFixed(0)} MiB over 200 MB printed`);
    // Generous: keeping the output itself would be over 200 MiB.
    assert.ok(grown < 100, `RSS grew ${grown.toFixed(0)} MiB`);
  } finally {
    await s.close();
  }
});
