import { describe, expect, it, vi } from 'vitest';
import { copyKeyHandler, copyToClipboard, isCopyChord } from './terminal-copy.js';

const key = (over) => ({
  type: 'keydown',
  key: 'c',
  code: 'KeyC',
  ctrlKey: false,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  preventDefault: vi.fn(),
  ...over,
});

describe('terminal copy', () => {
  it.each([
    ['Ctrl+Shift+C', { ctrlKey: true, shiftKey: true, key: 'C' }, true],
    ['Ctrl+Insert', { ctrlKey: true, key: 'Insert', code: 'Insert' }, true],
    ['Ctrl+C (the interrupt)', { ctrlKey: true }, false],
    ['Shift+Insert (paste)', { shiftKey: true, key: 'Insert', code: 'Insert' }, false],
    ['Ctrl+Alt+Shift+C', { ctrlKey: true, shiftKey: true, altKey: true, key: 'C' }, false],
    ['Cmd+Shift+C', { metaKey: true, shiftKey: true, key: 'C' }, false],
  ])('%s is the copy chord: %s', (_, over, yes) => {
    expect(isCopyChord(key(over))).toBe(yes);
  });

  it('the chord copies the selection and never reaches the program; other keys pass', () => {
    const copy = vi.fn();
    const term = { getSelection: vi.fn(() => 'picked text') };
    const handle = copyKeyHandler(term, copy);
    expect(handle(key({ ctrlKey: true, shiftKey: true, key: 'C' }))).toBe(false);
    expect(handle(key({ type: 'keyup', ctrlKey: true, shiftKey: true, key: 'C' }))).toBe(false);
    expect(copy.mock.calls).toEqual([['picked text']]);
    expect(handle(key({ ctrlKey: true }))).toBe(true);
    term.getSelection.mockReturnValue('');
    expect(handle(key({ ctrlKey: true, key: 'Insert', code: 'Insert' }))).toBe(false);
    expect(copy).toHaveBeenCalledTimes(1);
  });

  it('falls back to the page clipboard when the copy command does nothing', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    expect(await copyToClipboard('x', { execCommand: () => true }, { writeText })).toBe(true);
    expect(writeText).not.toHaveBeenCalled();
    expect(await copyToClipboard('x', { execCommand: () => false }, { writeText })).toBe(true);
    expect(writeText).toHaveBeenCalledWith('x');
    expect(
      await copyToClipboard(
        'x',
        { execCommand: () => false },
        { writeText: () => Promise.reject(new Error('no')) },
      ),
    ).toBe(false);
  });
});
