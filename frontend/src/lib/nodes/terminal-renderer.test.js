import { describe, expect, it } from 'vitest';
import { loadRenderer } from './terminal-renderer.js';

class FakeAddon {
  static made = [];
  constructor() {
    this.disposed = false;
    FakeAddon.made.push(this);
  }
  onContextLoss(fn) {
    this.lose = fn;
  }
  dispose() {
    this.disposed = true;
  }
}

describe('loadRenderer', () => {
  it('uses WebGL when it loads, the DOM renderer when it cannot or once the context is lost', () => {
    const term = { loaded: [], loadAddon(a) { this.loaded.push(a); } };
    const r = loadRenderer(term, 'webgl', FakeAddon);
    expect(r.kind()).toBe('webgl');
    FakeAddon.made.at(-1).lose();
    expect(FakeAddon.made.at(-1).disposed).toBe(true);
    expect(r.kind()).toBe('dom');

    const failing = { loadAddon() { throw new Error('WebGL2 not supported'); } };
    expect(loadRenderer(failing, 'webgl', FakeAddon).kind()).toBe('dom');
    expect(loadRenderer(term, 'dom', FakeAddon).kind()).toBe('dom');
  });
});
