// The emulator's column widths (Unicode 11, as `terminal-width.js` switches it to) written out
// as the C++ table the back end's screen model counts by, so peers read each character in the
// cell the user sees it in. `node scripts/cell-widths.mjs` writes the file; a test checks it.
import { Unicode11Addon } from '@xterm/addon-unicode11';

/** The add-on's width function, without a terminal. */
export function unicodeWidths(Addon = Unicode11Addon) {
  let provider = null;
  new Addon().activate({ unicode: { register: (p) => (provider = p) } });
  return (cp) => provider.wcwidth(cp);
}

/** Runs of code points from U+00A0 up whose width is 0 or 2 (all else there is 1). */
export function widthRuns(width) {
  const runs = { 0: [], 2: [] };
  let start = -1;
  let kind = 1;
  const close = (end) => {
    if (kind !== 1) runs[kind].push([start, end]);
  };
  for (let cp = 0xa0; cp <= 0x10ffff; ++cp) {
    const w = cp >= 0xd800 && cp <= 0xdfff ? 1 : width(cp);
    if (w === kind) continue;
    close(cp - 1);
    kind = w;
    start = cp;
  }
  close(0x10ffff);
  return runs;
}

const hex = (n) => '0x' + n.toString(16).toUpperCase().padStart(4, '0');

function rows(list) {
  const cells = list.map(([a, b]) => `{${hex(a)}, ${hex(b)}}`);
  const out = [];
  for (let i = 0; i < cells.length; i += 4) out.push('    ' + cells.slice(i, i + 4).join(', ') + ',');
  return out.join('\n');
}

/** The C++ source of the table. */
export function cellWidthSource(runs) {
  return `// Written by scripts/cell-widths.mjs from the page's width rule; do not edit by hand.
// Code points from U+00A0 up: these runs take no column or two columns, all others one.
// clang-format off
constexpr CodeRun kZeroWidth[] = {
${rows(runs[0])}
};
constexpr CodeRun kDoubleWidth[] = {
${rows(runs[2])}
};
// clang-format on
`;
}
