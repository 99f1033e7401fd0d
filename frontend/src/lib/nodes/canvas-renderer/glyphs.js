// Glyph measuring for the canvas renderer: characters' advances in the faces that draw them,
// how far their ink reaches, and which neighbours a font joins into one form.

// Neighbours a font may join into a ligature or a contextual form (`!=`, `->`, `::`, a letter
// and a backtick): where the context's own switch (textRendering) leaves a font's ligatures on,
// as not every engine honours it, they are never drawn in one run, so the terminal shows what
// was typed. LIGATURE_PROBES tell, once per font, whether it does.
const punct = (c) =>
  (c >= 0x21 && c <= 0x2f) ||
  (c >= 0x3a && c <= 0x40) ||
  (c >= 0x5b && c <= 0x60) ||
  (c >= 0x7b && c <= 0x7e);
// `joining` says which of the two kinds the font joins: PUNCT_JOIN, BACKTICK_JOIN.
const PUNCT_JOIN = 1;
const BACKTICK_JOIN = 2;
export const joins = (a, b, joining = PUNCT_JOIN | BACKTICK_JOIN) =>
  (joining & PUNCT_JOIN && punct(a) && punct(b)) ||
  (joining & BACKTICK_JOIN && b === 0x60 && a > 0x20);
/** @type {[number, string[]][]} */
const LIGATURE_PROBES = [
  [PUNCT_JOIN, ['!=', '->', '=>', '==', '<=', '::', '//', '|-', '&&']],
  [BACKTICK_JOIN, ['A`', 'x`']],
];
export const noLigatures = (ctx) => {
  if ('textRendering' in ctx) ctx.textRendering = 'optimizeSpeed';
  if ('fontKerning' in ctx) ctx.fontKerning = 'none'; // as the DOM renderer's rows
};

// Characters' advances per font, measured once in the face that actually draws them (the
// font's own or a fallback's), and how many cells past its own any glyph drawn so far reaches:
// a partial redraw covers that much on either side of what changed.
const MAX_FONTS = 8;
// The probe canvas: two characters of a terminal font fit at any zoom (120 px and more).
const PROBE_WIDTH = 320;
const PROBE_HEIGHT = 160;
const MAX_ASKED = 4096;
export class Glyphs {
  constructor(doc) {
    this.doc = doc;
    this.ctx = null;
    this.ctxFont = null;
    this.byFont = new Map(); // font -> {codes: advances by code (NaN: unknown), other: Map, ligates}
    this.reach = 1;
    // Faces that were still to load when a character was first measured are loaded, once each;
    // onLoaded is told when one has come, so what was drawn with a fallback is drawn again.
    this.asked = new Set();
    this.onLoaded = null;
  }

  clear() {
    this.byFont.clear();
    this.reach = 1;
  }

  entry(font) {
    let f = this.byFont.get(font);
    if (!f) {
      // Each zoom level names its fonts anew: those of levels left behind go. The reach stays,
      // for what they drew may still be on the canvas.
      if (this.byFont.size >= MAX_FONTS) this.byFont.clear();
      f = { codes: new Float64Array(0x2500).fill(NaN), other: new Map(), ligates: undefined };
      this.byFont.set(font, f);
    }
    return f;
  }

  /** A character below U+2500's advance in `font` less the cell width `cw`. */
  drift(font, code, cw) {
    const f = this.entry(font);
    let a = f.codes[code];
    if (a !== a) {
      a = this.advance(font, String.fromCharCode(code), cw, cw);
      f.codes[code] = a;
    }
    return a - cw;
  }

  /**
   * `chars` drawn on their own over `cells` cells `cw` pixels wide in `font`: {advance, over},
   * over the most their ink reaches past those cells on either side. Such a glyph is kept to its
   * cells when drawn, so it does not widen the reach.
   */
  measure(font, chars, cells, cw) {
    const f = this.entry(font);
    const key = cells === 1 ? chars : `${cells}\n${chars}`;
    let a = f.other.get(key);
    if (a === undefined) {
      a = this.extent(font, chars, cells * cw);
      f.other.set(key, a);
    }
    return a;
  }

  context(font) {
    if (!this.ctx) {
      const canvas = this.doc.createElement('canvas');
      canvas.width = PROBE_WIDTH;
      canvas.height = PROBE_HEIGHT;
      this.ctx = canvas.getContext('2d', { willReadFrequently: true });
      if (this.ctx) noLigatures(this.ctx);
    }
    if (this.ctx && this.ctxFont !== font) {
      this.ctx.font = font;
      this.ctxFont = font;
    }
    return this.ctx;
  }

  /** Which kinds of neighbours `font` joins in one run, ligatures switched off (see joins). */
  ligates(font) {
    const f = this.entry(font);
    if (f.ligates === undefined) f.ligates = this.probe(font);
    return f.ligates;
  }

  probe(font) {
    const ctx = this.context(font);
    if (!ctx?.getImageData) return PUNCT_JOIN | BACKTICK_JOIN;
    const pixels = (draw) => {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, PROBE_WIDTH, PROBE_HEIGHT);
      ctx.fillStyle = '#000';
      draw();
      return ctx.getImageData(0, 0, PROBE_WIDTH, PROBE_HEIGHT).data;
    };
    const y = PROBE_HEIGHT * 0.75;
    const joined = (pair) => {
      const run = pixels(() => ctx.fillText(pair, 2, y));
      const apart = pixels(() => {
        ctx.fillText(pair[0], 2, y);
        ctx.fillText(pair[1], 2 + ctx.measureText(pair[0]).width, y);
      });
      for (let i = 0; i < run.length; i += 4) if (Math.abs(run[i] - apart[i]) > 64) return true;
      return false;
    };
    let joining = 0;
    for (const [kind, pairs] of LIGATURE_PROBES) if (pairs.some(joined)) joining |= kind;
    return joining;
  }

  advance(font, chars, span, cw) {
    const { advance, over } = this.extent(font, chars, span);
    if (over > 0 && cw > 0) this.reach = Math.max(this.reach, Math.ceil(over / cw));
    return advance;
  }

  extent(font, chars, span) {
    const ctx = this.context(font);
    if (!ctx) return { advance: span, over: 0 };
    const m = ctx.measureText(chars);
    this.load(font, chars);
    // Ink left of the cell, or right of its span (glyphs are drawn from the cell's left edge).
    return {
      advance: m.width,
      over: Math.max(
        m.actualBoundingBoxLeft ?? 0,
        (m.actualBoundingBoxRight ?? 0) - span,
        m.width - span,
      ),
    };
  }

  load(font, chars) {
    const faces = this.doc.fonts;
    const key = `${font}\n${chars}`;
    if (!faces?.check || this.asked.has(key)) return;
    if (this.asked.size >= MAX_ASKED) this.asked.clear();
    this.asked.add(key);
    try {
      if (faces.check(font, chars)) return;
      faces.load(font, chars).then(
        () => this.onLoaded?.(),
        () => {},
      );
    } catch {
      // A font the page cannot parse: it draws with what it has.
    }
  }
}
