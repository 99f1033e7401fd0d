// The canvas renderer as an add-on of the emulator.
import { onWillOpen, resizeRenderer, setRenderer } from '../emulator-internals.js';
import { CanvasRenderer } from './renderer.js';

/** The emulator's add-on: loaded before `open`, so the DOM renderer is never made. */
export class CanvasRendererAddon {
  constructor() {
    this.renderer = null;
    this.disposables = [];
  }

  activate(term) {
    if (!term.element) {
      this.disposables.push(onWillOpen(term, () => this.install(term)));
      return;
    }
    this.install(term);
    resizeRenderer(term);
  }

  install(term) {
    const renderer = new CanvasRenderer(term);
    this.renderer = renderer;
    setRenderer(term, renderer);
  }

  dispose() {
    for (const d of this.disposables) d.dispose();
    this.disposables = [];
    this.renderer = null;
  }
}
