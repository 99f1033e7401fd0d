// Rows that scrolled off a terminal's screen are packed a few seconds after the output that
// scrolled them, at most once in that time however much output follows: a scrollback at rest
// costs a fraction of what the emulator keeps per row, and packing never runs per write.
import { packScrollback } from './emulator-internals.js';

export const PACK_AFTER_MS = 3000;

/** Packs `term`'s scrollback after its output; returns a disposable. */
export function packAfterOutput(
  term,
  { setTimeout: later = globalThis.setTimeout, clear = globalThis.clearTimeout } = {},
) {
  let timer = null;
  const pack = () => {
    timer = null;
    packScrollback(term);
  };
  const parsed = term.onWriteParsed(() => {
    if (timer === null) timer = later(pack, PACK_AFTER_MS);
  });
  return {
    dispose() {
      parsed.dispose();
      if (timer !== null) clear(timer);
      timer = null;
    },
  };
}
