// Resizes the page's emulator (xterm.js headless, the page's widths and scrollback) and the back
// end's screen model (the program given as the argument) through the same cases, and fails on
// every case after whose resize a row or a row's wrapped flag differs. Every case ends with a
// '#' written where the cursor is. `node resize-cases.mjs <qv_resize_rows>`.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import pkg from '@xterm/headless';
import { useUnicodeWidths } from '../../src/lib/nodes/terminal-width.js';
import { SCROLLBACK_LINES } from '../../src/lib/nodes/terminal-options.js';

const { Terminal } = pkg;

const line = (n, from = 0) =>
  Array.from({ length: n }, (_, i) => String.fromCharCode(97 + ((from + i) % 26))).join('');
const lines = (count, length) =>
  Array.from({ length: count }, (_, i) => line(length, i)).join('\r\n');

// [name, rows, cols, steps]: a step is output, or [rows, cols] for a resize.
export const CASES = [
  ['a wrapped line narrowed keeps its middle', 5, 20, [line(40) + '\r\n$ ', [5, 10]]],
  [
    'narrower then wider joins the line again',
    6,
    80,
    [line(150) + '\r\nok\r\n', [6, 57], [6, 101]],
  ],
  ['a line wider than the new width is split', 4, 20, ['0123456789abcdef\r\n', [4, 8], [4, 20]]],
  [
    'rows split off the top come back when widened',
    4,
    20,
    [lines(3, 20) + '\r\n', [4, 10], [4, 20]],
  ],
  [
    'rows pushed up by a narrower screen',
    5,
    12,
    ['x\r\n' + line(36) + '\r\n' + line(30, 3) + '\r\n', [5, 6], [5, 12], [5, 30]],
  ],
  [
    'a wide character never straddles the new edge',
    4,
    10,
    ['日本語のテキスト\r\n', [4, 7], [4, 9], [4, 11], [4, 10]],
  ],
  [
    'a wide character that did not fit leaves no blank behind',
    4,
    9,
    ['abcd日本語の字\r\n', [4, 10], [4, 6], [4, 9]],
  ],
  [
    'wide and narrow mixed across several rows',
    6,
    11,
    ['a日b本c語dのeテfキgスhト\r\n', [6, 5], [6, 8], [6, 13]],
  ],
  [
    'trailing blanks written and erased',
    5,
    10,
    ['ab        cd    \r\nxy\x1b[K\r\n', [5, 4], [5, 12]],
  ],
  ['written spaces at the wrap are text', 4, 6, ['abc   def   \r\n', [4, 4], [4, 12]]],
  ['the cursor line is cut, not reflowed', 4, 10, ['one\r\n' + line(25), [4, 6], [4, 14]]],
  [
    'the cursor line in the middle of wrapped lines',
    6,
    10,
    [line(25) + '\r\n' + line(15) + '\x1b[1;3H', [6, 5], [6, 20]],
  ],
  [
    'shorter with the cursor at the bottom pushes the top up',
    5,
    10,
    [lines(5, 3), [3, 10], [6, 10]],
  ],
  ['shorter with blank rows below the cursor drops them', 6, 10, ['a\r\nb\r\nc', [3, 10], [5, 10]]],
  ['taller brings rows back from above', 3, 10, [lines(8, 4), [6, 10], [2, 10], [8, 10]]],
  ['height and width at once', 5, 12, [lines(7, 18) + '\r\n', [3, 7], [8, 25], [4, 9]]],
  ['the narrowest width the page has', 3, 6, ['abcdef\r\n日本\r\n', [3, 2], [3, 6]]],
  [
    'the alternate screen is cut, not reflowed',
    4,
    10,
    ['main ' + line(12) + '\r\n\x1b[?1049h' + line(15) + '\r\nx', [4, 12], [3, 12], [4, 5], [3, 5]],
  ],
  [
    'the main screen reflows behind the alternate one',
    4,
    10,
    [line(16) + '\r\n$ \x1b[?1049hvi', [4, 5], [4, 20], '\x1b[?1049l'],
  ],
  [
    'a cleared scrollback gives nothing back',
    3,
    10,
    [lines(6, 10) + '\x1b[H\x1b[2J\x1b[3J' + line(14), [3, 20], [6, 20]],
  ],
  ['a reset gives nothing back', 3, 10, [lines(6, 10) + '\x1bcx\r\ny\r\nz', [6, 10]]],
  [
    'a line feed onto a continued row ends the line there',
    3,
    10,
    [line(25) + '\x1b[3A\n\n', [3, 20]],
  ],
  [
    'colours travel with their cells',
    4,
    10,
    ['\x1b[31m' + line(12) + '\x1b[0m\r\n', [4, 5], [4, 10]],
  ],
  [
    'autowrap off leaves lines unwrapped',
    4,
    10,
    ['\x1b[?7l' + line(14) + '\r\n\x1b[?7h', [4, 5], [4, 10]],
  ],
];

function pageSnapshots(rows, cols, steps) {
  const term = new Terminal({ rows, cols, allowProposedApi: true, scrollback: SCROLLBACK_LINES });
  useUnicodeWidths(term);
  const shots = [];
  const snap = () => {
    const buf = term.buffer.active;
    const shot = { rows: [], wrapped: [] };
    for (let y = 0; y < term.rows; ++y) {
      const l = buf.getLine(buf.baseY + y);
      shot.rows.push(l.translateToString(false, 0, term.cols));
      shot.wrapped.push(l.isWrapped);
    }
    shots.push(shot);
  };
  return new Promise((done) => {
    const run = (i) => {
      if (i === steps.length) {
        snap();
        term.dispose();
        return done(shots);
      }
      const step = steps[i];
      if (typeof step === 'string') return term.write(step, () => run(i + 1));
      snap();
      try {
        term.resize(step[1], step[0]);
      } catch {
        // The emulator's own reflow fails on some rows (then its buffer is half done): no
        // reference for what follows.
        shots.broken = true;
        term.dispose();
        return done(shots);
      }
      snap();
      run(i + 1);
    };
    run(0);
  });
}

// The model marks the row that runs on into the next; the page marks the row it runs into (the
// top row's mark says the row above the screen runs on, which the model's rows cannot say).
const modelShots = (shots) =>
  shots.map((s) => ({
    rows: s.rows.map((h) => Buffer.from(h, 'hex').toString('utf8')),
    wrapped: s.wrapped.map((_, y) => y > 0 && s.wrapped[y - 1]),
  }));
const pageShots = (shots) =>
  shots.map((s) => ({ rows: s.rows, wrapped: s.wrapped.map((w, y) => y > 0 && w) }));

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const token = (step) => (typeof step === 'string' ? hex(step) : `R${step[0]}x${step[1]}`);

export async function runCases(program, cases = CASES) {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const failures = [];
  const broken = [];
  for (const [name, rows, cols, given] of cases) {
    const steps = [...given, '#'];
    child.stdin.write(`${rows} ${cols} ${steps.map(token).join(' ')}\n`);
    const ours = modelShots(JSON.parse((await out.next()).value));
    const shots = await pageSnapshots(rows, cols, steps);
    const page = pageShots(shots);
    const sizes = steps.filter((s) => typeof s !== 'string');
    if (shots.broken) broken.push(name);
    for (let k = 0; k < page.length; ++k) {
      const a = JSON.stringify(page[k]);
      if (a === JSON.stringify(ours[k])) continue;
      const size = sizes[k >> 1]?.join('x');
      const when =
        k === page.length - 1
          ? 'at the end'
          : `${k & 1 ? 'after' : 'before'} the resize to ${size}`;
      failures.push({ name, when, page: page[k], model: ours[k] });
      break;
    }
  }
  child.stdin.end();
  failures.broken = broken;
  return failures;
}

// Random wrap-heavy streams with resizes between them, from a seed (`--random=<rounds>[,<seed>]`).
export function randomCases(rounds, seed) {
  const next = () => {
    seed = (seed + 0x6d2b79f5) >>> 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const num = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(next() * list.length)];
  const piece = (cols) => {
    switch (num(0, 9)) {
      case 0:
      case 1:
        return line(num(1, 3 * cols), num(0, 25));
      case 2:
        return pick(['日本語', '😀', 'a日', '한글', '🧠x']).repeat(num(1, 6));
      case 3:
      case 4:
        return '\r\n';
      case 5:
        return ' '.repeat(num(1, cols));
      case 6:
        return pick(['\x1b[31m', '\x1b[0m', '\x1b[K', '\r', '\x1b[A', '\x1b[2D', '\x1b[H']);
      case 7:
        return pick(['\x1b[?1049h', '\x1b[?1049l', '\x1b[3J']);
      default:
        return line(num(cols - 2, cols + 2), num(0, 25));
    }
  };
  const cases = [];
  for (let r = 0; r < rounds; ++r) {
    const rows = num(2, 8);
    const cols = num(2, 30);
    const steps = [];
    for (let k = num(3, 12); k > 0; --k) {
      let text = '';
      for (let p = num(1, 8); p > 0; --p) text += piece(cols);
      steps.push(text, [num(2, 8), num(2, 30)]);
    }
    cases.push([`random ${r}`, rows, cols, steps]);
  }
  return cases;
}

// The first failing case with every step left out that it still fails without.
async function shortest(program, c) {
  let steps = c[3];
  for (let i = steps.length - 1; i >= 0; --i) {
    const fewer = steps.filter((_, k) => k !== i);
    const failed = await runCases(program, [[c[0], c[1], c[2], fewer]]);
    if (failed.length && !failed.broken.length) steps = fewer;
  }
  return [c[0], c[1], c[2], steps];
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [program, ...flags] = process.argv.slice(2);
  const random = flags.find((a) => a.startsWith('--random='));
  const [rounds, seed] = (random?.slice(9) ?? '').split(',').map(Number);
  const cases = random ? randomCases(rounds, seed || 7) : CASES;
  const failures = await runCases(program, cases);
  for (const f of random ? failures.slice(0, 3) : failures) {
    console.log(`${f.name}, ${f.when}:`);
    console.log('  page  ', JSON.stringify(f.page.rows), JSON.stringify(f.page.wrapped));
    console.log('  model ', JSON.stringify(f.model.rows), JSON.stringify(f.model.wrapped));
  }
  if (random && failures.length) {
    const c = await shortest(
      program,
      cases.find((k) => k[0] === failures[0].name),
    );
    console.log('shortest:', JSON.stringify(c));
    const [f] = await runCases(program, [c]);
    console.log(
      `  ${f.when}\n  page  `,
      JSON.stringify(f.page.rows),
      JSON.stringify(f.page.wrapped),
    );
    console.log('  model ', JSON.stringify(f.model.rows), JSON.stringify(f.model.wrapped));
  }
  if (failures.broken.length)
    console.log(`the page's emulator failed to resize in: ${failures.broken.join(', ')}`);
  console.log(
    failures.length
      ? `${failures.length} of ${cases.length} cases differ`
      : `${cases.length} cases match`,
  );
  process.exit(failures.length ? 1 : 0);
}
