import { describe, expect, it } from 'vitest';
import { Glyphs, joins } from './glyphs.js';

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

  it('reaches as many cells past its own as the widest glyph drawn in a run, at least one', () => {
    const g = new Glyphs(fakeDocument({ a: [10], f: [10, 24] }));
    g.drift('A', 0x61, 10);
    expect(g.reach).toBe(1);
    g.drift('A', 0x66, 10); // its ink 1.4 cells past its one
    expect(g.reach).toBe(2);
    g.clear();
    expect(g.reach).toBe(1);
  });

  it.each([
    ['a wide character as wide as its cells', '日', 2, [20], { advance: 20, over: 0 }],
    ['a symbol wider than its cell', '⟹', 1, [24, 23.5], { advance: 24, over: 14 }],
    [
      'an emoji cluster a little wider than its two cells',
      '👍🏽',
      2,
      [23, 22],
      { advance: 23, over: 3 },
    ],
    ['a narrow glyph on two cells', '⚠️', 2, [12], { advance: 12, over: 0 }],
  ])('measures %s drawn alone, and keeps the reach', (_, chars, cells, advance, extent) => {
    const g = new Glyphs(fakeDocument({ [chars]: advance }));
    expect(g.measure('A', chars, cells, 10)).toEqual(extent);
    expect(g.reach).toBe(1); // it is cut to its cells when drawn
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
