import { beforeEach, describe, expect, it } from 'vitest';
import {
  checkEmulator,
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
