import { beforeEach, describe, expect, it } from 'vitest';
import pkg from '@xterm/headless';
import { useUnicodeWidths } from './terminal-width.js';
import {
  checkEmulator,
  guardEmulator,
  guardEraseAbove,
  missingParts,
  packRow,
  packScrollback,
  resetEmulatorCheck,
  WRITTEN_FOR,
} from './emulator-internals.js';

// Parses at once, so a step's screen can be read right after it.
const writeSync = (term, data) => /** @type {any} */ (term)._core.writeSync(data);

describe('checkEmulator', () => {
  beforeEach(resetEmulatorCheck);

  it('says once that the emulator is another version, and nothing for the one it was written for', () => {
    const seen = [];
    const log = (step, text) => seen.push([step, text]);
    // A term that lacks nothing is not needed here: only the version's line is looked at.
    checkEmulator({}, { running: WRITTEN_FOR, log });
    expect(seen.filter(([, t]) => t.includes(' is '))).toEqual([]);
    resetEmulatorCheck();
    seen.length = 0;
    checkEmulator({}, { running: '6.1.0', log });
    checkEmulator({}, { running: '6.1.0', log });
    expect(seen.filter(([, t]) => t.includes(' is '))).toEqual([
      ['emulator check', `the terminal emulator is 6.1.0, the page written for ${WRITTEN_FOR}`],
    ]);
  });

  it('names every part an emulator lacks, once', () => {
    const seen = [];
    const log = (step, text) => seen.push([step, text]);
    const term = { _core: { _viewport: { _sync() {} } } };
    checkEmulator(term, { running: WRITTEN_FOR, log });
    checkEmulator(term, { running: WRITTEN_FOR, log });
    expect(seen).toHaveLength(1);
    expect(seen[0][0]).toBe('emulator check');
    const named = seen[0][1];
    expect(named).not.toContain('_core._viewport._sync');
    for (const path of missingParts(term)) expect(named).toContain(path);
    expect(missingParts(term)).toContain('_core._renderService.setRenderer');
    expect(missingParts(null)).toContain('_core._viewport._sync');
  });
});

describe('guardEraseAbove', () => {
  const { Terminal } = pkg;
  const written = (term, data) => new Promise((resolve) => term.write(data, resolve));
  const rows = (term) =>
    Array.from({ length: term.rows }, (_, y) =>
      term.buffer.active.getLine(term.buffer.active.baseY + y).translateToString(true),
    );

  it('keeps an emulator that erases above from its last cell taking output', async () => {
    const term = new Terminal({ cols: 6, rows: 3, allowProposedApi: true });
    guardEraseAbove(term);
    await written(term, 'ab\r\ncd\x1b[999;999Hx\x1b[999;999H\x1b[1J');
    expect(rows(term)).toEqual(['', '', '']);
    await written(term, '\x1b[Hok');
    expect(rows(term)).toEqual(['ok', '', '']);
  });

  it('leaves every other erase above as the emulator does it', async () => {
    const cases = [
      ['abcdef\r\nghij\x1b[2;2H\x1b[1J', ['', '  ij', '']],
      ['abc\r\n\r\n\r\n\r\nxyz\x1b[3;6H\x1b[1J', ['', '', '']],
      ['abcdef\x1b[1;6H\x1b[1J', ['', '', '']],
    ];
    for (const [stream, expected] of cases) {
      const plain = new Terminal({ cols: 6, rows: 3, allowProposedApi: true });
      const guarded = new Terminal({ cols: 6, rows: 3, allowProposedApi: true });
      guardEraseAbove(guarded);
      await written(plain, stream);
      await written(guarded, stream);
      expect(rows(guarded)).toEqual(rows(plain));
      expect(rows(guarded)).toEqual(expected);
    }
  });
});

describe('guardEmulator', () => {
  const { Terminal } = pkg;
  // The buffer's lines after `steps` (output, or [rows, cols] for a resize), '|' between them.
  const run = (guard, rows, cols, steps) => {
    const term = new Terminal({ rows, cols, allowProposedApi: true, scrollback: 100 });
    useUnicodeWidths(term);
    if (guard) guardEmulator(term);
    for (const step of steps)
      if (typeof step === 'string') writeSync(term, step);
      else term.resize(step[1], step[0]);
    const buf = term.buffer.active;
    const lines = [];
    for (let y = 0; y < buf.length; ++y) lines.push(buf.getLine(y).translateToString(true));
    return lines.join('|').replace(/\|+$/, '');
  };

  // [what, rows, cols, steps, the emulator alone, guarded]: each shows the fault unguarded.
  it.each([
    [
      'a resize keeps each cluster in its own cell',
      4,
      18,
      ['\x1b[18G\x1b[3@', '☀️', '👨‍👩‍👧⃣', '\x1b[4;11H', [3, 16], [6, 13]],
      '|    ☀️☀️',
      '|    ☀️👨‍👩‍👧⃣',
    ],
    [
      'a narrowed alternate screen shows nothing it cut when widened',
      2,
      8,
      ['\x1b[?47habcdef', [2, 3], [2, 8]],
      'abcdef',
      'abc',
    ],
    [
      'the alternate screen made lower while hidden keeps no rows above its top',
      4,
      6,
      [[1, 6], '\x1b[?47habc\r\ndef', [4, 6]],
      'abc|def',
      'def',
    ],
    [
      'erasing above from the last column unwraps the row below, not one in the scrollback',
      2,
      4,
      ['abcdefgh\r\n\r\n\r\n\x1b[1;4H\x1b[1J', [2, 8]],
      'abcd|efgh',
      'abcdefgh',
    ],
    [
      'a zero-width character that joins nothing takes no cell',
      2,
      8,
      ['\u200bab\r\n\x1b[m\u202ecd'],
      '\u200bab|\u202ecd',
      'ab|cd',
    ],
  ])('%s', (_, rows, cols, steps, plain, guarded) => {
    expect(run(false, rows, cols, steps)).toBe(plain);
    expect(run(true, rows, cols, steps)).toBe(guarded);
  });

  it('cuts a long repeat to what leaves the screen, scrollback and cursor as the whole one', () => {
    const after = (guard, unit, count, cols) => {
      const term = new Terminal({ rows: 2, cols, allowProposedApi: true, scrollback: 10 });
      useUnicodeWidths(term);
      if (guard) guardEmulator(term);
      writeSync(term, `${unit}\x1b[${count}b#`);
      const buf = term.buffer.active;
      const lines = [];
      for (let y = 0; y < buf.length; ++y) lines.push(buf.getLine(y).translateToString());
      return lines.join('|');
    };
    for (const unit of ['x', '語', '🇩', 'e\u0301'])
      for (const cols of [5, 6])
        for (const count of [200, 1001, 5003])
          expect(after(true, unit, count, cols)).toBe(after(false, unit, count, cols));
  });

  it('keeps taking output after a widening where a cut wide character was left in the last column', () => {
    const steps = [
      '\x1b[3;1Hqjypyudirjycamumoubgqtp\nxg',
      '\x1b[1;1H語語語語語語\x1b[1X',
      [4, 7],
      '\n\n',
      [7, 8],
    ];
    expect(() => run(false, 3, 12, steps)).toThrow();
    expect(run(true, 3, 12, [...steps, '\x1b[Hok'])).toContain('ok');
  });
});

describe('packScrollback', () => {
  const { Terminal } = pkg;
  const written = (term, data) => new Promise((resolve) => term.write(data, resolve));
  const make = () => new Terminal({ cols: 24, rows: 5, scrollback: 40, allowProposedApi: true });
  // Everything the emulator keeps of a row, read through the list as the emulator reads it.
  const dump = (term) => {
    const b = term._core._bufferService.buffers.normal;
    const rows = [];
    for (let y = 0; y < b.lines.length; y++) {
      const l = b.lines.get(y);
      rows.push([
        Array.from(l._data),
        JSON.stringify(l._combined),
        JSON.stringify(l._extendedAttrs),
        l.isWrapped,
        l.length,
      ]);
    }
    return { rows, ybase: b.ybase, ydisp: b.ydisp, y: b.y, x: b.x };
  };
  // Rows of every kind the codec tells apart: plain text, default-coloured text that wraps,
  // colours and a background erase, wide characters, clusters, extended underlines, a link,
  // a code point beyond one code unit, a lone surrogate, cells never written.
  const STREAM = [
    'plain text row\r\n',
    'a row long enough to wrap around the edge of the screen\r\n',
    '\x1b[31mred\x1b[42m on green\x1b[0m and \x1b[1;38;2;1;2;3mtrue colour\x1b[0m\r\n',
    '\x1b[44m\x1b[Kblue to the edge\x1b[0m\r\n',
    '漢字かな 表\r\n',
    'e\u0301 👍🏽 👨‍👩‍👧 1️⃣\r\n',
    '\x1b[4:3m\x1b[58;5;196mcurly\x1b[0m \x1b]8;;https://example.com\x07link\x1b]8;;\x07\r\n',
    '\u{1d11e} clef \ud800 alone\r\n',
    '\x1b[5Cgap\x1b[3Cafter\r\n',
    '\u2500\u2502\u250c box \u2510\r\n',
  ].join('');

  it('leaves the emulator in every way as it would be without packing', async () => {
    const plain = make();
    const packed = make();
    // Steps that read, reuse and move packed rows: more output past the scrollback's end (the
    // oldest rows reused), a scroll region, inserted and deleted lines, resizes that reflow,
    // a scroll into the kept rows and output while scrolled, an erase of the scrollback, the
    // alternate screen; the last output leaves every kind of row packed.
    const steps = [
      (t) => written(t, STREAM.repeat(3)),
      (t) => written(t, STREAM.repeat(4)),
      (t) => written(t, '\x1b[2;4r\x1b[3Hregion\r\n\r\n\r\n\x1b[r\x1b[2L\x1b[1M'),
      (t) => t.resize(13, 5),
      (t) => written(t, STREAM),
      (t) => t.resize(31, 7),
      (t) => t.scrollLines(-9),
      (t) => written(t, STREAM),
      (t) => written(t, '\x1b[3J' + STREAM),
      (t) => written(t, '\x1b[?1049halt screen\x1b[?1049l' + STREAM.repeat(2)),
    ];
    let count = 0;
    for (const step of steps) {
      await step(plain);
      await step(packed);
      count += packScrollback(packed);
    }
    expect(count).toBeGreaterThan(60);
    expect(dump(packed)).toEqual(dump(plain));
  });

  it('packs each row once, and none of those in view', async () => {
    const term = make();
    await written(term, STREAM.repeat(4));
    const b = /** @type {any} */ (term)._core._bufferService.buffers.normal;
    expect(packScrollback(term)).toBe(b.ybase);
    expect(packScrollback(term)).toBe(0);
    term.scrollLines(-10);
    // Reading rows in view unpacks them; they stay so, so a view being drawn is not packed again.
    for (let y = 0; y < term.rows; y++) term.buffer.active.getLine(b.ydisp + y);
    expect(packScrollback(term)).toBe(0);
    term.scrollToBottom();
    expect(packScrollback(term)).toBe(term.rows);
  });

  it('holds the common row in a string of one code unit a cell', async () => {
    const term = make();
    await written(term, 'abc\r\n\x1b[31mred\x1b[0m\r\n');
    const lines = /** @type {any} */ (term)._core._bufferService.buffers.normal.lines;
    expect(packRow(lines.get(0))).toBe('\u0000abc' + '\u0000'.repeat(21));
    expect(typeof packRow(lines.get(1))).toBe('object');
    expect(packRow({ _data: new Uint32Array(2), length: 1 })).toBe(null);
  });
});
