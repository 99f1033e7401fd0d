import { expect, test } from 'vitest';
import {
  actionButtons,
  bannerVisible,
  INSTALLED_HINT,
  messageParts,
  readStatus,
} from './skills-banner.js';

const flat = (parts) => parts.map((p) => (typeof p === 'string' ? p : p.code)).join('');

test('the banner shows only for a known status whose version is not acknowledged', () => {
  expect(bannerVisible(null, '')).toBe(false);
  for (const state of ['current', 'outdated', 'missing'])
    expect(bannerVisible({ version: '3', state, targets: [] }, '3')).toBe(false);
  expect(bannerVisible({ version: '3', state: 'current', targets: [] }, '')).toBe(true);
  expect(bannerVisible({ version: '3', state: 'missing', targets: [] }, '2')).toBe(true);
});

test('the message for each state, with the tool name in code type', () => {
  expect(flat(messageParts('current'))).toBe(
    'QuorVane has set up skills for your CLI agents (Claude, Codex, OpenCode, Antigravity).',
  );
  expect(messageParts('outdated')).toContainEqual({ code: 'quorvane' });
  expect(flat(messageParts('outdated'))).toBe(
    'QuorVane can update the skills for your CLI agents (Claude, Codex, OpenCode, Antigravity) so they know the current quorvane CLI.',
  );
  for (const state of ['missing', 'something else'])
    expect(flat(messageParts(state))).toBe(
      'QuorVane can set up skills for your CLI agents (Claude, Codex, OpenCode, Antigravity) so they know the quorvane CLI.',
    );
  expect(flat(INSTALLED_HINT)).toBe(
    'Skills set up — please restart any already running terminal agents (e.g. claude) so they load the skills; new ones pick them up automatically.',
  );
});

test('the buttons for each state', () => {
  const shape = (s) => actionButtons(s).map((b) => [b.label, b.name, b.action]);
  expect(shape('current')).toEqual([
    ['Set up again', 'Set up again', 'install'],
    ['Undo', 'Undo', 'uninstall'],
    ['OK', 'Got it', 'acknowledge'],
  ]);
  expect(shape('outdated')).toEqual([
    ['Update', 'Update', 'install'],
    ['Later', 'Later', 'acknowledge'],
  ]);
  expect(shape('missing')).toEqual([
    ['Set up', 'Set up', 'install'],
    ['Later', 'Later', 'acknowledge'],
  ]);
});

test('a status answer is read into the banner shape; anything else is no status', () => {
  expect(
    readStatus({
      version: '2',
      state: 'outdated',
      targets: [{ path: '/h/.claude/skills', kind: 'skill', state: 'missing' }, null],
    }),
  ).toEqual({
    version: '2',
    state: 'outdated',
    targets: [{ path: '/h/.claude/skills', state: 'missing' }],
  });
  expect(readStatus(null)).toBe(null);
  expect(readStatus([])).toBe(null);
});
