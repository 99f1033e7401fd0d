import { describe, expect, test } from 'vitest';
import { SHORTCUTS } from '$lib/stores/shortcuts.js';
import { answeredDataDir, RANGES, shortcutRows, stepped, typed } from './settings-values.js';

describe('steppers', () => {
  test.each([
    ['width up near the top stops at the maximum', 3990, 1, RANGES.terminalSize, 4000],
    ['width up at the maximum stays', 4000, 1, RANGES.terminalSize, 4000],
    ['width down near the bottom stops at the minimum', 210, -1, RANGES.terminalSize, 200],
    ['note size up by 20', 260, 1, RANGES.noteSize, 280],
    ['font size down by 1', 13, -1, RANGES.fontSize, 12],
    ['font size never below 8', 8, -1, RANGES.fontSize, 8],
    ['interval up by 5', 30, 1, RANGES.interval, 35],
    ['interval never above 600', 598, 1, RANGES.interval, 600],
  ])('%s', (_, value, direction, range, expected) => {
    expect(stepped(value, direction, range)).toBe(expected);
  });
});

describe('typed fields', () => {
  test.each([
    ['a size in range is kept', '1234', RANGES.terminalSize, 1234],
    ['a size above the range is clamped', '9999', RANGES.terminalSize, 4000],
    ['an empty size field gives the minimum', '', RANGES.terminalSize, 200],
    ['a size field without a number gives the minimum', 'abc', RANGES.noteSize, 100],
    ['a fraction is clamped, not rounded', '150.5', RANGES.noteSize, 150.5],
    ['an empty font size counts as 13', '', RANGES.fontSize, 13],
    ['font size 0 counts as 13', '0', RANGES.fontSize, 13],
    ['font size 99 is clamped', '99', RANGES.fontSize, 32],
    ['a cleared interval counts as 30', '', RANGES.interval, 30],
    ['interval 2 is clamped to 5', '2', RANGES.interval, 5],
    ['a negative interval is clamped to 5', '-40', RANGES.interval, 5],
    ['spaces around the number are ignored', ' 45 ', RANGES.interval, 45],
  ])('%s', (_, text, range, expected) => {
    expect(typed(text, range)).toBe(expected);
  });
});

test('the shortcut rows: settings first, the window table in order, then the dialog keys', () => {
  const rows = shortcutRows();
  expect(rows[0]).toEqual({ description: 'Open settings', label: '⌘ ,' });
  expect(rows.slice(1, -2)).toEqual(
    SHORTCUTS.map((s) => ({ description: s.description, label: s.label })),
  );
  expect(rows.slice(-2)).toEqual([
    { description: 'Close dialog', label: 'Esc' },
    { description: 'Confirm create', label: '⌘ ⏎' },
  ]);
});

test('only a non-empty text answer replaces the shown data folder', () => {
  expect(answeredDataDir('/home/u/.quorvane', '~/.quorvane')).toBe('/home/u/.quorvane');
  expect(answeredDataDir('', '~/.quorvane')).toBe('~/.quorvane');
  expect(answeredDataDir(null, '~/.quorvane')).toBe('~/.quorvane');
});
