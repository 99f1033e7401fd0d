import { beforeEach, describe, expect, it } from 'vitest';
import pkg from '@xterm/headless';
import {
  checkEmulator,
  guardEraseAbove,
  missingParts,
  resetEmulatorCheck,
  WRITTEN_FOR,
} from './emulator-internals.js';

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
