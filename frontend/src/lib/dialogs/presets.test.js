import { describe, expect, it } from 'vitest';
import { addRole, filterRoles, presetKind, quickStartTiles } from './presets.js';

describe('presetKind', () => {
  it.each([
    ['', 'shell'],
    ['   ', 'shell'],
    [undefined, 'shell'],
    ['claude', 'claude'],
    ['  CLAUDE --dangerously-skip-permissions', 'claude'],
    ['codex exec', 'codex'],
    ['Antigravity', 'antigravity'],
    ['opencode', 'opencode'],
    ['npx claude', 'shell'],
    ['vim', 'shell'],
  ])('%j -> %s', (cmd, kind) => expect(presetKind(cmd)).toBe(kind));
});

describe('quickStartTiles', () => {
  const builtIn = ['Claude Code', 'Codex', 'Antigravity', 'OpenCode', 'Shell'];
  it.each([
    ['empty presets give the built-in five', [], builtIn],
    ['not an array gives the built-in five', null, builtIn],
    ['only blank names give the built-in five', [{ name: ' ', command: 'x' }], builtIn],
    [
      'seven named presets give the first five, blanks skipped',
      [
        { name: 'a' },
        { name: '' },
        { name: 'b' },
        { name: 'c' },
        { name: 'd' },
        { name: 'e' },
        { name: 'f' },
        { name: 'g' },
      ],
      ['a', 'b', 'c', 'd', 'e'],
    ],
  ])('%s', (_, presets, want) => expect(quickStartTiles(presets).map((t) => t.name)).toEqual(want));
  it('tiles carry their commands', () => {
    expect(quickStartTiles([])[0]).toEqual({ name: 'Claude Code', command: 'claude' });
    expect(quickStartTiles([{ name: 'X' }])[0]).toEqual({ name: 'X', command: '' });
  });
});

describe('roles', () => {
  const roles = [
    { id: '1', name: 'Reviewer' },
    { id: '2', name: 'Architect' },
  ];
  it('filters by lower-cased name', () => {
    expect(filterRoles(roles, 'VIEW').map((r) => r.id)).toEqual(['1']);
    expect(filterRoles(roles, '').length).toBe(2);
  });
  it('adds a new role sorted by name and keeps one per id', () => {
    expect(addRole(roles, { id: '3', name: 'Builder' }).map((r) => r.id)).toEqual(['2', '3', '1']);
    expect(addRole(roles, { id: '1', name: 'Reviewer' }).map((r) => r.id)).toEqual(['2', '1']);
  });
});
