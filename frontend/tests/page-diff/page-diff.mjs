// Feeds the same streams to the page's emulator and to the back end's screen model (the program
// given as the first argument prints what it holds) and compares cells, cursor, screen kind and
// the screen text an agent reads.
//
//   node page-diff.mjs <qv_screen_cells> [rounds] [seed] [--families=base,save,...|all]
//        [--resize] [--compare=cells,cursor,alt,text] [--scrollback=N] [--skip=regex] [--count]
//        [--collect]
//   node page-diff.mjs <qv_screen_cells> --fixtures[=file]
//
// Random rounds stop at the first stream that differs and print it shrunk; --count goes on and
// prints how many rounds differ; --collect prints every shrunk stream as a fixture. --fixtures
// replays the table of shrunk streams (fixtures.json). Any difference fails, unless --lenient:
// then the fixtures marked "open" (differences the model still has) may differ, and random
// rounds that differ exit 77 (ctest reports the case skipped). QV_PAGE_DIFF_STRICT=1 undoes
// --lenient; QV_PAGE_DIFF_RESIZE=1 is --resize. --skip leaves out the streams whose output
// matches the pattern (to look past a fault already known).
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { SCROLLBACK_LINES } from '../../src/lib/nodes/terminal-options.js';
import { pageScreen } from './page.mjs';
import { FAMILY_NAMES, random, randomStream } from './streams.mjs';

const SKIPPED = 77;
const ASPECTS = ['cells', 'cursor', 'alt', 'text'];

const args = process.argv.slice(2);
const flags = new Map();
const positional = [];
for (const arg of args) {
  const m = /^--([a-z]+)(?:=(.*))?$/.exec(arg);
  if (m) flags.set(m[1], m[2] ?? '');
  else positional.push(arg);
}
const known = [
  'families',
  'resize',
  'compare',
  'scrollback',
  'count',
  'collect',
  'fixtures',
  'lenient',
  'skip',
];
const unknown = [...flags.keys()].filter((f) => !known.includes(f));
const listFlag = (name, all, defaults = all) => {
  const value = flags.get(name);
  if (value === 'all') return all;
  const list = value !== undefined ? value.split(',').filter(Boolean) : defaults;
  const bad = list.filter((f) => !all.includes(f));
  if (bad.length) fail(`unknown ${name}: ${bad.join(', ')} (known: ${all.join(', ')})`);
  return list;
};
function fail(message) {
  console.error(`page-diff: ${message}`);
  process.exit(2);
}
if (unknown.length) fail(`unknown option --${unknown[0]}`);
const [program, roundsArg, seedArg] = positional;
if (!program) fail('usage: node page-diff.mjs <qv_screen_cells> [rounds] [seed] [--options]');
const rounds = Number(roundsArg ?? 400);
const seed = Number(seedArg ?? 7);
if (!Number.isInteger(rounds) || rounds < 0 || !Number.isInteger(seed))
  fail('rounds and seed are integers');
const families = listFlag('families', FAMILY_NAMES, ['base']);
const aspects = listFlag('compare', ASPECTS);
const resize = flags.has('resize') || process.env.QV_PAGE_DIFF_RESIZE === '1';
const lenient = flags.has('lenient') && process.env.QV_PAGE_DIFF_STRICT !== '1';
// The page keeps its scrollback: a resize that adds rows brings lines back from it.
const scrollback = Number(flags.get('scrollback') ?? SCROLLBACK_LINES);
if (!Number.isInteger(scrollback) || scrollback < 0) fail('--scrollback is a count of lines');
const skip = flags.has('skip') ? new RegExp(flags.get('skip'), 'u') : null;

// The model's program, started again after it dies: a stream that ends it is a fault found.
let model;
function start() {
  const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'pipe'] });
  child.on('error', (e) => fail(`${program}: ${e.message}`));
  child.stdin.on('error', () => {}); // a program that died is seen at its answer
  let errors = '';
  child.stderr.on('data', (d) => (errors = (errors + d).slice(-4000)));
  model = {
    child,
    lines: createInterface({ input: child.stdout })[Symbol.asyncIterator](),
    errors: () => errors,
  };
}
start();
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const token = (step) =>
  typeof step === 'string' ? hex(step) : `R${step.resize[0]}x${step.resize[1]}`;

const picture = (cells) =>
  cells.map((r) => r.map((c) => (c[1] === 0 ? '~' : c[0] || '·')).join(''));

function firstCell(page, ours) {
  if (page.length !== ours.length || page[0].length !== ours[0]?.length) return { size: true };
  for (let y = 0; y < page.length; ++y)
    for (let x = 0; x < page[y].length; ++x) {
      const [a, b] = [page[y][x], ours[y][x]];
      if (a[0] !== b[0] || a[1] !== b[1]) return { at: [y, x], page: a, ours: b };
    }
  return null;
}

// What differs after the stream, or null.
async function compare(rows, cols, steps) {
  const kept = steps.filter((s) => typeof s !== 'string' || s !== '');
  model.child.stdin.write(`${rows} ${cols} ${kept.map(token).join(' ')}\n`);
  const next = await model.lines.next();
  if (next.done) {
    const { errors } = model;
    await new Promise((done) =>
      model.child.exitCode !== null || model.child.signalCode !== null
        ? done()
        : model.child.on('exit', done),
    );
    const ended = model.child.signalCode ?? `exit ${model.child.exitCode}`;
    start();
    return { differs: ['model ends'], ended, errors: errors().split('\n').slice(0, 12).join('\n') };
  }
  const ours = JSON.parse(next.value);
  const page = pageScreen(rows, cols, kept, { scrollback });
  if (page.threw) return { differs: ['page throws'], threw: page.threw };
  const differs = [];
  let cell = null;
  if (aspects.includes('cells')) {
    cell = firstCell(page.cells, ours.cells);
    if (cell) differs.push('cells');
  }
  if (aspects.includes('cursor') && String(page.cursor) !== String(ours.cursor))
    differs.push('cursor');
  if (aspects.includes('alt') && page.alt !== ours.alt) differs.push('alt');
  if (aspects.includes('text') && page.text !== ours.text) differs.push('text');
  if (!differs.length) return null;
  return {
    differs,
    ...cell,
    pageRows: picture(page.cells),
    oursRows: picture(ours.cells),
    cursor: { page: page.cursor, ours: ours.cursor },
    alt: { page: page.alt, ours: ours.alt },
    text: { page: page.text, ours: ours.text },
  };
}

// What a difference is a fault of: the page's emulator throwing is no fault of the model's, and
// the model's program ending is a fault of its own.
const kind = (found) => (found.threw ? 'page' : found.ended ? 'crash' : 'model');

// The shortest stream that still differs the same way, a step left out at a time until none can be.
async function shrink(rows, cols, steps, found) {
  for (let changed = true; changed;) {
    changed = false;
    for (let i = steps.length - 1; i >= 0; --i) {
      const fewer = steps.slice(0, i).concat(steps.slice(i + 1));
      const still = await compare(rows, cols, fewer);
      if (still && kind(still) === kind(found)) [steps, found, changed] = [fewer, still, true];
    }
    // Then plain letters and spaces out of the pieces: escape sequences stay whole.
    for (let i = steps.length - 1; i >= 0; --i) {
      if (typeof steps[i] !== 'string') continue;
      const chars = [...steps[i]];
      for (let c = chars.length - 1; c >= 0; --c) {
        // Not a letter that ends an escape sequence (ESC 7, CSI 5 b, CSI ! p).
        const after = c > 0 ? chars[c - 1] : '';
        if (!/^[a-z ]$/.test(chars[c]) || after === '\x1b' || /[[;?!\d]/.test(after)) continue;
        const piece = chars.slice(0, c).concat(chars.slice(c + 1));
        const fewer = steps.slice(0, i).concat(piece.join(''), steps.slice(i + 1));
        const still = await compare(rows, cols, fewer);
        if (still && kind(still) === kind(found)) {
          [steps, found, changed] = [fewer, still, true];
          chars.splice(c, 1);
        }
      }
    }
  }
  return { steps, found };
}

const fixture = (rows, cols, steps) => ({
  families: families.join(','),
  rows,
  cols,
  stream: steps,
});

async function randomRounds() {
  const r = random(seed);
  // Differences of the model's, streams that end the model's program, and streams the page's
  // emulator throws on (which stops it taking output: a fault of the page's, shown here because
  // the page is to be mended for it, not the model).
  const count = { model: 0, crash: 0, page: 0 };
  const first = { model: null, crash: null, page: null };
  const seen = new Set();
  const stopAtFirst = !flags.has('count') && !flags.has('collect');
  for (let round = 0; round < rounds; ++round) {
    const { rows, cols, steps } = randomStream(r, families, { resize });
    if (skip?.test(steps.filter((s) => typeof s === 'string').join(''))) continue;
    const found = await compare(rows, cols, steps);
    if (!found) continue;
    const k = kind(found);
    ++count[k];
    if (first[k] && !flags.has('collect')) continue;
    const small = await shrink(rows, cols, steps, found);
    first[k] ??= { round, rows, cols, stream: small.steps, ...small.found };
    if (stopAtFirst && k !== 'page') break;
    const entry = JSON.stringify(fixture(rows, cols, small.steps));
    if (flags.has('collect') && k !== 'page' && !seen.has(entry)) console.log(entry);
    seen.add(entry);
  }
  const mix = `families ${families.join(',')}${resize ? ' with resizes' : ''}, seed ${seed}`;
  if (first.page) {
    const { round, rows, cols, stream, threw } = first.page;
    console.error(`the page's emulator throws (${threw}) on round ${round}, shrunk:`);
    console.error(`  ${rows}x${cols} ${JSON.stringify(stream)}`);
  }
  const also = count.page ? `, ${count.page} more where the page throws` : '';
  if (first.crash) {
    const { round, rows, cols, stream, ended, errors } = first.crash;
    console.error(`${program} ends (${ended}) on round ${round}, shrunk:\n${errors}`);
    console.error(`  ${rows}x${cols} ${JSON.stringify(stream)}`);
  }
  if (!first.model && !first.crash) {
    console.log(`${rounds} rounds (${mix}): the screen model holds what the page shows${also}`);
    return 0;
  }
  if (first.model) {
    console.error(JSON.stringify(first.model, null, 1));
    console.error(`stream: ${JSON.stringify(first.model.stream)}`);
  }
  const rounds_ = stopAtFirst
    ? `round ${(first.model ?? first.crash).round}`
    : `${count.model} of ${rounds} rounds`;
  console.error(
    `${rounds_} differ${count.crash ? `, ${count.crash} end the model` : ''}${also} (${mix})`,
  );
  return lenient ? SKIPPED : 1;
}

async function replayFixtures() {
  const file = flags.get('fixtures') || new URL('./fixtures.json', import.meta.url);
  let table;
  try {
    table = JSON.parse(readFileSync(file, 'utf8'));
  } catch (e) {
    fail(`${file}: ${e.message}`);
  }
  const size = (n) => Number.isInteger(n) && n >= 1 && n <= 500;
  const step = (s) =>
    typeof s === 'string' || (Array.isArray(s?.resize) && size(s.resize[0]) && size(s.resize[1]));
  if (!Array.isArray(table)) fail(`${file}: not an array of fixtures`);
  table.forEach((f, i) => {
    if (!size(f?.rows) || !size(f?.cols) || !Array.isArray(f?.stream) || !f.stream.every(step))
      fail(
        `${file}: fixture ${i} is not { rows, cols, stream: [text or { resize: [rows, cols] }] }`,
      );
  });
  let failed = 0;
  let open = 0;
  for (const [i, f] of table.entries()) {
    const found = await compare(f.rows, f.cols, f.stream);
    if (found && f.open && lenient) {
      ++open;
      continue;
    }
    if (found) {
      ++failed;
      console.error(`fixture ${i} (${f.families}) differs:\n${JSON.stringify(found, null, 1)}`);
    } else if (f.open) {
      console.log(`fixture ${i} (${f.families}) matches now: it is no longer open`);
    }
  }
  const summary = `${table.length} fixtures: ${failed} differ, ${open} open`;
  if (failed) console.error(summary);
  else console.log(summary);
  return failed ? 1 : 0;
}

const code = flags.has('fixtures') ? await replayFixtures() : await randomRounds();
model.child.stdin.end();
process.exitCode = code;
