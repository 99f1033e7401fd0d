// Random terminal output by families of sequences, for the comparison of the page's emulator
// with the back end's screen model. A stream is a list of steps: a string is output written as
// one piece, { resize: [rows, cols] } a resize.

/** A small generator of our own, so a seed gives the same streams everywhere. */
export function random(seed) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const num = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[Math.floor(next() * list.length)];
  return { next, num, pick };
}

const WIDE = ['日本', '語', '😀', '🫠', '🧠', '🟢', '한'];
const CLUSTERS = ['👍🏽', '👨‍👩‍👧', '🇩🇪', '1️⃣', '⚠️', '❤️', '❤︎', 'e\u0301', 'a\u0301\u0302', '🪄', '☀️'];
const MARKS = ['\u0301', '\u20e3', '\ufe0f', '\u200d', '\u{1f3fd}', '\u{1f1e9}'];
// What DEC special graphics draws lines and symbols with (and plain letters outside it).
const GRAPHICS = ['lqqk', 'x  x', 'mqqj', 'tqnqu', '`afg~', 'opqrs', 'vw', '_{|}', 'jklmn'];
// What is printed before a REP: each of these leaves a different "last character".
const BEFORE_REP = ['x', '語', '👍🏽', 'e\u0301', '\u0301', '\r', '\x1b[H', '', 'q', ' '];

const esc = (s) => `\x1b${s}`;
const csi = (s) => `\x1b[${s}`;

function word(r, max, min = 1) {
  let w = '';
  for (let n = r.num(min, max); n > 0; --n)
    w += r.next() < 0.85 ? String.fromCharCode(97 + r.num(0, 25)) : ' ';
  return w;
}

const letters = (r, n) => {
  let w = '';
  for (let k = 0; k < n; ++k) w += String.fromCharCode(97 + r.num(0, 25));
  return w;
};

// The edits that act on a row's last column otherwise while a wrap is pending.
function edit(r, rows, cols) {
  return r.pick([
    csi('K'),
    csi('0K'),
    csi('1K'),
    csi('2K'),
    csi(`${r.num(1, 3)}X`),
    csi(`${r.num(1, 3)}@`),
    csi(`${r.num(1, 3)}P`),
    '\t',
    csi(`${r.num(1, 2)}I`),
    csi(`${r.num(1, 2)}Z`),
    '\b',
    '\r',
    csi('C'),
    csi('D'),
    csi(`${r.num(1, 3)}b`),
    csi('J'),
    csi('1J'),
    csi(`${r.num(1, rows)}d`),
    csi('A'),
    csi('B'),
    esc('7'),
    esc('8'),
    csi(`${r.num(1, cols)}\``),
  ]);
}

/** The families: each makes one piece of output for a screen of `rows` x `cols`. */
export const FAMILIES = {
  // Text, wide characters, clusters and marks among moves and the common edits.
  base(r, rows, cols) {
    switch (r.num(0, 24)) {
      case 0:
      case 1:
        return word(r, 8);
      case 2:
        return word(r, 2 * cols);
      case 3:
      case 4:
        return r.pick(WIDE).repeat(r.num(1, 3));
      case 5:
      case 6:
      case 7:
        return r.pick(CLUSTERS).repeat(r.num(1, 2));
      case 8:
      case 9:
        return r.pick(MARKS);
      case 10:
        return '\r\n';
      case 11:
        return r.pick(['\r', '\n', '\b', '\b\b']);
      case 12:
      case 13:
        return csi(`${r.num(1, rows)};${r.num(1, cols)}H`);
      case 14:
        return csi(`${r.num(1, cols)}G`);
      // Edits come after a move here: at a pending wrap the page erases, inserts and deletes
      // otherwise than at the column, which the family `pendingWrap` is for.
      case 15:
        return csi(`${r.num(1, cols)}G`) + csi(`${r.num(1, 4)}${r.pick(['@', 'P', 'X'])}`);
      case 16:
        return csi(`${r.num(1, cols)}G`) + csi(`${r.pick(['', '0', '1', '2'])}K`);
      // Not autowrap off: there the page leaves half a wide character in the last column.
      case 17:
        return r.pick([csi('4h'), csi('4l')]);
      case 18:
        return r.pick([csi('31m'), csi('0m'), csi('m'), csi('1;32m')]);
      case 19:
        return csi(`${cols - r.num(0, 2)}G`) + r.pick([...WIDE, ...CLUSTERS, 'ab']);
      case 20:
        return r.pick(CLUSTERS) + r.pick(MARKS);
      case 21:
        return csi(`${r.num(1, 3)}${r.pick(['C', 'D'])}`) + r.pick(MARKS);
      case 22:
        return r.pick([csi('2J') + csi('H'), csi('H') + csi('J')]);
      case 23:
        return (
          csi(`${cols - 1}G`) + r.pick(['a', '⚠', '🇩']) + r.pick(['\ufe0f', '\u{1f1ea}', '\u0301'])
        );
      default:
        return word(r, 4) + r.pick(MARKS);
    }
  },

  // Cursor save and restore in both forms, and the soft reset, around moves, pens and modes.
  save(r, rows, cols) {
    switch (r.num(0, 7)) {
      case 0:
        return r.pick([esc('7'), csi('s')]);
      case 1:
        return r.pick([esc('8'), csi('u')]);
      case 2:
        return csi('!p');
      case 3:
        return (
          r.pick([esc('7'), csi('s')]) + csi(`${r.num(1, rows)};${r.num(1, cols)}H`) + word(r, 4)
        );
      case 4:
        return (
          r.pick([esc('7'), csi('s')]) + r.pick([csi('4h'), csi('31m'), esc('(0'), csi('?6h')])
        );
      case 5:
        return r.pick([csi('?6h'), csi('?6l'), csi(`${r.num(1, rows)};${r.num(1, rows)}r`)]);
      case 6:
        return csi(`${cols}G`) + 'z' + r.pick([esc('7'), csi('s')]);
      default:
        return r.pick([esc('8'), csi('u')]) + word(r, 3);
    }
  },

  // REP after every kind of last character, also none.
  rep(r, rows, cols) {
    return r.pick(BEFORE_REP) + csi(`${r.pick(['', '0', String(r.num(1, 2 * cols))])}b`);
  },

  // Scroll regions, valid and not, and what scrolls inside them.
  region(r, rows) {
    switch (r.num(0, 8)) {
      case 0: {
        const top = r.num(1, rows);
        return csi(`${top};${r.num(top, rows + 1)}r`);
      }
      case 1: {
        const top = r.num(1, rows + 1);
        return csi(`${top};${r.num(1, top)}r`); // top >= bottom: no region
      }
      case 2:
        return r.pick([csi('r'), csi(`${r.num(1, rows)}r`), csi(`;${r.num(1, rows)}r`)]);
      case 3:
        return csi(`${r.pick(['', String(r.num(1, 3))])}${r.pick(['L', 'M'])}`);
      case 4:
        return r.pick([esc('D'), esc('M'), esc('E')]);
      case 5:
        return csi(`${r.num(1, 3)}${r.pick(['S', 'T'])}`);
      case 6:
        return r.pick(['\n', '\n\n', '\r\n']);
      case 7:
        return csi(`${r.num(1, rows)}d`) + r.pick([esc('M'), esc('D'), '\n', csi('L'), csi('M')]);
      default:
        return r.pick([csi('?6h'), csi('?6l')]) + csi(`${r.num(1, rows)};1H`);
    }
  },

  // G0 and G1 as DEC special graphics or ASCII, shifted in and out.
  charset(r) {
    switch (r.num(0, 4)) {
      case 0:
        return r.pick([esc('(0'), esc('(B'), esc(')0'), esc(')B')]);
      case 1:
        return r.pick(['\x0e', '\x0f']);
      case 2:
      case 3:
        return r.pick(GRAPHICS);
      default:
        return r.pick([esc('(0'), '\x0e']) + r.pick(GRAPHICS) + r.pick([esc('(B'), '\x0f', '']);
    }
  },

  // Tab stops set, cleared and moved over, both ways.
  tabs(r, rows, cols) {
    switch (r.num(0, 6)) {
      case 0:
        return r.pick(['\t', '\t\t', 'a\t']);
      case 1:
        return csi(`${r.pick(['', String(r.num(1, 4))])}I`);
      case 2:
        return csi(`${r.pick(['', String(r.num(1, 4))])}Z`);
      case 3:
        return csi(`${r.num(1, cols)}G`) + esc('H');
      case 4:
        return r.pick([csi('g'), csi('0g'), csi('3g')]);
      case 5:
        return csi(`${r.num(1, cols)}G`) + csi('0g');
      default:
        return (
          csi(`${r.num(1, rows)};${r.num(1, cols)}H`) + r.pick(['\t', csi('Z'), csi('2I')]) + 'T'
        );
    }
  },

  // The alternate screens, also entered again while on one and left while on none.
  alt(r) {
    const mode = () => r.pick(['47', '1047', '1049']);
    switch (r.num(0, 2)) {
      case 0:
        return csi(`?${mode()}h`);
      case 1:
        return csi(`?${mode()}l`);
      default:
        return csi(`?${mode()}h`) + word(r, 5) + csi(`?${mode()}h`);
    }
  },

  // A line's full width printed, then an edit while the wrap is pending.
  pendingWrap(r, rows, cols) {
    const row = csi(`${r.num(1, rows)};1H`);
    const full = r.pick([
      () => letters(r, cols),
      () => '語'.repeat(cols >> 1) + (cols % 2 ? 'w' : ''),
      () => letters(r, cols - 1) + r.pick(['👍🏽', '語', 'e\u0301']),
      () => csi(`${cols}G`) + 'z',
    ])();
    return row + full + edit(r, rows, cols) + r.pick(['', 'Q', '語', '\u0301']);
  },

  // Text that wraps, then line feeds and moves into and over the rows it wrapped into.
  wrapFeed(r, rows, cols) {
    switch (r.num(0, 4)) {
      case 0:
        return word(r, 3 * cols, cols + 1);
      case 1:
        return (
          csi(`${r.num(1, rows)};${r.num(1, cols)}H`) + r.pick(['\n', esc('D'), esc('E'), esc('M')])
        );
      case 2:
        return csi(`${rows};1H`) + letters(r, cols + r.num(1, cols)) + '\n' + word(r, cols);
      case 3:
        return csi(`${r.num(1, rows)};${r.num(1, cols)}H`) + word(r, cols);
      default:
        return (
          csi(`${r.num(1, rows)}d`) + r.pick([csi('2K'), csi('K'), csi('1K'), csi('L'), csi('M')])
        );
    }
  },
};

export const FAMILY_NAMES = Object.keys(FAMILIES);

/**
 * One random stream: its first size and steps. With one family, no draw picks it, so the streams
 * of the family `base` stay what they were before there were others.
 */
export function randomStream(r, families, { resize = false } = {}) {
  let rows = r.num(2, 6);
  let cols = r.num(5, 20);
  const first = [rows, cols];
  const steps = [];
  for (let k = r.num(5, 40); k > 0; --k) {
    if (resize && r.next() < 0.1) {
      rows = r.num(1, 7);
      cols = r.num(2, 22);
      steps.push({ resize: [rows, cols] });
      continue;
    }
    const family = families.length === 1 ? families[0] : r.pick(families);
    steps.push(FAMILIES[family](r, rows, cols));
  }
  return { rows: first[0], cols: first[1], steps };
}
