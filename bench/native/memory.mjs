// Memory of idle scrollback: 30 terminals, each with 5,000 lines printed by its shell's rc, in
// Quorvane and in xterm (saveLines 5000) on the same grid, under the same X server. Prints the
// proportional set size (PSS, /proc/PID/smaps_rollup) summed over each side's own processes:
// for Quorvane the program and its WebKit processes, for xterm its processes; the shells are
// left out on both sides. Rounds alternate the two sides.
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
const rollup = (pid, field) => {
  try {
    return Number(new RegExp(`^${field}:\\s+(\\d+)`, 'm').exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
};
const mib = (kb) => (kb / 1024).toFixed(0).padStart(5);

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
  if (IDLE > 0) {
    await sleep(IDLE * 1000);
    last = pids().reduce((a, p) => a + pssKb(p), 0);
  }
  return last;
}

async function quorvane() {
  const nodes = Array.from({ length: COUNT }, (_, i) => ({
    id: `t${i}`, name: `T${i}`, kind: 'terminal', x: (i % 6) * 620, y: Math.floor(i / 6) * 420, width: 600, height: 400,
  }));
  const s = await startApp({
    prepareHome: (h) => {
      writeWorkspace(h, { camera: { x: 0, y: 0, zoom: 0.4 }, nodes, connections: [] });
      writeFileSync(join(h, '.bashrc'), `PS1='$ '\nunset PROMPT_COMMAND\n[ -f ${fill} ] && cat ${fill}\n`);
    },
    home: join(home, `q-${Date.now()}`),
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
    const parts = pids().map((p) => `${comm(p)} ${mib(pssKb(p))} (anon ${mib(rollup(p, 'Pss_Anon'))})`);
    return { grid, total, parts: parts.join(', ') };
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
    return { total: await settled(pids), parts: '' };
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
for (let r = 0; r < ROUNDS; r++) {
  const q = await quorvane();
  if (!grid) {
    grid = q.grid;
    writeFileSync(join(home, '.bashrc'), rc(grid[0]));
    if (grid[0] !== 80) Object.assign(q, await quorvane());
  }
  console.log(`  Quorvane ${grid[0]}x${grid[1]}: ${mib(q.total)}   (${q.parts})`);
  const x = await xterm(grid);
  console.log(`  xterm    ${grid[0]}x${grid[1]}: ${mib(x.total)}`);
}
process.exit(0);
