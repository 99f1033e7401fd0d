// The emulator moves its scroll bar (a tree of elements it sizes and places) on every line the
// buffer scrolls by, while it parses: a flood of tiny lines (`yes`, `seq`, log bursts) spent a
// third of its parsing time there. Here those moves wait for the next frame and happen once;
// the bar's other updates (a resize, a switch of buffers, the user's own scrolling) are kept.
import { afterRefresh, wrapScrollSync } from './emulator-internals.js';

/** Coalesces the scroll bar's per-line updates of an opened emulator; false where it cannot. */
export function coalesceScrollSync(term, later) {
  const schedule = later ?? ((fn) => afterRefresh(term, fn));
  return wrapScrollSync(term, (sync) => {
    let queued = false;
    return (...args) => {
      // With an argument it is the emulator's own queued update: it runs as it asks.
      if (args.length > 0) return sync(...args);
      if (queued) return;
      queued = true;
      schedule(() => {
        queued = false;
        sync();
      });
    };
  });
}
