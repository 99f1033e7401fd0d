import { describe, expect, it } from 'vitest';
import { applyTheme } from './theme.js';

function fakes(light) {
  const attrs = new Map();
  const root = {
    setAttribute: (k, v) => attrs.set(k, v),
    removeAttribute: (k) => attrs.delete(k),
    get theme() {
      return attrs.get('data-theme') ?? null;
    },
  };
  const listeners = new Set();
  const query = {
    matches: light,
    addEventListener: (_, f) => listeners.add(f),
    removeEventListener: (_, f) => listeners.delete(f),
  };
  const flip = (to) => {
    query.matches = to;
    for (const f of listeners) f();
  };
  return { root, media: () => query, listeners, flip };
}

describe('applyTheme', () => {
  it.each([
    ['Hell', false, 'light'],
    ['Dunkel', true, null],
    ['System', true, 'light'],
    ['System', false, null],
  ])('%s with a light system %s gives %s', (appearance, light, theme) => {
    const f = fakes(light);
    applyTheme(appearance, f.root, f.media);
    expect(f.root.theme).toBe(theme);
  });

  it('System follows the query until it is undone', () => {
    const f = fakes(false);
    const undo = applyTheme('System', f.root, f.media);
    f.flip(true);
    expect(f.root.theme).toBe('light');
    undo();
    expect(f.listeners.size).toBe(0);
    f.flip(false);
    expect(f.root.theme).toBe('light');
  });
});
