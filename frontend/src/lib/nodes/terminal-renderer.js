// Which renderer draws a terminal. On a GPU the emulator's WebGL renderer: the fastest, and it
// draws box-drawing and block characters itself, so they join whatever the font. Without one
// (the webview layer says which, `__quorvane_gpu`) WebGL is drawn in software and costs about
// twice the CPU of the DOM renderer, and the DOM renderer makes the page restyle, lay out and
// paint elements per changed row; our 2D canvas renderer draws then. The DOM renderer is the
// fallback when neither can be made, and WebGL falls back to it when its context is lost.
import { WebglAddon } from '@xterm/addon-webgl';
import { CanvasRendererAddon } from './canvas-renderer/addon.js';

// Benchmarks compare them: "dom", "canvas" or "webgl" in local storage under this key forces one.
export const RENDERER_KEY = 'qv.terminalRenderer';

function chosen() {
  let forced = null;
  try {
    forced = globalThis.localStorage?.getItem(RENDERER_KEY);
  } catch {
    // No storage: the default stands.
  }
  if (forced === 'dom' || forced === 'canvas' || forced === 'webgl') return forced;
  return globalThis.__quorvane_gpu === true ? 'webgl' : 'canvas';
}

/**
 * Prepares the renderer of an emulator that is about to open (the canvas renderer takes the
 * DOM renderer's place as it opens); `opened()` after `open` loads WebGL where chosen;
 * `zoomed()` when the canvas zoom changed. Returns {opened(), kind(), zoomed(), dispose()}.
 * @param {Pick<import('@xterm/xterm').Terminal, 'loadAddon'>} term
 * @param {string} [choice]
 * @param {new () => import('@xterm/xterm').ITerminalAddon & { onContextLoss(fn: () => void): void }} [Webgl]
 * @param {new () => import('@xterm/xterm').ITerminalAddon & { renderer: { zoomed?(): void } | null }} [Canvas]
 */
export function loadRenderer(
  term,
  choice = chosen(),
  Webgl = WebglAddon,
  Canvas = CanvasRendererAddon,
) {
  let addon = null;
  let kind = 'dom';
  const drop = () => {
    const a = addon;
    addon = null;
    kind = 'dom';
    try {
      a?.dispose();
    } catch {
      // Already gone with its emulator.
    }
  };
  if (choice === 'canvas') {
    try {
      addon = new Canvas();
      term.loadAddon(addon);
      kind = 'canvas';
    } catch {
      addon = null; // no 2D canvas: the DOM renderer stays
    }
  }
  return {
    opened() {
      if (kind === 'canvas' && !addon?.renderer) kind = 'dom'; // it failed as the emulator opened
      if (choice !== 'webgl') return;
      try {
        addon = new Webgl();
        addon.onContextLoss(drop); // the DOM renderer takes over
        term.loadAddon(addon);
        kind = 'webgl';
      } catch {
        addon = null; // no WebGL2 here: the DOM renderer stays
      }
    },
    kind: () => kind,
    // Only the canvas renderer follows the zoom: the WebGL renderer's cell size comes from its
    // device pixels, so a bitmap that followed the zoom would change the terminal's grid.
    zoomed: () => (kind === 'canvas' ? addon?.renderer?.zoomed?.() : undefined),
    dispose: drop,
  };
}
