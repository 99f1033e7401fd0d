// What the page shows after a stream: its emulator (xterm.js headless with the page's width
// provider) read back in the form the screen model's dump program prints.
import { createRequire } from 'node:module';
import pkg from '@xterm/headless';
import { useUnicodeWidths } from '../../src/lib/nodes/terminal-width.js';
import { guardEmulator } from '../../src/lib/nodes/emulator-internals.js';

const { Terminal } = pkg;

// Output is parsed at once through the core's synchronous write (no timers, and what the parser
// throws arrives here, not as an uncaught error with the terminal stopped): a private part of
// the version it was written for.
const XTERM_VERSION = '6.0.0';
const version = createRequire(import.meta.url)('@xterm/headless/package.json').version;
if (version !== XTERM_VERSION)
  throw new Error(`page-diff reads @xterm/headless ${XTERM_VERSION}, not ${version}`);

// The screen model keeps up to eight code points of a cell (a family of four by ZWJ, a region's
// flag by its tags); what a cell has beyond is not compared.
const MAX_CELL_CHARS = 8;

const PROBE = '\x1b[4l\x0f\x1b(B#';

/**
 * The page's cells, cursor, screen kind and screen text after `steps` on a `rows` x `cols`
 * screen, or { threw } with what its emulator threw (after which the page's terminal takes no
 * more output).
 */
export function pageScreen(rows, cols, steps, { scrollback }) {
  const term = new Terminal({ rows, cols, allowProposedApi: true, scrollback, logLevel: 'off' });
  useUnicodeWidths(term);
  // The page's own guards against the emulator's faults: what the user sees is the guarded one.
  guardEmulator(term);
  try {
    for (const step of steps) {
      if (typeof step === 'string') term._core.writeSync(step);
      else term.resize(step.resize[1], step.resize[0]);
    }
  } catch (e) {
    term.dispose();
    return { threw: String(e?.message ?? e) };
  }
  const buf = term.buffer.active;
  const cells = [];
  const wrapped = [];
  for (let y = 0; y < term.rows; ++y) {
    const line = buf.getLine(buf.baseY + y);
    wrapped.push(line.isWrapped);
    const row = [];
    for (let x = 0; x < term.cols; ++x) {
      const cell = line.getCell(x);
      const chars = [...cell.getChars()].slice(0, MAX_CELL_CHARS).join('');
      // A cell of no columns with a character is a mark that came after a control: it takes a
      // cell of its own.
      const width = cell.getWidth() === 0 && chars !== '' ? 1 : cell.getWidth();
      row.push([chars, width]);
    }
    cells.push(row);
  }
  const screen = { cells, alt: buf.type === 'alternate', text: screenText(cells, wrapped) };
  // The cursor as the model's dump finds it: where a character of its own lands (the next
  // row's start while a wrap is pending), printed plain, as ASCII from G0, without insert.
  term._core.writeSync(PROBE);
  screen.cursor = [-1, -1];
  for (let y = 0; y < term.rows && screen.cursor[0] < 0; ++y) {
    const line = buf.getLine(buf.baseY + y);
    for (let x = 0; x < term.cols; ++x)
      if (line.getCell(x).getChars() === '#') {
        screen.cursor = [y, x];
        break;
      }
  }
  term.dispose();
  return screen;
}

/**
 * The screen text an agent reads, from the page's rows: each row up to its last cell with
 * contents (empty cells before it as spaces, wide characters once), a line feed after each row
 * the next row does not continue, trailing white space removed.
 */
export function screenText(cells, wrapped) {
  let out = '';
  cells.forEach((row, y) => {
    let last = row.length - 1;
    while (last >= 0 && (row[last][0] === '' || row[last][1] === 0)) --last;
    for (let x = 0; x <= last; ++x) if (row[x][1] !== 0) out += row[x][0] || ' ';
    if (!wrapped[y + 1]) out += '\n';
  });
  return out.replace(/\p{White_Space}+$/u, '');
}
