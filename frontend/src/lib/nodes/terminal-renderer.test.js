import { describe, expect, it } from 'vitest';
import { loadRenderer } from './terminal-renderer.js';

class FakeWebgl {
  static made = [];
  constructor() {
    this.disposed = false;
    FakeWebgl.made.push(this);
  }
  activate() {}
  onContextLoss(fn) {
    this.lose = fn;
  }
  dispose() {
    this.disposed = true;
  }
}

// Installs its renderer as the emulator opens, unless `fails`.
const fakeCanvas = (fails) =>
  class {
    constructor() {
      this.renderer = null;
    }
    activate() {}
    open() {
      if (!fails)
        this.renderer = {
          zooms: 0,
          zoomed() {
            this.zooms++;
          },
        };
    }
    dispose() {}
  };

const emulator = () => ({
  loaded: [],
  loadAddon(a) {
    this.loaded.push(a);
  },
  open() {
    for (const a of this.loaded) a.open?.();
  },
});

describe('loadRenderer', () => {
  it('uses WebGL when it loads, the DOM renderer when it cannot or once the context is lost', () => {
    const term = emulator();
    const r = loadRenderer(term, 'webgl', FakeWebgl);
    term.open();
    r.opened();
    expect(r.kind()).toBe('webgl');
    FakeWebgl.made.at(-1).lose();
    expect(FakeWebgl.made.at(-1).disposed).toBe(true);
    expect(r.kind()).toBe('dom');

    const failing = {
      loadAddon() {
        throw new Error('WebGL2 not supported');
      },
    };
    const f = loadRenderer(failing, 'webgl', FakeWebgl);
    f.opened();
    expect(f.kind()).toBe('dom');
  });

  it('installs the canvas renderer before the emulator opens, the DOM renderer when it could not', () => {
    for (const [fails, kind] of [
      [false, 'canvas'],
      [true, 'dom'],
    ]) {
      const term = emulator();
      const r = loadRenderer(term, 'canvas', FakeWebgl, fakeCanvas(fails));
      expect(term.loaded).toHaveLength(1); // loaded before open
      term.open();
      r.opened();
      expect(r.kind()).toBe(kind);
      r.zoomed(); // only a canvas renderer follows the zoom; with none it is no error
      expect(term.loaded[0].renderer?.zooms).toBe(fails ? undefined : 1);
    }
    const term = emulator();
    const d = loadRenderer(term, 'dom', FakeWebgl, fakeCanvas(false));
    d.opened();
    expect([d.kind(), term.loaded.length]).toEqual(['dom', 0]);
  });
});
