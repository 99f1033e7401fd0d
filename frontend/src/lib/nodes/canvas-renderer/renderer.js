// A renderer for the emulator that draws into one 2D canvas per terminal. Without a GPU the
// DOM renderer rebuilds a row of elements per changed line, and the web process then restyles,
// lays out and paints them: 8 ms of its main thread for a one-line update and over 100 ms for
// a full frame while a terminal floods. Here a changed row is a few fills and fillText calls
// into a bitmap that the page composites as one image, and no style element is added to the
// page (the DOM renderer's two per emulator restyle the whole page as each opens).
//
// It takes the DOM renderer's place through the emulator's renderer slot (the one its WebGL
// add-on uses), before the emulator opens, and follows the DOM renderer's rules: its cell
// size (so a terminal keeps its grid whichever draws it), colours, cursor styles, selection
// and link underlines.

import {
  BG_EXTENDED,
  BG_OVERLINE,
  BG_TEXT_BITS,
  CODEPOINT_MASK,
  COMBINED,
  FG_INVERSE,
  FG_INVISIBLE,
  FG_STRIKE,
  FG_UNDERLINE,
  WIDTH_MASK,
  WIDTH_SHIFT,
} from './cell-words.js';
import { rendererServices } from '../emulator-internals.js';
import { INPUT_MS } from '../output-scheduler.js';
import { changedSpan } from './changed-span.js';
import { CROWDED_FRAME_MS, MIN_FRAME_MS, frameBudget } from './frame-budget.js';
import { Glyphs, joins, noLigatures } from './glyphs.js';

const CM_MASK = 0x3000000;
const CM_P16 = 0x1000000;
const CM_P256 = 0x2000000;
const CM_RGB = 0x3000000;
const RGB_MASK = 0xffffff;
const PCOLOR_MASK = 0xff;
const BLINK_MS = 600;
// While more terminals draw than FRAME_DRAWS, those without the keys draw at most every
// CROWDED_FRAME_MS: thirty agents' status lines cost 41 % of a core at ten draws a second each,
// 32 % at five, and the terminal being typed in keeps its pace.
// A terminal typed into within the scheduler's input window draws every frame, flood or not:
// the echo of a key or the prompt after Ctrl+C would otherwise wait up to MIN_FRAME_MS for the
// flood's next turn.

// Characters that may share a run: below box drawing (whose pieces must meet at cell edges)
// and not combining marks. Whether a character joins one also depends on its advance in the
// face that draws it (see Glyphs).
const inRun = (code) => code >= 0x20 && code < 0x2500 && !(code >= 0x300 && code < 0x370);
// How far, in pixels of the unzoomed grid, a run's glyphs may drift from their cells before it
// is cut. Hardly
// at all: a glyph drawn where a change cut its run in two must land on the pixels it had, or a
// partial redraw would leave its edge from before (a fallback monospace 0.03 px wider per cell
// draws one character at a time).
const MAX_DRIFT = 0.01;

// A zoom holds still this long before the bitmap follows it: a new bitmap and a full redraw
// per terminal on every step of a wheel zoom would stall it.
const ZOOM_SETTLE_MS = 150;
// The bitmap's cap: 8 Mi pixels (32 MiB), about a 4K screen, and 8192 pixels a side (the
// largest texture many GPUs composite). A terminal zoomed past it shows more of itself than a
// screen has pixels, so the cap costs no sharpness that a screen could show, and thirty
// zoomed terminals cannot each take hundreds of megabytes.
const MAX_SURFACE_PIXELS = 8 * 1024 * 1024;
const MAX_SURFACE_SIDE = 8192;
const MIN_SURFACE_SCALE = 0.1;

/** Bitmap pixels per device pixel for a canvas zoom, within the cap for a `width` x `height` grid. */
export function surfaceScale(zoom, width, height) {
  let s = zoom > 0 ? zoom : 1;
  if (width > 0 && height > 0)
    s = Math.min(
      s,
      Math.sqrt(MAX_SURFACE_PIXELS / (width * height)),
      MAX_SURFACE_SIDE / width,
      MAX_SURFACE_SIDE / height,
    );
  return Math.max(MIN_SURFACE_SCALE, s);
}

/**
 * The bitmap scale nearest `scale` that makes a cell `cellHeight` device pixels high a whole
 * number of bitmap pixels high: every row's band is then as high as every other's, so a row a
 * scroll moves keeps the pixels it was drawn with (see moveScrolled). At most half a pixel a row
 * from `scale`; never above it where `scale` is the surface's cap (`capped`).
 */
export function rowScale(scale, cellHeight, capped = false) {
  if (!(cellHeight > 0)) return scale;
  const px = (capped ? Math.floor : Math.round)(scale * cellHeight);
  return Math.max(1, px) / cellHeight;
}

const hex = (v) => '#' + (v & RGB_MASK).toString(16).padStart(6, '0');

export class CanvasRenderer {
  constructor(term) {
    const services = rendererServices(term);
    this.term = term;
    this.screenElement = services.screenElement;
    this.buffers = services.buffers;
    this.options = services.options;
    this.coreService = services.coreService;
    this.charSize = services.charSize;
    this.browser = services.browser;
    this.themes = services.themes;
    this.linkifier = services.linkifier;
    this.cell = new (this.buffers.buffer.getNullCell().constructor)();
    this.dimensions = {
      css: { canvas: { width: 0, height: 0 }, cell: { width: 0, height: 0 } },
      device: {
        canvas: { width: 0, height: 0 },
        cell: { width: 0, height: 0 },
        char: { width: 0, height: 0, left: 0, top: 0 },
      },
    };
    // The bitmap's pixels per device pixel: the canvas zoom, so zoomed text is drawn at the size
    // it shows (see zoomed). Cell sizes in bitmap pixels, which draw uses throughout.
    this.zoom = 1;
    this.scale = 1;
    this.px = { cw: 0, ch: 0 };
    this.zoomTimer = null;
    this.listeners = new Set();
    this.onRequestRedraw = (fn) => {
      this.listeners.add(fn);
      return { dispose: () => this.listeners.delete(fn) };
    };
    this.selection = null; // {start: [col, row], end: [col, row], column}
    this.link = null; // {x1, y1, x2, y2} in viewport rows
    this.rgbCache = new Map();
    this.lastFont = null; // what the context was last given, while a row is drawn
    this.lastFill = null;
    this.fonts = new Map();
    this.glyphs = new Glyphs(this.browser.mainDocument);
    this.baseline = 0;
    this.blinkOn = true;
    this.blinkTimer = null;
    this.lastDraw = -Infinity;
    this.typedAt = -Infinity;
    this.skipped = null; // [start, end] of rows a skipped frame would have drawn
    this.skipTimer = null;
    // Canvas rows as last drawn: {words, key}; see draw.
    this.drawnRows = [];
    this.spareWords = null;
    this.fresh = true; // the context's text settings are still to be made
    this.disposables = [];

    this.canvas = this.browser.mainDocument.createElement('canvas');
    this.canvas.setAttribute('aria-hidden', 'true');
    this.canvas.classList.add('qv-terminal-canvas');
    // Opaque: nothing under the canvas needs to be blended in when the page paints it.
    this.ctx = this.canvas.getContext('2d', { alpha: false });
    if (!this.ctx) throw new Error('no 2D canvas');
    this.screenElement().appendChild(this.canvas);

    const on = (event, fn) => event && this.disposables.push(event(fn));
    on(this.themes.onChangeColors, () => {
      this.rgbCache.clear();
      this.drawnRows = [];
    });
    on(this.options.onOptionChange, () => this.optionsChanged());
    on(this.coreService.onUserInput, () => (this.typedAt = performance.now()));
    const linkifier = this.linkifier;
    on(linkifier?.onShowLinkUnderline, (e) => this.setLink(e));
    on(linkifier?.onHideLinkUnderline, () => this.setLink(null));
    // A face that loads after rows were drawn with a fallback for it (a subset, a weight seen
    // for the first time): every row is measured and drawn again with it.
    const faces = this.browser.mainDocument.fonts;
    let queued = false;
    this.glyphs.onLoaded = () => {
      if (queued) return;
      queued = true;
      queueMicrotask(() => {
        queued = false;
        this.facesLoaded();
      });
    };
    if (faces?.addEventListener) {
      const loaded = () => this.glyphs.onLoaded?.();
      faces.addEventListener('loadingdone', loaded);
      this.disposables.push({ dispose: () => faces.removeEventListener('loadingdone', loaded) });
    }
    this.updateDimensions();
    this.updateBlink();
    this.zoomed(); // the canvas may open zoomed
  }

  dispose() {
    for (const d of this.disposables) d.dispose?.();
    this.disposables = [];
    this.listeners.clear();
    clearInterval(this.blinkTimer);
    this.blinkTimer = null;
    clearTimeout(this.skipTimer);
    this.skipTimer = null;
    clearTimeout(this.zoomTimer);
    this.zoomTimer = null;
    this.glyphs.onLoaded = null;
    frameBudget.forget(this);
    this.canvas.remove();
  }

  redraw(start = 0, end = this.buffers.rows - 1) {
    for (const fn of [...this.listeners]) fn({ start, end });
  }

  // ---- sizes: the DOM renderer's, so the grid does not depend on which renderer draws ----

  updateDimensions() {
    const dpr = this.browser.dpr;
    const o = this.options.rawOptions;
    const d = this.dimensions;
    const cols = this.buffers.cols;
    const rows = this.buffers.rows;
    d.device.char.width = this.charSize.width * dpr;
    d.device.char.height = Math.ceil(this.charSize.height * dpr);
    d.device.cell.width = d.device.char.width + Math.round(o.letterSpacing);
    d.device.cell.height = Math.floor(d.device.char.height * o.lineHeight);
    d.device.char.left = 0;
    d.device.char.top = 0;
    d.device.canvas.width = d.device.cell.width * cols;
    d.device.canvas.height = d.device.cell.height * rows;
    d.css.canvas.width = Math.round(d.device.canvas.width / dpr);
    d.css.canvas.height = Math.round(d.device.canvas.height / dpr);
    d.css.cell.width = d.css.canvas.width / cols;
    d.css.cell.height = d.css.canvas.height / rows;
    this.updateScale();
    this.sizeBitmap();
    this.canvas.style.width = `${d.css.canvas.width}px`;
    this.canvas.style.height = `${d.css.canvas.height}px`;
    const screen = this.screenElement();
    if (screen) {
      screen.style.width = `${d.css.canvas.width}px`;
      screen.style.height = `${d.css.canvas.height}px`;
    }
  }

  // The bitmap's pixels per device pixel, and the cell in bitmap pixels, for the current zoom.
  updateScale() {
    this.scale = this.scaleFor(this.zoom);
    const d = this.dimensions.device;
    this.px.cw = d.cell.width * this.scale;
    this.px.ch = d.cell.height * this.scale;
    // Advances stay: they are kept by font, whose size is in its name.
    this.fonts.clear();
    this.baseline = 0;
    this.drawnRows = [];
  }

  /** Gives the bitmap its size; false when it had it. Setting it clears it and costs a new one. */
  sizeBitmap() {
    const width = Math.max(1, Math.round(this.px.cw * this.buffers.cols));
    const height = Math.max(1, Math.round(this.px.ch * this.buffers.rows));
    if (this.canvas.width === width && this.canvas.height === height) return false;
    if (this.canvas.width !== width) this.canvas.width = width;
    if (this.canvas.height !== height) this.canvas.height = height;
    this.drawnRows = [];
    this.fresh = true;
    return true;
  }

  /**
   * The canvas zoom changed (or may have): once it has held still for ZOOM_SETTLE_MS, the
   * bitmap takes as many pixels as the canvas shows on the screen (to whole pixels a row, see
   * rowScale), and every row is drawn at that size. The grid is the DOM renderer's at the real pixel ratio and does not change. A
   * terminal out of view draws nothing, so its bitmap changes only when it comes into view.
   */
  zoomed() {
    clearTimeout(this.zoomTimer);
    this.zoomTimer = setTimeout(() => {
      this.zoomTimer = null;
      const shown = this.canvas.getBoundingClientRect().width;
      const laid = this.canvas.offsetWidth;
      if (!(shown > 0) || !(laid > 0)) return; // not shown: it is measured on the next zoom
      this.zoom = shown / laid;
      if (Math.abs(this.scaleFor(this.zoom) - this.scale) < 1e-3) return;
      this.updateScale();
      this.redraw();
    }, ZOOM_SETTLE_MS);
  }

  scaleFor(zoom) {
    const d = this.dimensions.device;
    const fit = surfaceScale(zoom, d.canvas.width, d.canvas.height);
    return rowScale(fit, d.cell.height, fit < zoom);
  }

  facesLoaded() {
    this.clearTextureAtlas();
    this.redraw();
  }

  optionsChanged() {
    this.updateDimensions();
    this.updateBlink();
  }

  handleDevicePixelRatioChange() {
    this.updateDimensions();
  }
  handleResize() {
    this.updateDimensions();
  }
  handleCharSizeChanged() {
    this.updateDimensions();
  }
  handleBlur() {
    this.updateBlink();
    this.redraw();
  }
  handleFocus() {
    this.updateBlink();
    this.redraw();
  }
  handleCursorMove() {
    // A moved cursor shows at once, as in other terminals, and the blink starts over.
    if (this.blinkTimer) {
      this.blinkOn = true;
      this.updateBlink(true);
    }
  }
  // The emulator clears its renderer as fonts change and buffers switch: the selection and the
  // hovered link are still the emulator's (it reports their own changes), only the rows go.
  clear() {
    this.drawnRows = [];
  }
  clearTextureAtlas() {
    this.rgbCache.clear();
    this.fonts.clear();
    this.glyphs.clear();
    this.baseline = 0;
    this.drawnRows = [];
  }

  handleSelectionChanged(start, end, column) {
    const next = start && end ? { start: [...start], end: [...end], column: !!column } : null;
    const same = (a, b) =>
      a === b ||
      (a && b && a.column === b.column && `${a.start}|${a.end}` === `${b.start}|${b.end}`);
    if (same(this.selection, next)) return;
    this.selection = next;
    this.redraw();
  }

  setLink(e) {
    const old = this.link;
    this.link = e ? { x1: e.x1, y1: e.y1, x2: e.x2, y2: e.y2 } : null;
    const rows = this.buffers.rows - 1;
    for (const l of [old, this.link]) {
      if (l) this.redraw(Math.max(0, Math.min(l.y1, rows)), Math.max(0, Math.min(l.y2, rows)));
    }
  }

  cursorBlinks() {
    return !!(this.coreService.decPrivateModes.cursorBlink ?? this.options.rawOptions.cursorBlink);
  }

  updateBlink(restart = false) {
    const want = this.cursorBlinks() && this.browser.isFocused;
    if (want && this.blinkTimer && !restart) return;
    clearInterval(this.blinkTimer);
    this.blinkTimer = null;
    this.blinkOn = true;
    if (!want) return;
    this.blinkTimer = setInterval(() => {
      this.blinkOn = !this.blinkOn;
      const y = this.buffers.buffer.ybase + this.buffers.buffer.y - this.buffers.buffer.ydisp;
      if (y >= 0 && y < this.buffers.rows) this.redraw(y, y);
    }, BLINK_MS);
  }

  // ---- colours ----

  rgb(v) {
    let s = this.rgbCache.get(v);
    if (s === undefined) {
      s = hex(v);
      this.rgbCache.set(v, s);
    }
    return s;
  }

  /** The CSS colour of a cell's foreground (`fg` true) or background, after inverse and bold. */
  colour(cell, fg, colors) {
    const inverse = cell.isInverse();
    const useFg = fg !== !!inverse;
    const raw = useFg ? cell.fg : cell.bg;
    const mode = raw & CM_MASK;
    if (mode === CM_P16 || mode === CM_P256) {
      let i = raw & PCOLOR_MASK;
      if (fg && i < 8 && cell.isBold() && this.options.rawOptions.drawBoldTextInBrightColors)
        i += 8;
      return colors.ansi[i].css;
    }
    if (mode === CM_RGB) return this.rgb(raw);
    // Default colours: inverse swaps them.
    if (fg) return inverse ? colors.background.css : colors.foreground.css;
    return inverse ? colors.foreground.css : null; // null: the terminal's background
  }

  // Text is laid out at the grid's own size and drawn through the zoom's scale (see fillText): a
  // font of the zoomed size has hinted advances of its own (4 px for 3.45 px cells at zoom
  // 0.43), so no run would fit its cells and every character was drawn alone, a fillText, a
  // clip and a scale each: 1,400 calls a draw for a 76 x 24 terminal.
  font(bold, italic) {
    const key = (bold ? 1 : 0) | (italic ? 2 : 0);
    let f = this.fonts.get(key);
    if (f === undefined) {
      const o = this.options.rawOptions;
      const size = o.fontSize * this.browser.dpr;
      f = `${italic ? 'italic ' : ''}${bold ? o.fontWeightBold : o.fontWeight} ${size}px ${o.fontFamily}`;
      this.fonts.set(key, f);
    }
    return f;
  }

  // The glyphs' baseline within a cell in bitmap pixels, as the DOM renderer's line box places it.
  baselineOf(ctx) {
    if (this.baseline) return this.baseline;
    const cellHeight = this.dimensions.device.cell.height;
    ctx.font = this.font(false, false);
    const m = ctx.measureText('W');
    const ascent = m.fontBoundingBoxAscent ?? m.actualBoundingBoxAscent ?? cellHeight * 0.8;
    const descent = m.fontBoundingBoxDescent ?? m.actualBoundingBoxDescent ?? cellHeight * 0.2;
    this.baseline = Math.round(((cellHeight - (ascent + descent)) / 2 + ascent) * this.scale);
    return this.baseline;
  }

  /** [from, to) of the selected columns in buffer row `row`, or null. */
  selectedIn(row, cols) {
    const s = this.selection;
    if (!s) return null;
    let [start, end] = [s.start, s.end];
    if (start[1] > end[1] || (start[1] === end[1] && start[0] > end[0]))
      [start, end] = [end, start];
    if (row < start[1] || row > end[1]) return null;
    if (s.column) {
      const a = Math.min(s.start[0], s.end[0]);
      const b = Math.max(s.start[0], s.end[0]);
      return a < b ? [a, Math.min(b, cols)] : null;
    }
    const from = row === start[1] ? start[0] : 0;
    const to = row === end[1] ? end[0] : cols;
    return from < to ? [Math.max(0, from), Math.min(to, cols)] : null;
  }

  // ---- drawing ----

  // Cell edges in bitmap pixels, whole ones: cells that meet share an edge pixel, so fills and
  // lines of neighbouring cells leave no lighter seam between them, whatever the cell width.
  colX(x) {
    return Math.round(x * this.px.cw);
  }
  rowY(y) {
    return Math.round(y * this.px.ch);
  }

  renderRows(start, end) {
    const d = this.dimensions.device;
    if (!(d.cell.width > 0) || !(d.cell.height > 0)) return;
    // A terminal that changes every frame (a flood) draws at most every MIN_FRAME_MS: each
    // frame costs the page a full redraw and a paint, which the emulator would rather spend
    // parsing. What was skipped is drawn with the next frame; a change after a quiet spell (an
    // echoed key) is drawn at once.
    const now = performance.now();
    if (this.skipped) {
      start = Math.min(start, this.skipped[0]);
      end = Math.max(end, this.skipped[1]);
    }
    const typed = now - this.typedAt < INPUT_MS;
    const gap = typed
      ? 0
      : frameBudget.crowded() && !this.browser.isFocused
        ? CROWDED_FRAME_MS
        : MIN_FRAME_MS;
    const wait = this.lastDraw + gap - now;
    if (wait > 0) {
      this.skipped = [start, end];
      if (!this.skipTimer) {
        this.skipTimer = setTimeout(() => {
          this.skipTimer = null;
          if (this.skipped) this.redraw(this.skipped[0], this.skipped[1]);
        }, wait);
      }
      return;
    }
    if (!frameBudget.admit(this, now, typed)) {
      this.skipped = [start, end];
      this.redraw(start, end);
      return;
    }
    this.skipped = null;
    this.lastDraw = now;
    this.draw(start, end);
  }

  /** Draws rows `start`..`end` of the viewport now, each only where it changed. */
  draw(start, end) {
    if (!(this.px.cw > 0) || !(this.px.ch > 0)) return;
    end = Math.min(end, this.buffers.rows - 1);
    if (this.sizeBitmap()) {
      start = 0; // a new bitmap is blank
      end = this.buffers.rows - 1;
    }
    const buffer = this.buffers.buffer;
    const cols = this.buffers.cols;
    const colors = this.themes.colors;
    const ctx = this.ctx;
    const baseline = this.baselineOf(ctx);
    const cursorRow = buffer.ybase + buffer.y;
    const focused = this.browser.isFocused;
    const cursorShown = !this.coreService.isCursorHidden && this.coreService.isCursorInitialized;
    if (this.fresh) {
      // A context's text settings are set once and kept (a new bitmap resets them): setting
      // them again makes the context resolve its font anew on every draw.
      ctx.textBaseline = 'alphabetic';
      noLigatures(ctx);
      this.fresh = false;
    }
    const base = this.font(false, false);
    ctx.font = base;
    this.moveScrolled(start, end, buffer);

    const link = this.link;
    for (let y = start; y <= end; y++) {
      const row = y + buffer.ydisp;
      const line = buffer.lines.get(row);
      const top = this.rowY(y);
      const height = this.rowY(y + 1) - top;
      if (!line) {
        ctx.fillStyle = colors.background.css;
        ctx.fillRect(0, top, this.canvas.width, height);
        this.drawnRows[y] = null;
        continue;
      }
      const selected = this.selectedIn(row, cols);
      const cursorX = cursorShown && row === cursorRow ? Math.min(buffer.x, cols - 1) : -1;
      // What besides the cells decides the row's pixels; when it changed, the whole row is drawn.
      // (The row's own place in the link too: its underline's columns depend on it.)
      const linked =
        link && y >= link.y1 && y <= link.y2
          ? `${y}:${link.x1},${link.y1},${link.x2},${link.y2}`
          : '';
      const cursor =
        cursorX < 0
          ? ''
          : `${cursorX},${focused},${this.blinkOn},${this.coreService.decPrivateModes.cursorStyle}`;
      const key = `${cursor}|${selected ? `${selected},${focused}` : ''}|${linked}`;
      const words = this.readRow(line, cols);
      const drawn = this.drawnRows[y];
      // A row is drawn only where its cells changed, and as far on either side as a glyph drawn
      // so far has reached past its cells: WebKit paints and copies every changed rectangle, and
      // a status line whose counter moves would otherwise repaint the terminal's whole width.
      // Within that, everything is drawn as a full redraw would, so the two leave the same pixels.
      const span =
        drawn && drawn.key === key ? changedSpan(drawn.words, words, cols) : [0, cols - 1];
      if (drawn) drawn.line = line; // the same cells may be another line's now (see moveScrolled)
      if (!span) continue;
      const reach = this.glyphs.reach;
      const left = Math.max(0, span[0] - reach);
      const right = Math.min(cols, span[1] + 1 + reach);
      const x0 = left === 0 ? 0 : this.colX(left);
      const x1 = right === cols ? this.canvas.width : this.colX(right);
      ctx.fillStyle = colors.background.css;
      ctx.fillRect(x0, top, x1 - x0, height);
      ctx.save();
      ctx.beginPath();
      ctx.rect(x0, top, x1 - x0, height);
      ctx.clip(); // glyphs that reach past their row or span would linger when only it is redrawn
      this.lastFill = colors.background.css;
      this.lastFont = base;
      this.drawBackgrounds(line, cols, top, height, selected, colors);
      this.drawText(line, cols, top, height, baseline, selected, colors, y);
      if (cursorX >= 0) this.drawCursor(line, cursorX, top, height, baseline, focused, colors);
      ctx.restore();
      if (drawn) {
        this.spareWords = drawn.words;
        drawn.words = words;
        drawn.key = key;
        drawn.line = line;
      } else {
        this.spareWords = null;
        this.drawnRows[y] = { words, key, line };
      }
    }
    this.lastFill = this.lastFont = null;
  }

  // Rows of `start`..`end` showing a line that was last drawn on another row of that range (a
  // scroll, lines inserted or deleted, the viewport moved) take that row's pixels, copied, and
  // the words they were drawn from: a line scrolling in costs that line, not the whole grid. A
  // row takes pixels only from a band as high as its own (at a fractional zoom bands differ by
  // a pixel), so they are what drawing it there gives; what it shows now is then compared and
  // drawn as for any row. A row left behind by a move is drawn anew.
  moveScrolled(start, end, buffer) {
    const drawn = this.drawnRows;
    const at = new Map(); // line -> the row it was drawn on
    for (let y = start; y <= end; y++) if (drawn[y]?.line) at.set(drawn[y].line, y);
    if (at.size === 0) return;
    // The move most rows made: a line the emulator reused (the alternate screen's top line
    // becomes its new bottom one) moves no other row.
    const votes = new Map();
    for (let y = start; y <= end; y++) {
      const was = at.get(buffer.lines.get(y + buffer.ydisp));
      if (was !== undefined && was !== y) votes.set(was - y, (votes.get(was - y) ?? 0) + 1);
    }
    let shift = 0;
    let most = 0;
    for (const [k, n] of votes) if (n > most) [shift, most] = [k, n];
    if (shift === 0) return;
    const next = drawn.slice();
    const width = this.canvas.width;
    let run = null; // [top row, bottom row, pixel offset of their source] copied as one
    const copy = () => {
      if (!run) return;
      const top = this.rowY(run[0]);
      const height = this.rowY(run[1] + 1) - top;
      this.ctx.drawImage(this.canvas, 0, top + run[2], width, height, 0, top, width, height);
      run = null;
    };
    // Upwards from the top for a scroll up, from the bottom for one down: a run copies through
    // a copy of the canvas, so each may overlap the last.
    const step = shift > 0 ? 1 : -1;
    for (let y = shift > 0 ? start : end; y >= start && y <= end; y += step) {
      const from = y + shift;
      const entry = from >= start && from <= end ? drawn[from] : null;
      const fits =
        entry?.line === buffer.lines.get(y + buffer.ydisp) &&
        this.rowY(from + 1) - this.rowY(from) === this.rowY(y + 1) - this.rowY(y);
      if (!fits) {
        copy();
        continue;
      }
      const offset = this.rowY(from) - this.rowY(y);
      if (run && run[2] === offset && run[1] + 1 === y) run[1] = y;
      else if (run && run[2] === offset && run[0] - 1 === y) run[0] = y;
      else {
        copy();
        run = [y, y, offset];
      }
      next[y] = entry;
      if (next[from] === entry) next[from] = null;
    }
    copy();
    this.drawnRows = next;
  }

  // The row's cell words, into the spare array: one is kept, so drawing allocates nothing.
  readRow(line, cols) {
    let words = this.spareWords;
    if (!words || words.length !== cols * 3) words = new Uint32Array(cols * 3);
    this.spareWords = words;
    const cell = this.cell;
    for (let x = 0; x < cols; x++) {
      line.loadCell(x, cell);
      words[x * 3] = cell.content;
      words[x * 3 + 1] = cell.fg;
      words[x * 3 + 2] = cell.bg;
    }
    return words;
  }

  drawBackgrounds(line, cols, top, height, selected, colors) {
    const ctx = this.ctx;
    const cell = this.cell;
    const selection = (
      this.browser.isFocused
        ? colors.selectionBackgroundOpaque
        : colors.selectionInactiveBackgroundOpaque
    ).css;
    let runStart = 0;
    let runColour = null;
    let lastFg = -1;
    let lastBg = -1;
    let colour = null;
    const flush = (to) => {
      if (runColour !== null && to > runStart) {
        this.setFill(runColour);
        const x0 = this.colX(runStart);
        ctx.fillRect(x0, top, this.colX(to) - x0, height);
      }
    };
    for (let x = 0; x < cols; x++) {
      line.loadCell(x, cell);
      // Most rows are one colour: resolve it only where the attributes change.
      if (cell.fg !== lastFg || cell.bg !== lastBg) {
        lastFg = cell.fg;
        lastBg = cell.bg;
        colour = this.colour(cell, false, colors);
      }
      const c = selected && x >= selected[0] && x < selected[1] ? selection : colour;
      if (c !== runColour) {
        flush(x);
        runStart = x;
        runColour = c;
      }
    }
    flush(cols);
  }

  drawText(line, cols, top, height, baseline, selected, colors, viewportRow) {
    const cell = this.cell;
    const glyphs = this.glyphs;
    // Advances are the unzoomed font's (see font), and so are cells and drifts here.
    const cw = this.dimensions.device.cell.width;
    const y = top + baseline;
    const length = Math.min(cols, line.getTrimmedLength());
    const link = this.link;
    const linkFrom = link
      ? viewportRow === link.y1
        ? link.x1
        : viewportRow > link.y1
          ? 0
          : cols
      : cols;
    const linkTo = link
      ? viewportRow === link.y2
        ? link.x2
        : viewportRow < link.y2
          ? cols
          : 0
      : 0;
    const selFg = colors.selectionForeground?.css;
    const band = { top, height };

    // A run: cells of one style drawn with one fillText, its text read from the line at once.
    // Its glyphs land on their cells only while their advances add up to the cells' width, so
    // a run ends before its drift would reach MAX_DRIFT; and it never holds two neighbours a
    // font may join into a ligature, so each shows as typed.
    let runStart = -1;
    let runEnd = -1;
    let runFg = 0;
    let runBg = 0;
    let runSel = false;
    let runLinked = false;
    let runLines = false;
    let runStyle = null;
    let runDrift = 0;
    let runLast = 0; // the code of the run's last cell
    let runAdvances = null; // of the run's font, by code
    let runJoins = 0; // which neighbours its font joins despite the switch
    const driftOf = (code) => {
      const a = runAdvances[code];
      return a === a ? a - cw : glyphs.drift(runStyle.font, code, cw);
    };
    const flush = () => {
      if (runStart >= 0 && runEnd > runStart) {
        this.paintText(
          line.translateToString(false, runStart, runEnd),
          runStart,
          runEnd,
          y,
          band,
          runStyle,
        );
      }
      runStart = -1;
    };

    for (let x = 0; x < length; x++) {
      line.loadCell(x, cell);
      const content = cell.content;
      const width = (content & WIDTH_MASK) >>> WIDTH_SHIFT;
      if (width === 0) continue; // the right half of a wide character
      const code = content & CODEPOINT_MASK;
      const fg = cell.fg;
      const bg = cell.bg;
      const isSel = !!selected && x >= selected[0] && x < selected[1];
      const linked = x >= linkFrom && x < linkTo;
      const lines = linked || (fg & (FG_UNDERLINE | FG_STRIKE)) !== 0 || (bg & BG_OVERLINE) !== 0;
      const blank = (code === 0 || code === 32) && !(content & COMBINED);
      if (fg & FG_INVISIBLE || (blank && !lines)) {
        // A blank inside a run without lines keeps it whole: one fillText per stretch of text.
        const drift =
          runStart >= 0 && runEnd === x && !runLines && blank ? runDrift + driftOf(32) : Infinity;
        if (Math.abs(drift) <= MAX_DRIFT) {
          runEnd = x + 1;
          runDrift = drift;
          runLast = 32;
        } else flush();
        continue;
      }
      const simple = width === 1 && !(content & COMBINED) && inRun(code) && !(bg & BG_EXTENDED);
      // The same style as the run: the same colours and flags (with inverse, the background
      // gives the text its colour), selection and link state.
      if (
        simple &&
        runStart >= 0 &&
        runEnd === x &&
        fg === runFg &&
        (bg === runBg || (((bg ^ runBg) & BG_TEXT_BITS) === 0 && !(fg & FG_INVERSE))) &&
        isSel === runSel &&
        linked === runLinked &&
        !(runJoins && joins(runLast, code, runJoins))
      ) {
        const drift = runDrift + driftOf(code);
        if (Math.abs(drift) <= MAX_DRIFT) {
          runEnd = x + 1;
          runDrift = drift;
          runLast = code;
          continue;
        }
      }
      flush();
      const style = this.styleOf(cell, isSel && selFg ? selFg : null, linked, width, colors);
      const drift = simple ? glyphs.drift(style.font, code, cw) : Infinity;
      if (Math.abs(drift) <= MAX_DRIFT) {
        runStart = x;
        runEnd = x + 1;
        runFg = fg;
        runBg = bg;
        runSel = isSel;
        runLinked = linked;
        runLines = lines;
        runStyle = style;
        runDrift = drift;
        runLast = code;
        runAdvances = glyphs.entry(style.font).codes;
        runJoins = glyphs.ligates(style.font);
        continue;
      }
      // On its own, from its cell's left edge, as the DOM renderer places a character whose
      // advance is not its cells' width: the whole of its cell's grapheme as one glyph.
      const chars = cell.getChars();
      const fit = chars === '' ? null : glyphs.measure(style.font, chars, width, cw);
      this.paintAlone(chars === '' ? ' ' : chars, x, x + width, y, band, style, fit);
    }
    flush();
  }

  styleOf(cell, fgOverride, linked, width, colors) {
    const fg = fgOverride ?? this.colour(cell, true, colors);
    const underline = linked ? 1 : cell.isUnderline() ? cell.extended.underlineStyle || 1 : 0;
    return {
      fg,
      font: this.font(!!cell.isBold(), !!cell.isItalic()),
      dim: !!cell.isDim(),
      underline,
      underlineColour:
        underline && !linked && !cell.isUnderlineColorDefault()
          ? this.underlineColour(cell, colors)
          : fg,
      strike: !!cell.isStrikethrough(),
      over: !!cell.isOverline(),
      width,
    };
  }

  underlineColour(cell, colors) {
    const raw = cell.getUnderlineColor();
    if (cell.isUnderlineColorRGB()) return this.rgb(raw);
    let i = raw & PCOLOR_MASK;
    if (i < 8 && cell.isBold() && this.options.rawOptions.drawBoldTextInBrightColors) i += 8;
    return colors.ansi[i].css;
  }

  // A character drawn on its own stays on its cells [from, to), as the emulator counts them: one
  // wider than them (an emoji a font draws wider, one counted a column) is drawn narrower to fit,
  // and ink past their edges (`fit.over`) is cut, so no neighbour is drawn over.
  paintAlone(text, from, to, y, band, s, fit) {
    const room = (to - from) * this.dimensions.device.cell.width;
    const shrink = fit && fit.advance > room + MAX_DRIFT ? room / fit.advance : 1;
    if (shrink === 1 && !(fit?.over > 0)) return this.paintText(text, from, to, y, band, s);
    const ctx = this.ctx;
    const fill = this.lastFill;
    const font = this.lastFont;
    ctx.save();
    const x0 = this.colX(from);
    ctx.beginPath();
    ctx.rect(x0, band.top, this.colX(to) - x0, band.height);
    ctx.clip();
    this.paintText(text, from, to, y, band, s, shrink);
    ctx.restore(); // back to the fill and font from before
    this.lastFill = fill;
    this.lastFont = font;
  }

  // Text from cell `from`, `shrink` times its size about its baseline's start; its lines span
  // cells [from, to) edge to edge.
  paintText(text, from, to, y, band, s, shrink = 1) {
    const ctx = this.ctx;
    this.setFill(s.fg);
    if (s.dim) ctx.globalAlpha = 0.5;
    if (text.trim() !== '') {
      this.setFont(s.font);
      this.fillText(text, from * this.px.cw, y, shrink);
    }
    if (s.underline || s.strike || s.over) {
      const x0 = this.colX(from);
      const w = this.colX(to) - x0;
      const thick = Math.max(1, Math.round(this.browser.dpr * this.scale));
      const { top, height } = band;
      if (s.underline)
        this.paintUnderline(s.underline, x0, w, Math.round(y), band, s.underlineColour);
      if (s.strike || s.over) this.setFill(s.fg);
      if (s.strike) ctx.fillRect(x0, Math.round(top + height / 2), w, thick);
      if (s.over) ctx.fillRect(x0, top, w, thick);
    }
    if (s.dim) ctx.globalAlpha = 1;
  }

  // Text from bitmap point (x, y), through the zoom's scale (see font), `shrink` times its size
  // about that point.
  fillText(text, x, y, shrink = 1) {
    const ctx = this.ctx;
    const k = this.scale;
    if (k === 1 && shrink === 1) return ctx.fillText(text, x, y);
    ctx.setTransform(k * shrink, 0, 0, k * shrink, x * (1 - shrink), y * (1 - shrink));
    ctx.fillText(text, x / k, y / k);
    ctx.setTransform(1, 0, 0, 1, 0, 0); // the lines and fills around text are drawn unscaled
  }

  // The context parses every font and colour it is given, the same or not; these skip
  // assignments that change nothing (restore() puts both back, so the row loop resets them).
  setFont(font) {
    if (this.lastFont !== font) {
      this.ctx.font = font;
      this.lastFont = font;
    }
  }

  setFill(colour) {
    if (this.lastFill !== colour) {
      this.ctx.fillStyle = colour;
      this.lastFill = colour;
    }
  }

  // Underline styles as SGR 4:n numbers them: 1 single, 2 double, 3 curly, 4 dotted, 5 dashed,
  // placed and sized as the DOM renderer's text decorations are drawn, in bitmap pixels: a line
  // a tenth of the font size thick (whole CSS pixels, at least one, then whole bitmap pixels),
  // its top half its thickness
  // (at least a pixel) below the baseline `baseY`; the double's second line one pixel of the
  // page further down; dots and dashes of one and three thicknesses, a thickness or two apart;
  // the wave half a font size long. None leaves the row's band. Patterns are laid from the
  // row's left edge, not the run's, so that runs and redrawn spans continue each other's.
  paintUnderline(kind, x, w, baseY, band, colour) {
    const ctx = this.ctx;
    const unit = this.browser.dpr * this.scale;
    const size = this.options.rawOptions.fontSize * unit;
    const thick = Math.max(
      1,
      Math.round(Math.max(1, Math.floor(this.options.rawOptions.fontSize / 10)) * unit),
    );
    const gap = Math.max(1, Math.round(unit));
    const bottom = band.top + band.height;
    const y = Math.min(baseY + Math.max(1, Math.ceil(thick / 2)), bottom - thick);
    const end = x + w;
    this.setFill(colour);
    const pattern = (period, on) => {
      for (let p = Math.floor(x / period) * period; p < end; p += period) {
        const a = Math.max(p, x);
        const b = Math.min(p + on, end);
        if (b > a) ctx.fillRect(a, y, b - a, thick);
      }
    };
    if (kind === 2) {
      const second = Math.min(y + thick + gap, bottom - thick);
      ctx.fillRect(x, Math.min(y, second - thick - 1), w, thick);
      ctx.fillRect(x, second, w, thick);
    } else if (kind === 3) {
      this.paintWave(x, w, y, thick, unit, size, bottom, colour);
    } else if (kind === 4) {
      pattern(2 * thick, thick);
    } else if (kind === 5) {
      pattern(5 * thick, 3 * thick);
    } else {
      ctx.fillRect(x, y, w, thick);
    }
  }

  // A sine wave under cells [x, x + w) whose line's top would be at `y`, stroked `thick` wide
  // and cut at the run's edges, its phase counted from the row's left edge.
  paintWave(x, w, y, thick, unit, size, bottom, colour) {
    const ctx = this.ctx;
    const length = Math.max(4, Math.round(size / 2 / unit) * unit);
    const amplitude = Math.max(1, size / 20);
    const centre = Math.min(y + thick / 2 + 1.5 * unit - 0.5, bottom - amplitude - thick / 2);
    const from = Math.floor(x) - thick;
    const to = Math.ceil(x + w) + thick;
    ctx.save();
    ctx.beginPath();
    ctx.rect(x, centre - amplitude - thick, w, 2 * (amplitude + thick));
    ctx.clip();
    ctx.beginPath();
    for (let px = from; px <= to; px += 0.5) {
      const py = centre - amplitude * Math.sin((2 * Math.PI * px) / length);
      if (px === from) ctx.moveTo(px, py);
      else ctx.lineTo(px, py);
    }
    ctx.strokeStyle = colour;
    ctx.lineWidth = thick;
    ctx.stroke();
    ctx.restore();
  }

  drawCursor(line, x, top, height, baseline, focused, colors) {
    const o = this.options.rawOptions;
    const style = focused
      ? (this.coreService.decPrivateModes.cursorStyle ?? o.cursorStyle)
      : o.cursorInactiveStyle;
    if (!style || style === 'none') return;
    if (focused && this.blinkTimer && !this.blinkOn) return;
    const ctx = this.ctx;
    const cell = this.cell;
    line.loadCell(x, cell);
    const width = Math.max(1, cell.getWidth());
    const left = this.colX(x);
    const w = this.colX(x + width) - left;
    const thick = Math.max(1, Math.round(this.browser.dpr * this.scale));
    this.setFill(colors.cursor.css);
    if (style === 'block') {
      ctx.fillRect(left, top, w, height);
      const chars = cell.getChars();
      if (chars && chars !== ' ' && !cell.isInvisible()) {
        this.setFont(this.font(!!cell.isBold(), !!cell.isItalic()));
        this.setFill(colors.cursorAccent.css);
        this.fillText(chars, x * this.px.cw, top + baseline);
      }
    } else if (style === 'bar') {
      ctx.fillRect(
        left,
        top,
        Math.max(thick, Math.round(o.cursorWidth * this.browser.dpr * this.scale)),
        height,
      );
    } else if (style === 'underline') {
      ctx.fillRect(left, top + height - thick, w, thick);
    } else if (style === 'outline') {
      ctx.strokeStyle = colors.cursor.css;
      ctx.lineWidth = thick;
      ctx.strokeRect(left + thick / 2, top + thick / 2, w - thick, height - thick);
    }
  }
}
