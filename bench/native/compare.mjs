// Quorvane beside native terminals from Debian (xterm, stterm), measured the same way in one run
// under the same X server: keys injected with XTest, the screen grabbed until it shows them
// (xprobe.c), CPU from /proc. Prints each figure per terminal and Quorvane's ratio to the best.
//
//   apt-get install xterm stterm xdotool libxtst-dev
//   cd frontend && npx vite build && cd ..
//   cmake --preset e2e && cmake --build --preset e2e --target Quorvane-e2e quorvane
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
//     node bench/native/compare.mjs [rows, default all: rest,own,beside,ctrlc,cat,spinners,start]
//
// Rows: a key at rest; a key while the same terminal floods (keybar.py's rows above scroll as
// fast as they are taken); a key beside a terminal running `yes`; Ctrl+C during `yes` until the
// prompt shows; `cat` of 20 MiB plain and coloured until the last line rests;
// CPU of 10 terminals each redrawing a spinner 10 times a second (the terminal's own processes:
// for Quorvane the program and its web processes, not the shells); start to the first prompt.
// A key counts when the colour only its echo draws shows (keybar.py's bar, the prompt's mark
// after Ctrl+C), never at the first change of the screen, which a flood makes without any key.
// Every terminal has the same grid (78 x 23) and font (DejaVu Sans Mono, 13 px). The figures
// are taken in rounds, each terminal once a round, in an order turned by one each round, so a
// spell of load on the shared machine falls on all of them alike.
// QV_BENCH_ROUNDS sets the rounds (default 5), QV_BENCH_RUNS the keys per row and round
// (default 5); QV_BENCH_ONLY=native|quorvane one side. QV_APP_B names a second build (another
// commit's), measured as "Quorvane B" in the same rounds.
// With QV_BENCH_OWN=1 the project's own benches follow on the same display, printing their
// figures after these: responsiveness (floods, 12 working agents) and restore (30 terminals).
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { endGroup, rectOf, startApp, waitFor, writeWorkspace, bufferLines, typeKeys } from '../../tests/e2e/webdriver.js';
import { appPid, comm, corpus, descendants, headless, sleep } from '../frontend-terminal/common.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ROWS = (process.argv[2] ?? 'rest,own,beside,ctrlc,cat,spinners,start').split(',');
const RUNS = Number(process.env.QV_BENCH_RUNS ?? 5);
const ROUNDS = Number(process.env.QV_BENCH_ROUNDS ?? 5);
const [COLS, LINES] = [78, 23];
const FONT = 'DejaVu Sans Mono';
const FONT_PX = 13;
// The echo's marks: keybar.py's bars for "a" and "b", the prompt's background (256-colour 201
// and 51, the same pixels in every terminal's default palette).
const MAGENTA = 'ff00ff';
const CYAN = '00ffff';
const home = mkdtempSync(join(tmpdir(), 'qv-native-bench-'));
mkdirSync(join(home, 'tmp'));
process.env.HOME = home;
process.env.TMPDIR = join(home, 'tmp');
process.env.QUORVANE_NO_INSTALL_SKILLS = '1';
process.env.SHELL = '/bin/bash';
process.on('exit', () => rmSync(home, { recursive: true, force: true }));
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));
// No history file: a shell that ends after the bench would write it into the home being removed.
writeFileSync(join(home, '.bashrc'), "PS1='\\[\\e[48;5;51m\\]$\\[\\e[0m\\] '\nunset PROMPT_COMMAND HISTFILE\n");

const probe = join(home, 'xprobe');
execFileSync('gcc', ['-O2', '-o', probe, join(HERE, 'xprobe.c'), '-lX11', '-lXtst']);
const keybar = join(HERE, 'keybar.py');
const SPIN = "while :; do for c in / - . '|'; do printf '\\r%s working' $c; sleep 0.1; done; done";
for (const kind of ['plain', 'colour']) writeFileSync(join(home, `${kind}.txt`), corpus(kind, 20));

const median = (xs) => {
  const s = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};
const max = (xs) => Math.max(...xs.filter((x) => Number.isFinite(x)));
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();
const run = (...args) => {
  const out = spawnSync(probe, args.map(String), { encoding: 'utf8' }).stdout.trim();
  return out === 'timeout' ? Infinity : out === '' ? NaN : Number(out);
};
const ticks = (pids) => {
  let t = 0;
  for (const pid of pids) {
    try {
      const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      t += Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return t / 100;
};

// ---- what differs between a native terminal and Quorvane: how to start one, type, find rows ----

const geometry = (win) => {
  const geo = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  return [Number(geo.WIDTH), Number(geo.HEIGHT)];
};

// A native terminal: its own window of `size` (columns x rows) at (x, y), running bash.
async function nativeTerminal(name, x, y, size = `${COLS}x${LINES}`) {
  const font = `${FONT}:pixelsize=${FONT_PX}`;
  const args = name === 'xterm' ? ['-fa', font, '-geometry'] : ['-f', font, '-g'];
  args.push(`${size}+${x}+${y}`, '-e', 'bash');
  let child, win, t0;
  for (let tries = 0; !win && tries < 3; tries++) {
    t0 = Date.now();
    child = spawn(name, args, { detached: true, stdio: ['ignore', 'ignore', 'pipe'] });
    let gone = false;
    child.on('exit', () => (gone = true));
    child.stderr.on('data', (d) => process.stderr.write(`${name}: ${d}`));
    while (!gone && !win && Date.now() - t0 < 10000) {
      const found = spawnSync('xdotool', ['search', '--pid', String(child.pid)], { encoding: 'utf8' }).stdout.trim();
      if (found) win = found.split('\n').pop();
      else await sleep(10);
    }
  }
  if (!win) throw new Error(`${name} showed no window`);
  const size0 = geometry(win);
  const startup = run('settle', win, 0, 0, ...size0, 500, 10000, '-', t0);
  // Measured again once it rests: a window may map before it takes its font's size.
  const [w, h] = geometry(win);
  const row = h / Number(size.split('x')[1]);
  return {
    name, win, startup, pids: () => [child.pid],
    all: [0, 0, w, h],
    cell: (w * h) / (COLS * LINES),
    bottom: [0, Math.floor(h - row * 0.8), w, Math.floor(row * 0.5)],
    type: async (text) => {
      xdo('windowfocus', '--sync', win);
      xdo('type', '--delay', 2, text);
      xdo('key', 'Return');
    },
    typeOnly: async (text) => {
      xdo('windowfocus', '--sync', win);
      xdo('type', '--delay', 2, text);
    },
    end: () => {
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    },
  };
}

// Quorvane: one window, its terminals saved on the canvas at zoom 1, of `size` (node width and
// height; by default the grid of the native terminals, see fitNode).
async function quorvane(count, size = [500, count > 2 ? 140 : 420], app = process.env.QV_APP, name = 'Quorvane') {
  const nodes = Array.from({ length: count }, (_, i) => ({
    id: `t${i}`, name: `T${i}`, kind: 'terminal',
    x: (i % 2) * (size[0] + 10), y: Math.floor(i / 2) * (size[1] + 10), width: size[0], height: size[1],
  }));
  const s = await startApp({ app, prepareHome: (h) => {
    writeWorkspace(h, { camera: { x: 230, y: 60, zoom: 1 }, nodes, connections: [] });
    writeFileSync(join(h, '.bashrc'), readFileSync(join(home, '.bashrc')));
    writeFileSync(join(h, '.quorvane', 'preferences.json'), JSON.stringify({ terminalFont: FONT, terminalFontSize: FONT_PX }));
  }, home: join(home, `q${count}-${Date.now()}`) });
  const pid = appPid(s);
  const started = (() => {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
    return Date.now() - (uptime - Number(f[19]) / 100) * 1000;
  })();
  await waitFor(async () => {
    for (const n of nodes) if (!(await bufferLines(s, n.id, 3)).some((l) => l.includes('$'))) return false;
    return true;
  }, { interval: 20, timeout: 60000, what: 'the prompts' });
  const startup = Date.now() - started;
  const win = xdo('search', '--onlyvisible', '--pid', pid).split('\n').pop();
  const geo = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const inner = await s.exec('return [innerWidth, innerHeight]');
  const ox = Number(geo.WIDTH) - inner[0];
  const oy = Number(geo.HEIGHT) - inner[1];
  const terms = [];
  for (const n of nodes) {
    const css = `.qv-node-slot[data-node-id="${n.id}"] [data-terminal-area]`;
    const r = (await rectOf(s, `${css} .xterm-screen`)) ?? (await rectOf(s, css));
    const [cols, rows] = await s.exec(`const t = document.querySelector(arguments[0] + ' .host').__qvTerm; return [t.cols, t.rows]`, [css]);
    const row = r.height / rows;
    const focus = async () => {
      await s.exec(`document.querySelector(arguments[0] + ' .host').__qvTerm.focus()`, [css]);
    };
    terms.push({
      name, win, startup, pids: () => [pid, ...descendants(s.driver.pid).filter((p) => /^WebKit/.test(comm(p)))],
      all: [Math.round(ox + r.left), Math.round(oy + r.top), Math.round(r.width), Math.round(r.height)],
      cell: (r.width * r.height) / (cols * rows), grid: [cols, rows], cellPx: [r.width / cols, row],
      bottom: [Math.round(ox + r.left), Math.round(oy + r.top + r.height - row * 0.8), Math.round(r.width), Math.max(2, Math.round(row * 0.5))],
      type: async (text) => {
        await focus();
        await typeKeys(s, text + '\n');
      },
      typeOnly: async (text) => {
        await focus();
        await typeKeys(s, text);
      },
      focus,
      // The page's emulator class parsing the corpus headless in the same page: the rate that
      // drawing it can at best follow.
      headless: (kind) => headless(s, n.id, kind, 20),
    });
  }
  return { s, terms, end: () => endGroup(s.driver) };
}

// ---- the rows, each for one terminal (and a neighbour where it needs one) ----

// Each key paints the bottom row in its colour (keybar.py): counted once half that row shows it.
async function keys(t) {
  const got = [];
  for (let i = 0; i < RUNS; i++) {
    await t.focus?.();
    const [key, mark] = i % 2 ? ['b', CYAN] : ['a', MAGENTA];
    got.push(run('key', t.win, ...t.all, key, 3000, mark, Math.round((t.cell * COLS) / 2)));
    await sleep(150);
  }
  return got;
}

async function rowKeys(t, flood) {
  await t.type(`clear; python3 ${keybar}${flood ? ' flood' : ''}`);
  await sleep(flood ? 1500 : 800);
  const got = await keys(t);
  await t.typeOnly('q');
  await sleep(300);
  return got;
}

async function rowBeside(t, other) {
  await other.type('yes');
  await sleep(1000);
  const got = await rowKeys(t, false);
  await other.focus?.();
  run('key', other.win, ...other.bottom, 'ctrl+c', 200);
  await sleep(1000);
  return got;
}

async function rowCtrlC(t) {
  const got = [];
  for (let i = 0; i < RUNS; i++) {
    await t.type('yes');
    await sleep(1000);
    await t.focus?.();
    // The prompt's "$" is the only cyan on the screen once `yes` has filled it.
    got.push(run('key', t.win, ...t.all, 'ctrl+c', 10000, CYAN, Math.round(t.cell / 2)));
    await t.type('clear');
    await sleep(300);
  }
  return got;
}

async function rowCat(t, kind) {
  const got = [];
  for (let i = 0; i < 2; i++) {
    await t.type('clear');
    await sleep(300);
    await t.typeOnly(`cat ${join(home, `${kind}.txt`)}`);
    await sleep(300);
    await t.focus?.();
    got.push(run('settle', t.win, ...t.all, 1000, 60000, 'Return'));
  }
  return got;
}

// The X server's share is given apart: every terminal draws through it.
const xserver = () => descendants(process.ppid).filter((p) => comm(p) === 'Xvfb');
async function rowSpinners(terms, pids) {
  for (const t of terms) await t.type(SPIN);
  await sleep(2000);
  const a = ticks(pids());
  const x = ticks(xserver());
  const t0 = Date.now();
  await sleep(10000);
  const seconds = (Date.now() - t0) / 1000;
  return [(100 * (ticks(pids()) - a)) / seconds, (100 * (ticks(xserver()) - x)) / seconds];
}

// ---- the run ----

const putSpin = (name, [own, x]) => {
  put('10 spinners, % of a core', name, [own]);
  put('10 spinners, X server % of a core', name, [x]);
};

const results = {}; // row -> terminal -> [figures]
const put = (row, name, xs) => {
  ((results[row] ??= {})[name] ??= []).push(...xs);
  console.log(`  ${name}, ${row}: ${xs.map((x) => x.toFixed(1)).join(' ')}`);
};

async function measure(pair) {
  const [a, b] = pair;
  const name = a.name;
  if (ROWS.includes('start')) put('start to first prompt (ms)', name, [a.startup]);
  if (ROWS.includes('rest')) put('key at rest (ms)', name, await rowKeys(a, false));
  if (ROWS.includes('own')) put('key while its terminal floods (ms)', name, await rowKeys(a, true));
  if (ROWS.includes('beside')) put('key beside a flooding terminal (ms)', name, await rowBeside(a, b));
  if (ROWS.includes('ctrlc')) put('Ctrl+C during yes to prompt (ms)', name, await rowCtrlC(a));
  if (ROWS.includes('cat')) {
    put('cat 20 MiB plain (ms)', name, await rowCat(a, 'plain'));
    put('cat 20 MiB coloured (ms)', name, await rowCat(a, 'colour'));
    if (a.headless) {
      put('headless parser, 20 MiB plain (ms)', name, [await a.headless('plain')]);
      put('headless parser, 20 MiB coloured (ms)', name, [await a.headless('colour')]);
    }
  }
}

// The node size that gives Quorvane's terminal the natives' grid: measured once in a window
// of its own, then checked at every start.
async function fitNode() {
  const probe = await quorvane(1, [640, 420]);
  try {
    const t = probe.terms[0];
    const [cw, ch] = t.cellPx;
    return [640 + Math.ceil((COLS - t.grid[0]) * cw), 420 + Math.ceil((LINES - t.grid[1]) * ch)];
  } finally {
    await probe.end();
  }
}

const ONLY = process.env.QV_BENCH_ONLY; // native or quorvane: one side
const natives = ONLY === 'quorvane' ? [] : ['xterm', 'stterm'].filter((n) => spawnSync('which', [n]).status === 0);
const APPS = { Quorvane: process.env.QV_APP, 'Quorvane B': process.env.QV_APP_B };
const kinds = [...natives, ...(ONLY === 'native' ? [] : Object.keys(APPS).filter((k) => APPS[k]))];
const nodeSize = kinds.includes('Quorvane') ? await fitNode() : null;
const keyRows = ROWS.filter((r) => r !== 'spinners');
for (let round = 0; round < ROUNDS && keyRows.length > 0; round++) {
  const order = kinds.map((_, i) => kinds[(i + round) % kinds.length]);
  console.log(`round ${round + 1}: ${order.join(', ')}`);
  for (const kind of order) {
    if (APPS[kind]) {
      const q = await quorvane(2, nodeSize, APPS[kind], kind);
      try {
        const grid = q.terms[0].grid.join(' x ');
        if (grid !== `${COLS} x ${LINES}`) console.log(`  ${kind}'s grid is ${grid}, not ${COLS} x ${LINES}`);
        await measure(q.terms);
      } finally {
        await q.end();
      }
      continue;
    }
    const a = await nativeTerminal(kind, 0, 0);
    const b = await nativeTerminal(kind, 760, 0);
    await sleep(500);
    try {
      await measure([a, b]);
    } finally {
      a.end();
      b.end();
    }
  }
}

if (ROWS.includes('spinners')) {
  for (const n of natives) {
    const ten = [];
    for (let i = 0; i < 10; i++) ten.push(await nativeTerminal(n, (i % 5) * 310, Math.floor(i / 5) * 300, '40x12'));
    try {
      putSpin(n, await rowSpinners(ten, () => ten.flatMap((t) => t.pids())));
    } finally {
      ten.forEach((t) => t.end());
    }
  }
  if (ONLY !== 'native') {
    const ten = await quorvane(10);
    try {
      putSpin('Quorvane', await rowSpinners(ten.terms, ten.terms[0].pids));
    } finally {
      await ten.end();
    }
  }
}

const fmt = (x) => (Number.isFinite(x) ? (x >= 100 ? x.toFixed(0) : x.toFixed(1)) : 'timeout');
for (const [row, by] of Object.entries(results)) {
  const line = Object.entries(by).map(([n, xs]) => `${n} ${fmt(median(xs))}${xs.length > 1 ? ` (max ${fmt(max(xs))})` : ''}`);
  const best = Math.min(...Object.entries(by).filter(([n]) => !APPS[n]).map(([, xs]) => median(xs)));
  const ratio = by.Quorvane && Number.isFinite(best) && best > 0 ? ` — Quorvane / best native ${(median(by.Quorvane) / best).toFixed(2)}` : '';
  console.log(`${row}: ${line.join(', ')}${ratio}`);
}
if (process.env.QV_BENCH_OWN === '1') {
  for (const args of [['bench/frontend-terminal/responsiveness.mjs', 'floods'], ['bench/frontend-terminal/responsiveness.mjs', 'agents', '12'], ['bench/frontend/restore.mjs', '30', '30']]) {
    console.log(`\n# node ${args.join(' ')}`);
    spawnSync('node', [join(HERE, '..', '..', args[0]), ...args.slice(1)], { stdio: 'inherit' });
  }
}
process.exit(0);
