// Which of the emulator's renderers draws a terminal. The WebGL renderer is used where the
// webview can make a WebGL2 context; it also draws box-drawing and block characters itself, so
// they join whatever the font. Without a context, or once one is lost, the DOM renderer (the
// emulator's own) draws instead.
import { WebglAddon } from '@xterm/addon-webgl';

// Benchmarks compare the two renderers: "dom" in local storage under this key forces the DOM one.
export const RENDERER_KEY = 'qv.terminalRenderer';

function chosen() {
  try {
    return globalThis.localStorage?.getItem(RENDERER_KEY) === 'dom' ? 'dom' : 'webgl';
  } catch {
    return 'webgl';
  }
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
