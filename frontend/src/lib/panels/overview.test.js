import { describe, expect, it } from 'vitest';
import { overviewCounts, sidebarGroups } from './overview.js';

const nodes = [
  { id: 't1', kind: 'terminal', name: 'Alpha' },
  { id: 'n1', kind: 'note', name: 'alpha notes' },
  { id: 't2', kind: 'terminal', name: 'Beta' },
  { id: 't3', kind: 'terminal', name: 'Gamma' },
  { id: 'x1', kind: 'text', name: 'Text' },
  { id: 't4', kind: 'terminal', name: 'Delta' },
];

describe('overviewCounts', () => {
  it('counts awaiting, working and done, in node order; idle is not counted', () => {
    const s = new Map([
      ['t4', 'awaiting'],
      ['t1', 'awaiting'],
      ['t2', 'working'],
      ['t3', 'done'],
      ['gone', 'awaiting'],
    ]);
    const r = overviewCounts(nodes, s);
    expect(r).toMatchObject({ visible: true, waiting: 2, working: 1, done: 1 });
    expect(r.waitingNodes.map((n) => n.id)).toEqual(['t1', 't4']);
  });
  it.each([
    [
      'only idle shows the overview with zeros',
      { t1: 'idle' },
      { visible: true, waiting: 0, working: 0, done: 0 },
    ],
    ['no status hides it', {}, { visible: false }],
    ['a status for a non-terminal node does not count', { n1: 'working' }, { visible: false }],
  ])('%s', (_, s, want) => expect(overviewCounts(nodes, s)).toMatchObject(want));
});

describe('sidebarGroups', () => {
  const names = (g) => [g.terminals.map((n) => n.name), g.notes.map((n) => n.name)];
  it.each([
    ['', [['Alpha', 'Beta', 'Gamma', 'Delta'], ['alpha notes']]],
    ['   ', [['Alpha', 'Beta', 'Gamma', 'Delta'], ['alpha notes']]],
    [' ALPHA ', [['Alpha'], ['alpha notes']]],
    ['ta', [['Beta', 'Delta'], []]],
    ['zzz', [[], []]],
  ])('filter %j', (f, want) => expect(names(sidebarGroups(nodes, f))).toEqual(want));
});
