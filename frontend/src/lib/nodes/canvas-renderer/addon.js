// The canvas renderer as an add-on of the emulator.
import { CanvasRenderer } from './renderer.js';

/** The emulator's add-on: loaded before `open`, so the DOM renderer is never made. */
export class CanvasRendererAddon {
  constructor() {
    this.renderer = null;
    this.disposables = [];
  }

  activate(term) {
    const core = term._core;
    if (!term.element) {
      this.disposables.push(core.onWillOpen(() => this.install(term)));
      return;
    }
    this.install(term);
    core._renderService.handleResize(term.cols, term.rows);
  }

  install(term) {
    const renderer = new CanvasRenderer(term);
    this.renderer = renderer;
    term._core._renderService.setRenderer(renderer);
  }

  dispose() {
    for (const d of this.disposables) d.dispose();
    this.disposables = [];
    this.renderer = null;
  }
}
