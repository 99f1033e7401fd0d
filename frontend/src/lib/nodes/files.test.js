import { describe, expect, it } from 'vitest';
import { folderPart, stepFontSize, treeTitle } from './files.js';

describe('path texts', () => {
  it.each([
    ['', 'Home folder'],
    ['   ', 'Home folder'],
    [undefined, 'Home folder'],
    ['/home/u/project', 'project'],
    ['/home/u/project/', 'project'],
    ['C:\\work\\repo\\', 'repo'],
    ['/', '/'],
  ])('tree title of %j is %j', (p, t) => expect(treeTitle(p)).toBe(t));

  it.each([
    ['/home/u/a.txt', '/home/u'],
    ['a.txt', ''],
    ['/a.txt', ''],
    ['C:\\x\\y.md', 'C:\\x'],
    ['', ''],
  ])('folder part of %j is %j', (p, f) => expect(folderPart(p)).toBe(f));
});

describe('stepFontSize', () => {
  it.each([
    [22, 1, 24],
    [22, -1, 20],
    [96, 1, 96],
    [95, 1, 96],
    [12, -1, 12],
    [13, -1, 12],
    [undefined, 1, 24],
  ])('%j %j -> %j', (f, d, want) => expect(stepFontSize(f, d)).toBe(want));
});
