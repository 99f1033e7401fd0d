// Which of the emulator's renderers draws a terminal. On a GPU the WebGL renderer is used: it is
// the fastest, and it draws box-drawing and block characters itself, so they join whatever the
// font. Without one (the webview layer says which, `__quorvane_gpu`) WebGL is drawn in software
// and costs about twice the CPU of the DOM renderer for the same output, so the DOM renderer
// draws; it is also the fallback when no WebGL2 context can be made or one is lost.
import { WebglAddon } from '@xterm/addon-webgl';

// Benchmarks compare the two: "dom" or "webgl" in local storage under this key forces one.
export const RENDERER_KEY = 'qv.terminalRenderer';

function chosen() {
  let forced = null;
  try {
    forced = globalThis.localStorage?.getItem(RENDERER_KEY);
  } catch {
    // No storage: the default stands.
  }
  if (forced === 'dom' || forced === 'webgl') return forced;
  return globalThis.__quorvane_gpu === true ? 'webgl' : 'dom';
}

/** Loads the renderer into an opened emulator; returns {kind(), dispose()}. */
export function loadRenderer(term, choice = chosen(), Addon = WebglAddon) {
  let addon = null;
  const drop = () => {
    const a = addon;
    addon = null;
    try {
      a?.dispose();
    } catch {
      // Already gone with its emulator.
    }
  };
  if (choice === 'webgl') {
    try {
      addon = new Addon();
      addon.onContextLoss(drop); // the DOM renderer takes over
      term.loadAddon(addon);
    } catch {
      addon = null; // no WebGL2 here: the DOM renderer stays
    }
  }
  return { kind: () => (addon ? 'webgl' : 'dom'), dispose: drop };
}
