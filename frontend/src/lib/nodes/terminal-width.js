// How many columns a character takes in the emulator: Unicode 11's widths, as the system's
// width table and the agents' own libraries count (an emoji shown as an emoji is two columns),
// so what the page shows lines up with the back end's screen text. The emulator counts by
// Unicode 6 on its own. Needs the emulator's proposed API (`allowProposedApi`).
import { Unicode11Addon } from '@xterm/addon-unicode11';

export const UNICODE_VERSION = '11';

/** Switches `term` to Unicode 11's widths; before anything is written into it. */
export function useUnicodeWidths(term, Addon = Unicode11Addon) {
  term.loadAddon(new Addon());
  term.unicode.activeVersion = UNICODE_VERSION;
}
