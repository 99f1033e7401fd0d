// Where the time of one key goes in Quorvane, end to end, as compare.mjs's rows see it: XTest
// key → keydown in the page → the emulator's onData (the write to the back end) → the echo's
// output event delivered → its write into the emulator begins → parsed → the next animation
// frame (drawn) → the colour seen on the X server (xprobe). Prints the median of each step.
//
//   QV_APP=build/e2e/Quorvane-e2e dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" \
//     node bench/native/trace.mjs [rest|own|ctrlc] [keys, default 15]
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { endGroup, rectOf, startApp, waitFor, writeWorkspace, bufferLines, typeKeys } from '../../tests/e2e/webdriver.js';
import { appPid, sleep } from '../frontend-terminal/common.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const MODE = process.argv[2] ?? 'rest';
const KEYS = Number(process.argv[3] ?? 15);
const home = mkdtempSync(join(tmpdir(), 'qv-trace-'));
mkdirSync(join(home, 'tmp'));
process.env.HOME = home;
process.env.TMPDIR = join(home, 'tmp');
process.env.QUORVANE_NO_INSTALL_SKILLS = '1';
process.env.SHELL = '/bin/bash';
process.on('exit', () => rmSync(home, { recursive: true, force: true }));
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(1));
writeFileSync(join(home, '.bashrc'), "PS1='\\[\\e[48;5;51m\\]$\\[\\e[0m\\] '\nunset PROMPT_COMMAND HISTFILE\n");
const probe = join(home, 'xprobe');
execFileSync('gcc', ['-O2', '-o', probe, join(HERE, 'xprobe.c'), '-lX11', '-lXtst']);
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim();

const nodes = [{ id: 't0', name: 'T0', kind: 'terminal', x: 0, y: 0, width: 680, height: 460 }];
const s = await startApp({
  prepareHome: (h) => {
    writeWorkspace(h, { camera: { x: 230, y: 60, zoom: 1 }, nodes, connections: [] });
    writeFileSync(join(h, '.bashrc'), readFileSync(join(home, '.bashrc')));
    writeFileSync(join(h, '.quorvane', 'preferences.json'), JSON.stringify({ terminalFont: 'DejaVu Sans Mono', terminalFontSize: 13 }));
  },
  home: join(home, 'q'),
});
try {
  await waitFor(async () => (await bufferLines(s, 't0', 3)).some((l) => l.includes('$')), { interval: 20, timeout: 60000, what: 'the prompt' });
  const pid = appPid(s);
  const win = xdo('search', '--onlyvisible', '--pid', pid).split('\n').pop();
  const geo = Object.fromEntries(xdo('getwindowgeometry', '--shell', win).split('\n').map((l) => l.split('=')));
  const inner = await s.exec('return [innerWidth, innerHeight]');
  const css = `.qv-node-slot[data-node-id="t0"] [data-terminal-area]`;
  const r = (await rectOf(s, `${css} .xterm-screen`)) ?? (await rectOf(s, css));
  const all = [Math.round(Number(geo.WIDTH) - inner[0] + r.left), Math.round(Number(geo.HEIGHT) - inner[1] + r.top), Math.round(r.width), Math.round(r.height)];
  const [cols, rows] = await s.exec(`const t = document.querySelector(arguments[0] + ' .host').__qvTerm; return [t.cols, t.rows]`, [css]);
  const cell = (r.width * r.height) / (cols * rows);
  // The page's marks, each in wall-clock milliseconds.
  await s.exec(
    `const t = document.querySelector(arguments[0] + ' .host').__qvTerm;
     // Date.now: the wall clock node and xprobe read; the event's stamp is moved onto it.
     const at = () => Date.now();
     const shift = () => Date.now() - performance.now();
     const tr = (window.__tr = { keys: [], data: [], outputs: [], writes: [] });
     window.addEventListener('keydown', (e) => tr.keys.push([at(), shift() + e.timeStamp]), true);
     t.onData(() => tr.data.push(at()));
     // Which output and which write hold the echo: the bar's (or the prompt's) colour.
     const dec = new TextDecoder();
     const marked = (d) => { const s = typeof d === 'string' ? d : dec.decode(d); return window.__mark && s.includes(window.__mark); };
     tr.got = 0; tr.wrote = 0; tr.pieces = [];
     window.__quorvane_ipc.listen('pty:output', ({ payload }) => {
       if (marked(payload.data)) tr.outputs.push([at(), payload.data.length, tr.got - tr.wrote]);
       tr.got += payload.data.length;
     });
     const write = t.write.bind(t);
     t.write = (d, done) => {
       const began = at();
       const echo = marked(d);
       tr.wrote += d.length;
       tr.pieces.push([began, d.length]);
       write(d, () => {
         const parsed = at();
         if (echo) requestAnimationFrame(() => tr.writes.push([began, parsed, at(), d.length]));
         done?.();
       });
     };
     t.focus();`,
    [css],
  );
  const focus = () => s.exec(`document.querySelector(arguments[0] + ' .host').__qvTerm.focus()`, [css]);
  const keybar = join(HERE, 'keybar.py');
  if (MODE !== 'ctrlc') {
    await focus();
    await typeKeys(s, `clear; python3 ${keybar}${MODE === 'own' ? ' flood' : ''}\n`);
    await sleep(1500);
  }
  const steps = {};
  const add = (k, v) => (steps[k] ??= []).push(v);
  for (let i = 0; i < KEYS; i++) {
    if (MODE === 'ctrlc') {
      await focus();
      await typeKeys(s, 'yes\n');
      await sleep(1000);
    }
    await focus();
    const [key, mark] = MODE === 'ctrlc' ? ['ctrl+c', '00ffff'] : i % 2 ? ['b', '00ffff'] : ['a', 'ff00ff'];
    await s.exec('const tr = window.__tr; tr.keys = []; tr.data = []; tr.outputs = []; tr.writes = []; tr.pieces = []; window.__mark = arguments[0];', [mark === 'ff00ff' ? '48;5;201m' : '48;5;51m']);
    const res = spawnSync(probe, ['key', win, ...all, key, 5000, mark, Math.round(MODE === 'ctrlc' ? cell / 2 : (cell * cols) / 2)], { encoding: 'utf8' });
    const out = res.stdout.trim();
    const sent = Number(/sent ([\d.]+)/.exec(res.stderr)?.[1]);
    const total = Number(out);
    await sleep(100);
    const tr = await s.exec('return window.__tr');
    const keydown = tr.keys.find(([, stamp]) => stamp >= sent - 5);
    if (!keydown || !Number.isFinite(total)) {
      console.log(`key ${i}: ${out}, no keydown seen`);
      continue;
    }
    const data = tr.data.find((t) => t >= keydown[0]);
    const shown = sent + total;
    const write = tr.writes.find(([began]) => began >= (data ?? keydown[0]));
    const output = tr.outputs.find(([t]) => t >= (data ?? keydown[0]));
    add('total (xprobe)', total);
    add('X → keydown stamped', keydown[1] - sent);
    add('stamp → handler', keydown[0] - keydown[1]);
    if (data) add('keydown → onData', data - keydown[0]);
    if (output && data) add('onData → output delivered', output[0] - data);
    if (output && write) add('delivered → write begins', write[0] - output[0]);
    if (output) add('page queue at delivery, KiB', output[2] / 1024);
    const during = tr.pieces.filter(([t]) => t >= keydown[0] && t <= shown);
    if (during.length > 1) add('pieces: KiB each', during.reduce((n, p) => n + p[1], 0) / during.length / 1024);
    if (during.length > 1) add('pieces: ms apart', (during.at(-1)[0] - during[0][0]) / (during.length - 1));
    if (write) add('write → parsed', write[1] - write[0]);
    if (write) add('parsed → next frame', write[2] - write[1]);
    if (write) add('frame → seen on X', shown - write[2]);
    if (MODE === 'ctrlc') {
      await typeKeys(s, 'clear\n');
      await sleep(300);
    } else await sleep(150);
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`${MODE}: ${KEYS} keys, load ${readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
  for (const [k, xs] of Object.entries(steps)) console.log(`  ${k.padEnd(28)} median ${median(xs).toFixed(1).padStart(7)}  [${xs.map((x) => x.toFixed(1)).join(' ')}]`);
  if (MODE !== 'ctrlc') await typeKeys(s, 'q');
} finally {
  await endGroup(s.driver);
}
process.exit(0);
