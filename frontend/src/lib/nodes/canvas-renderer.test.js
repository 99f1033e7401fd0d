import { describe, expect, it } from 'vitest';
import { FrameBudget, Glyphs, changedSpan, joins, surfaceScale } from './canvas-renderer.js';

// Plays frames through a budget: each frame lists who asks to draw, in order; returns who drew.
function play(limit, frames) {
  let frame = 0;
  const budget = new FrameBudget(limit, () => frame);
  return frames.map((asks, i) => {
    frame = i;
    return asks.filter((who) => budget.admit(who));
  });
}

describe('FrameBudget', () => {
  it('lets at most `limit` draw in a frame, and those who waited go first in the next', () => {
    expect(play(2, [['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd'], ['a', 'b', 'c', 'd']])).toEqual([
      ['a', 'b'],
      // c and d waited: they go before a and b, who asked first.
      ['c', 'd'],
      ['a', 'b'],
    ]);
  });

  it('starves no one when many draw in every frame', () => {
    const names = Array.from({ length: 30 }, (_, i) => `t${i}`);
    const drew = play(8, Array.from({ length: 8 }, () => names));
    for (const frame of drew) expect(frame.length).toBeLessThanOrEqual(8);
    const times = new Map(names.map((n) => [n, 0]));
    for (const frame of drew) for (const n of frame) times.set(n, times.get(n) + 1);
    // 64 draws among 30: everyone at least once, nobody more than three times.
    expect(Math.min(...times.values())).toBeGreaterThanOrEqual(1);
    expect(Math.max(...times.values())).toBeLessThanOrEqual(3);
  });

  it('does not hold a place for a waiter that stopped drawing', () => {
    // c waits in frame 0 and never asks again: from frame 2 on, two others may draw again.
    expect(play(2, [['a', 'b', 'c'], ['a'], ['a', 'b'], ['a', 'b']])).toEqual([['a', 'b'], ['a'], ['a', 'b'], ['a', 'b']]);
  });

  it('is crowded while more than `limit` have drawn within the last second', () => {
    let frame = 0;
    const budget = new FrameBudget(2, () => frame);
    const drawAll = (names, now) => {
      frame++;
      for (const n of names) budget.admit(n, now);
    };
    drawAll(['a', 'b'], 0);
    drawAll(['a', 'b'], 100);
    expect(budget.crowded()).toBe(false); // two, as many as a frame takes
    drawAll(['c'], 200);
    drawAll(['c'], 300); // a frame counts who drew before it: three lately
    expect(budget.crowded()).toBe(true);
    drawAll(['c'], 1150); // a and b last drew over a second ago
    expect(budget.crowded()).toBe(false);
  });

  it('defers a second ask in the same frame instead of drawing twice past the limit', () => {
    expect(play(1, [['a', 'b', 'b'], ['b', 'a']])).toEqual([['a'], ['b']]);
  });
});

// A row's words from [content, fg, bg] cells.
const row = (...cells) => Uint32Array.from(cells.flat());
const A = 0x400041; // 'A', width 1
const B = 0x400042;
const COMBINED = 0x200000;
const BG_EXTENDED = 0x10000000;

describe('changedSpan', () => {
  it.each([
    ['nothing changed', row([A, 0, 0], [B, 0, 0]), row([A, 0, 0], [B, 0, 0]), null],
    ['one character', row([A, 0, 0], [A, 0, 0], [A, 0, 0]), row([A, 0, 0], [B, 0, 0], [A, 0, 0]), [1, 1]],
    ['first and last', row([A, 0, 0], [A, 0, 0], [A, 0, 0]), row([B, 0, 0], [A, 0, 0], [B, 0, 0]), [0, 2]],
    ['a colour only', row([A, 0, 0], [A, 0, 0]), row([A, 0, 0], [A, 5, 0]), [1, 1]],
    ['a background only', row([A, 0, 0], [A, 0, 0]), row([A, 0, 7], [A, 0, 0]), [0, 0]],
    // Their text or attributes are kept outside the words: never taken as unchanged.
    ['a combined character', row([A, 0, 0], [A | COMBINED, 0, 0]), row([A, 0, 0], [A | COMBINED, 0, 0]), [1, 1]],
    ['extended attributes', row([A, 0, BG_EXTENDED], [A, 0, 0]), row([A, 0, BG_EXTENDED], [A, 0, 0]), [0, 0]],
  ])('%s', (_, before, after, span) => {
    expect(changedSpan(before, after, after.length / 3)).toEqual(span);
  });

  it('takes the whole row when there is nothing to compare with', () => {
    const after = row([A, 0, 0], [A, 0, 0], [A, 0, 0]);
    expect(changedSpan(undefined, after, 3)).toEqual([0, 2]);
    expect(changedSpan(row([A, 0, 0]), after, 3)).toEqual([0, 2]); // another width
  });
});

describe('joins', () => {
  it.each([
    // Pairs a font may turn into one ligature or contextual form are cut apart.
    ['!=', true],
    ['->', true],
    ['::', true],
    ['|-', true],
    ['A`', true],
    [').', true],
    // Words, and punctuation beside a letter or a blank, stay in one run.
    ['ab', false],
    ['a(', false],
    ['(s', false],
    [' -', false],
    ['- ', false],
    [' `', false],
  ])('%s: %s', (pair, cut) => {
    expect(joins(pair.charCodeAt(0), pair.charCodeAt(1))).toBe(cut);
  });
});

describe('surfaceScale', () => {
  it.each([
    ['follows the zoom of a small terminal', 2, 760, 420, 2],
    ['follows a zoom out', 0.5, 760, 420, 0.5],
    ['keeps the pixels of a huge terminal within 8 Mi', 2.5, 4000, 2500, Math.sqrt((8 * 1024 * 1024) / (4000 * 2500))],
    ['keeps a side within 8192 pixels', 2, 6000, 100, 8192 / 6000],
    ['takes no zoom as 1', NaN, 760, 420, 1],
    ['takes a size not known yet as no cap', 2, 0, 0, 2],
  ])('%s', (_, zoom, width, height, scale) => {
    expect(surfaceScale(zoom, width, height)).toBeCloseTo(scale, 6);
  });
});

// A document whose canvas measures characters by a table of advances and ink, and whose font set
// has `missing` faces to load.
function fakeDocument(advances, { missing = new Set(), fails = false } = {}) {
  const doc = {
    measured: [],
    loads: [],
    createElement: () => ({
      getContext: () => ({
        font: '',
        measureText(chars) {
          doc.measured.push(`${this.font}:${chars}`);
          const [width, right = width] = advances[chars] ?? [10];
          return { width, actualBoundingBoxLeft: 0, actualBoundingBoxRight: right };
        },
      }),
    }),
    fonts: {
      check: (font, chars) => !missing.has(chars),
      load(font, chars) {
        doc.loads.push(chars);
        return fails ? Promise.reject(new Error('no face')) : Promise.resolve([]);
      },
    },
  };
  return doc;
}

describe('Glyphs', () => {
  it('measures a character once per font and gives its advance against the cell', () => {
    const doc = fakeDocument({ a: [10], ℹ: [6.3] });
    const g = new Glyphs(doc);
    expect(g.drift('A', 0x61, 10)).toBe(0);
    expect(g.drift('A', 0x2139, 10)).toBeCloseTo(-3.7);
    expect(g.drift('A', 0x61, 10)).toBe(0);
    g.drift('B', 0x61, 10);
    expect(doc.measured).toEqual(['A:a', 'A:ℹ', 'B:a']);
  });

  it('reaches as many cells past its own as the widest glyph measured, at least one', () => {
    const g = new Glyphs(fakeDocument({ a: [10], '⟹': [24, 23.5], 日: [20] }));
    g.drift('A', 0x61, 10);
    expect(g.reach).toBe(1);
    g.measure('A', '日', 2, 10); // as wide as its two cells
    expect(g.reach).toBe(1);
    g.measure('A', '⟹', 1, 10); // 1.4 cells past its one
    expect(g.reach).toBe(2);
    g.clear();
    expect(g.reach).toBe(1);
  });

  it('loads a face still missing once, says when it came, and asks no more after a failed load', async () => {
    for (const fails of [false, true]) {
      const doc = fakeDocument({}, { missing: new Set(['α']), fails });
      const g = new Glyphs(doc);
      let told = 0;
      g.onLoaded = () => told++;
      g.measure('A', 'α', 1, 10);
      g.measure('A', 'b', 1, 10);
      g.clear(); // the face came: everything is measured again
      g.measure('A', 'α', 1, 10);
      await new Promise((r) => setTimeout(r, 0));
      expect([doc.loads, told]).toEqual([['α'], fails ? 0 : 1]);
    }
  });
});
