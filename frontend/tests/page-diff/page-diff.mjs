// Feeds the same random streams to the page's emulator (xterm.js headless, the page's width
// provider) and to the back end's screen model (the program given as the argument prints its
// cells), and fails on the first stream after which a cell differs. `node page-diff.mjs
// <qv_screen_cells> [rounds] [seed]`.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import pkg from '@xterm/headless';
import { useUnicodeWidths } from '../../src/lib/nodes/terminal-width.js';

const { Terminal } = pkg;
const [program, roundsArg, seedArg] = process.argv.slice(2);
const rounds = Number(roundsArg ?? 400);
let seed = Number(seedArg ?? 7) >>> 0;

// A small generator of our own, so a seed gives the same streams everywhere.
function next() {
  seed = (seed + 0x6d2b79f5) >>> 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (list) => list[Math.floor(next() * list.length)];
const num = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));

const WIDE = ['日本', '語', '😀', '🫠', '🧠', '🟢', '한'];
const CLUSTERS = ['👍🏽', '👨‍👩‍👧', '🇩🇪', '1️⃣', '⚠️', '❤️', '❤︎', 'e\u0301', 'a\u0301\u0302', '🪄', '☀️'];
const MARKS = ['\u0301', '\u20e3', '\ufe0f', '\u200d', '\u{1f3fd}', '\u{1f1e9}'];

function piece(rows, cols) {
  const word = (max) => {
    let w = '';
    for (let n = num(1, max); n > 0; --n)
      w += next() < 0.85 ? String.fromCharCode(97 + num(0, 25)) : ' ';
    return w;
  };
  switch (num(0, 24)) {
    case 0:
    case 1:
      return word(8);
    case 2:
      return word(2 * cols);
    case 3:
    case 4:
      return pick(WIDE).repeat(num(1, 3));
    case 5:
    case 6:
    case 7:
      return pick(CLUSTERS).repeat(num(1, 2));
    case 8:
    case 9:
      return pick(MARKS);
    case 10:
      return '\r\n';
    case 11:
      return pick(['\r', '\n', '\b', '\b\b']);
    case 12:
    case 13:
      return `\x1b[${num(1, rows)};${num(1, cols)}H`;
    case 14:
      return `\x1b[${num(1, cols)}G`;
    // Edits come after a move: at a pending wrap the page erases, inserts and deletes
    // otherwise than at the column (a difference of its own, not of widths).
    case 15:
      return `\x1b[${num(1, cols)}G\x1b[${num(1, 4)}${pick(['@', 'P', 'X'])}`;
    case 16:
      return `\x1b[${num(1, cols)}G\x1b[${pick(['', '0', '1', '2'])}K`;
    // Not autowrap off: there the page leaves half a wide character in the last column.
    case 17:
      return pick(['\x1b[4h', '\x1b[4l']);
    case 18:
      return pick(['\x1b[31m', '\x1b[0m', '\x1b[m', '\x1b[1;32m']);
    case 19:
      return `\x1b[${cols - num(0, 2)}G` + pick([...WIDE, ...CLUSTERS, 'ab']);
    case 20:
      return pick(CLUSTERS) + pick(MARKS);
    case 21:
      return `\x1b[${num(1, 3)}${pick(['C', 'D'])}` + pick(MARKS);
    case 22:
      return pick(['\x1b[2J\x1b[H', '\x1b[H\x1b[J']);
    case 23:
      return `\x1b[${cols - 1}G` + pick(['a', '⚠', '🇩']) + pick(['\ufe0f', '\u{1f1ea}', '\u0301']);
    default:
      return word(4) + pick(MARKS);
  }
}

function pageCells(rows, cols, pieces) {
  const term = new Terminal({ rows, cols, allowProposedApi: true, scrollback: 0 });
  useUnicodeWidths(term);
  return new Promise((done) => {
    for (const p of pieces) term.write(p);
    term.write('', () => {
      const buf = term.buffer.active;
      const out = [];
      for (let y = 0; y < rows; ++y) {
        const line = buf.getLine(buf.baseY + y);
        const row = [];
        for (let x = 0; x < cols; ++x) {
          const cell = line.getCell(x);
          // The screen model keeps up to eight code points of a cell (a family of four by ZWJ,
          // a region's flag by its tags); what a cell has beyond is not compared.
          const chars = [...cell.getChars()].slice(0, 8).join('');
          // A cell of no columns with a character is a mark that came after a control: it
          // takes a cell of its own.
          const width = cell.getWidth() === 0 && chars !== '' ? 1 : cell.getWidth();
          row.push([chars, width]);
        }
        out.push(row);
      }
      term.dispose();
      done(out);
    });
  });
}

const child = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
const lines = createInterface({ input: child.stdout })[Symbol.asyncIterator]();
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');

// The first cell where the two differ after `pieces`, or null.
async function compare(rows, cols, pieces) {
  child.stdin.write(`${rows} ${cols} ${pieces.map(hex).join(' ')}\n`);
  const ours = JSON.parse((await lines.next()).value);
  const page = await pageCells(rows, cols, pieces);
  for (let y = 0; y < rows; ++y)
    for (let x = 0; x < cols; ++x) {
      const [a, b] = [page[y][x], ours[y][x]];
      if (a[0] !== b[0] || a[1] !== b[1])
        return {
          at: [y, x],
          page: a,
          ours: b,
          pageRows: page.map((r) => r.map((c) => (c[1] === 0 ? '~' : c[0] || '·')).join('')),
          oursRows: ours.map((r) => r.map((c) => (c[1] === 0 ? '~' : c[0] || '·')).join('')),
        };
    }
  return null;
}

let failed = null;
for (let round = 0; round < rounds && !failed; ++round) {
  const rows = num(2, 6);
  const cols = num(5, 20);
  let pieces = [];
  for (let k = num(5, 40); k > 0; --k) pieces.push(piece(rows, cols));
  let found = await compare(rows, cols, pieces);
  if (!found) continue;
  // The shortest stream that still differs, a piece left out at a time.
  for (let i = pieces.length - 1; i >= 0; --i) {
    const fewer = pieces.slice(0, i).concat(pieces.slice(i + 1));
    const still = await compare(rows, cols, fewer);
    if (still) [pieces, found] = [fewer, still];
  }
  failed = { round, rows, cols, pieces, ...found };
}
child.stdin.end();
if (failed) {
  console.error(JSON.stringify(failed, null, 1));
  process.exit(1);
}
console.log(`${rounds} rounds: the screen model holds the page's cells`);
