// Memory of idle scrollback: 30 terminals, each with 5,000 lines printed by its shell's rc, in
// Quorvane and in xterm (saveLines 5000) on the same grid, under the same X server. Prints the
// proportional set size (PSS, /proc/PID/smaps_rollup) summed over each side's own processes:
// for Quorvane the program and its WebKit processes, for xterm its processes; the shells are
// left out on both sides, each process's PSS by kind of mapping, and what the page holds.
// Rounds alternate the sides. QV_APP_B names a second build measured in the same rounds (its
// binary must be named Quorvane*); QV_BENCH_IDLE waits that many seconds more at rest (the
// page's garbage goes at the engine's next full collection), QV_BENCH_TRACE prints the sum as
// it waits. Libraries count by PSS: other programs mapping the same WebKit lean them.
//
//   apt-get install xterm
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
//     node bench/native/memory.mjs [terminals, default 30] [lines, default 5000] [rounds, default 1]
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { endGroup, startApp, waitFor, writeWorkspace } from '../../tests/e2e/webdriver.js';
import { appPid, comm, descendants, pssKb, sleep } from '../frontend-terminal/common.mjs';

const COUNT = Number(process.argv[2] ?? 30);
const LINES = Number(process.argv[3] ?? 5000);
const ROUNDS = Number(process.argv[4] ?? 1);
const IDLE = Number(process.env.QV_BENCH_IDLE ?? 0); // seconds more at rest before the figure
const home = mkdtempSync(join(tmpdir(), 'qv-memory-bench-'));
mkdirSync(join(home, 'tmp'));
process.env.HOME = home;
process.env.TMPDIR = join(home, 'tmp');
process.env.QUORVANE_NO_INSTALL_SKILLS = '1';
process.env.SHELL = '/bin/bash';
process.on('exit', () => rmSync(home, { recursive: true, force: true }));
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));

// Lines one column short of the grid, so none wraps and each side keeps LINES rows.
const fill = join(home, 'lines.txt');
const rc = (cols) => {
  const lines = [];
  for (let i = 0; i < LINES; i++) lines.push(`${String(i).padStart(6, '0')} ${'the quick brown fox jumps over the lazy dog '.repeat(4)}`.slice(0, cols - 1));
  writeFileSync(fill, lines.join('\n') + '\n');
  return `PS1='$ '\nunset PROMPT_COMMAND\ncat ${fill}\n`;
};
const mib = (kb) => (kb / 1024).toFixed(0).padStart(5);

// PSS of one process by what its mappings hold: the malloc heap, other anonymous memory (the
// JS heap, WebKit's own allocator, large mallocs), executable anonymous memory (the JIT),
// shared memory (buffers handed between processes), libraries, fonts, other files.
function kindOf(perms, path) {
  if (path === '') return perms.includes('x') ? 'jit' : 'anon';
  if (path === '[heap]') return 'heap';
  if (path.startsWith('[stack')) return 'stack';
  if (path.startsWith('[')) return 'other';
  if (/^\/memfd:|^\/dev\/shm|^\/SYSV/.test(path)) return 'shm';
  if (/fonts?\/|\.(ttf|otf|ttc|pcf(\.gz)?)$/.test(path)) return 'fonts';
  if (/\.so(\.|$)/.test(path)) return 'libs';
  return 'files';
}
const KINDS = ['heap', 'anon', 'jit', 'shm', 'libs', 'fonts', 'files', 'stack', 'other'];
function kinds(pid) {
  const out = Object.fromEntries(KINDS.map((k) => [k, 0]));
  let text = '';
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return out;
  }
  let kind = 'other';
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \d+ *(.*)$/.exec(line);
    if (head) kind = kindOf(head[1], head[2].replace(/ \(deleted\)$/, ''));
    else if (line.startsWith('Pss:')) out[kind] += Number(/\d+/.exec(line)[0]);
  }
  return out;
}
const breakdown = (pid) => {
  const k = kinds(pid);
  return KINDS.filter((n) => k[n] >= 512).map((n) => `${n} ${(k[n] / 1024).toFixed(0)}`).join(', ');
};

// The same sum over time until it holds still for two seconds: output drawn, caches settled.
async function settled(pids) {
  let last = -1;
  let still = 0;
  for (let t0 = Date.now(); Date.now() - t0 < 120000; await sleep(500)) {
    const now = pids().reduce((a, p) => a + pssKb(p), 0);
    still = Math.abs(now - last) < 256 ? still + 1 : 0;
    last = now;
    if (still >= 4) break;
  }
  // At rest the page's garbage (rows packed, parse buffers) goes at the engine's next full
  // collection, which its own timer starts some seconds later: QV_BENCH_IDLE waits for it, and
  // QV_BENCH_TRACE prints the sum as it goes.
  for (let t = 0; t < IDLE; t += 2) {
    await sleep(2000);
    last = pids().reduce((a, p) => a + pssKb(p), 0);
    if (process.env.QV_BENCH_TRACE) console.log(`    +${t + 2} s: ${mib(last)}`);
  }
  return last;
}

// What the page holds: the emulators' rows (as the emulator keeps them, and packed) and the
// bytes of their cells, the canvases' pixels. Read from the row lists' slots: reading a row
// through the list would unpack it.
const PAGE_FACTS = `let rows = 0, packed = 0, cells = 0, canvases = 0, pixels = 0;
  for (const h of document.querySelectorAll('[data-terminal-area] .host')) {
    for (const e of h.__qvTerm?._core?._bufferService?.buffers?.normal?.lines?._array ?? []) {
      if (e === undefined) continue;
      if (e._data) { rows++; cells += e._data.byteLength; } else packed++;
    }
  }
  for (const c of document.querySelectorAll('canvas')) { canvases++; pixels += c.width * c.height; }
  return rows + ' emulator rows (' + (cells / 1048576).toFixed(0) + ' MiB of cells), ' + packed +
    ' packed; ' + canvases + ' canvases, ' + (pixels * 4 / 1048576).toFixed(1) + ' MiB of pixels';`;

async function quorvane(app = process.env.QV_APP) {
  const nodes = Array.from({ length: COUNT }, (_, i) => ({
    id: `t${i}`, name: `T${i}`, kind: 'terminal', x: (i % 6) * 620, y: Math.floor(i / 6) * 420, width: 600, height: 400,
  }));
  const s = await startApp({
    prepareHome: (h) => {
      writeWorkspace(h, { camera: { x: 0, y: 0, zoom: 0.4 }, nodes, connections: [] });
      writeFileSync(join(h, '.bashrc'), `PS1='$ '\nunset PROMPT_COMMAND\n[ -f ${fill} ] && cat ${fill}\n`);
    },
    home: join(home, `q-${Date.now()}`),
    app,
  });
  try {
    const pid = appPid(s);
    const grid = await waitFor(() => s.exec(`const h = document.querySelector('.qv-node-slot [data-terminal-area] .host');
      return h && h.__qvTerm ? [h.__qvTerm.cols, h.__qvTerm.rows] : null`), { timeout: 60000, what: 'a terminal' });
    await waitFor(() => s.exec(`return [...document.querySelectorAll('.qv-node-slot[data-kind="terminal"] [data-terminal-area] .host')]
      .filter((h) => { const b = h.__qvTerm?.buffer.active; return b && b.length >= arguments[0] &&
        b.getLine(b.baseY + b.cursorY)?.translateToString(true).startsWith('$'); }).length === arguments[1]`, [LINES, COUNT]),
    { timeout: 180000, interval: 500, what: 'every terminal full' });
    const pids = () => [pid, ...descendants(s.driver.pid).filter((p) => /^WebKit/.test(comm(p)))];
    const total = await settled(pids);
    const parts = pids().map((p) => `    ${comm(p).padEnd(16)} ${mib(pssKb(p))}: ${breakdown(p)}`);
    const page = await s.exec(PAGE_FACTS);
    const own = pids().reduce((a, p) => a + pssKb(p) - kinds(p).libs, 0);
    return { grid, total, parts: [`    without libraries ${mib(own)}`, ...parts, `    page: ${page}`].join('\n') };
  } finally {
    await endGroup(s.driver);
  }
}

async function xterm([cols, rows]) {
  const children = [];
  try {
    for (let i = 0; i < COUNT; i++) {
      const c = spawn('xterm', ['-sl', String(LINES), '-geometry', `${cols}x${rows}+${(i % 6) * 60}+${Math.floor(i / 6) * 60}`, '-e', 'bash'], {
        detached: true, stdio: 'ignore',
      });
      children.push(c);
    }
    const pids = () => children.map((c) => c.pid).filter((p) => comm(p) === 'xterm');
    await waitFor(() => pids().length === COUNT && pids().every((p) => descendants(p).some((k) => comm(k) === 'bash')), { timeout: 60000, what: 'the xterms' });
    const total = await settled(pids);
    const sum = Object.fromEntries(KINDS.map((k) => [k, 0]));
    for (const p of pids()) for (const [k, v] of Object.entries(kinds(p))) sum[k] += v;
    const parts = KINDS.filter((n) => sum[n] >= 512).map((n) => `${n} ${(sum[n] / 1024).toFixed(0)}`).join(', ');
    return { total, parts: `    without libraries ${mib(total - sum.libs)}\n    ${COUNT} xterm processes: ${parts}` };
  } finally {
    for (const c of children) {
      try {
        process.kill(-c.pid, 'SIGKILL');
      } catch {}
    }
  }
}

if (spawnSync('which', ['xterm']).status !== 0) throw new Error('xterm is not installed');
console.log(`memory of ${COUNT} terminals x ${LINES} lines of scrollback, PSS summed (MiB)`);
// The program's grid decides both: one round of Quorvane first to learn it, the rc written for it.
writeFileSync(join(home, '.bashrc'), rc(80));
let grid = null;
// QV_APP_B names a second build, measured in the same rounds; the order turns each round.
const builds = [['Quorvane', process.env.QV_APP], ...(process.env.QV_APP_B ? [['build B ', process.env.QV_APP_B]] : [])];
for (let r = 0; r < ROUNDS; r++) {
  if (!grid) {
    const q = await quorvane();
    grid = q.grid;
    writeFileSync(join(home, '.bashrc'), rc(grid[0]));
  }
  const sides = [...builds.map(([name, app]) => [name, () => quorvane(app)]), ['xterm   ', () => xterm(grid)]];
  for (let i = 0; i < r % sides.length; i++) sides.push(sides.shift());
  for (const [name, run] of sides) {
    const m = await run();
    console.log(`  ${name} ${grid[0]}x${grid[1]}: ${mib(m.total)}\n${m.parts}`);
  }
}
process.exit(0);
