// Rows that scrolled off a terminal's screen are packed once its output has paused for
// QUIET_MS, or every MAX_WAIT_MS under steady output: a scrollback at rest costs a fraction of
// what the emulator keeps per row. Not during a flood, whose rows the emulator reuses within
// moments, and soon after a burst, while the rest of the page still allocates: the rows given
// up are then collected with its garbage rather than waiting for a collection of their own.
import { packScrollback } from './emulator-internals.js';

export const QUIET_MS = 500;
export const MAX_WAIT_MS = 5000;

/**
 * Packs `term`'s scrollback after its output; returns a disposable.
 * @param {{ onWriteParsed(fn: () => void): { dispose(): void } }} term
 * @param {{
 *   setTimeout?: (fn: () => void, ms: number) => unknown,
 *   clearTimeout?: (timer: any) => void,
 *   now?: () => number,
 * }} [deps]
 */
export function packAfterOutput(
  term,
  {
    setTimeout: later = globalThis.setTimeout,
    clearTimeout: clear = globalThis.clearTimeout,
    now = () => globalThis.performance.now(),
  } = {},
) {
  let timer = null;
  let since = 0; // when the output began that is not packed yet
  let last = 0; // when output was last parsed
  const check = () => {
    const t = now();
    const wait = Math.min(QUIET_MS - (t - last), MAX_WAIT_MS - (t - since));
    if (wait > 0) {
      timer = later(check, wait);
      return;
    }
    timer = null;
    packScrollback(term);
  };
  const parsed = term.onWriteParsed(() => {
    last = now();
    if (timer !== null) return;
    since = last;
    timer = later(check, QUIET_MS);
  });
  return {
    dispose() {
      parsed.dispose();
      if (timer !== null) clear(timer);
      timer = null;
    },
  };
}
