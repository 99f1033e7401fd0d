// The emulator's private parts the page builds on, reached from this module only: the cell it
// measured, the render service the canvas renderer plugs into, the scroll bar's sync, the
// pointer-to-cell mapping and the cursor's first show. None of them is the emulator's interface,
// and any may move in its next version: checkEmulator says in the log when the emulator is not
// the version this was written for, or when one of the parts is not where it is read.
// Plain Node imports this module too (the page comparison builds the page's emulator with its
// guards), hence the relative path and the JSON import as Node takes it.
import emulatorPackage from '@xterm/xterm/package.json' with { type: 'json' };
import { logFailure } from '../stores/log.js';

const RUNNING_VERSION = emulatorPackage.version;

export const WRITTEN_FOR = '6.0.0';

const core = (term) => term?._core;
const renderService = (term) => core(term)?._renderService;
const viewport = (term) => core(term)?._viewport;
const mouseService = (term) => core(term)?._mouseService;
const selectionService = (term) => core(term)?._selectionService;
const inputHandler = (term) => core(term)?._inputHandler;
const buffers = (term) => core(term)?._bufferService?.buffers;

const isFunction = (v) => typeof v === 'function';
const isObject = (v) => typeof v === 'object' && v !== null;

// Every part, by the path it is read at, and what an opened emulator must hold there.
const PARTS = {
  '_core.coreService.isCursorInitialized': (t) =>
    typeof core(t)?.coreService?.isCursorInitialized === 'boolean',
  '_core.optionsService': (t) => isObject(core(t)?.optionsService),
  '_core.screenElement': (t) => isObject(core(t)?.screenElement),
  '_core.onWillOpen': (t) => isFunction(core(t)?.onWillOpen),
  '_core._bufferService.buffer': (t) => isObject(core(t)?._bufferService?.buffer),
  '_core._charSizeService.measure': (t) => isFunction(core(t)?._charSizeService?.measure),
  '_core._coreBrowserService': (t) => isObject(core(t)?._coreBrowserService),
  '_core.linkifier.onShowLinkUnderline': (t) => isFunction(core(t)?.linkifier?.onShowLinkUnderline),
  '_core._themeService.colors': (t) => isObject(core(t)?._themeService?.colors),
  '_core._renderService.dimensions.css.cell': (t) =>
    isObject(renderService(t)?.dimensions?.css?.cell),
  '_core._renderService.setRenderer': (t) => isFunction(renderService(t)?.setRenderer),
  '_core._renderService.handleResize': (t) => isFunction(renderService(t)?.handleResize),
  '_core._renderService.addRefreshCallback': (t) =>
    isFunction(renderService(t)?.addRefreshCallback),
  '_core._viewport._sync': (t) => isFunction(viewport(t)?._sync),
  '_core._mouseService.getCoords': (t) => isFunction(mouseService(t)?.getCoords),
  '_core._mouseService.getMouseReportCoords': (t) =>
    isFunction(mouseService(t)?.getMouseReportCoords),
  '_core._selectionService._getMouseEventScrollAmount': (t) =>
    isFunction(selectionService(t)?._getMouseEventScrollAmount),
  '_core._inputHandler.eraseInDisplay': (t) => isFunction(inputHandler(t)?.eraseInDisplay),
  '_core._inputHandler.eraseInLine': (t) => isFunction(inputHandler(t)?.eraseInLine),
  '_core._inputHandler.print': (t) => isFunction(inputHandler(t)?.print),
  '_core._inputHandler.repeatPrecedingCharacter': (t) =>
    isFunction(inputHandler(t)?.repeatPrecedingCharacter),
  '_core._inputHandler._unicodeService.charProperties': (t) =>
    isFunction(inputHandler(t)?._unicodeService?.charProperties),
  '_core._inputHandler._charsetService': (t) => isObject(inputHandler(t)?._charsetService),
  '_core._inputHandler._parser.precedingJoinState': (t) =>
    typeof inputHandler(t)?._parser?.precedingJoinState === 'number',
  '_core._bufferService.buffers.resize': (t) => isFunction(buffers(t)?.resize),
  '_core._bufferService.buffer.lines.get(0).copyCellsFrom': (t) =>
    isFunction(core(t)?._bufferService?.buffer?.lines?.get(0)?.copyCellsFrom),
};

/** The parts an opened emulator does not hold where this module reads them. */
export function missingParts(term) {
  return Object.entries(PARTS)
    .filter(([, present]) => !present(term))
    .map(([path]) => path);
}

let versionChecked = false;
let partsReported = false;

/**
 * Checked on each opened emulator: the version once, the parts until one is found missing (the
 * same emulator everywhere: once said is enough). `running` stands in for the installed version.
 */
export function checkEmulator(term, { running = RUNNING_VERSION, log = logFailure } = {}) {
  if (!versionChecked) {
    versionChecked = true;
    if (running !== WRITTEN_FOR)
      log(
        'emulator check',
        `the terminal emulator is ${running}, the page written for ${WRITTEN_FOR}`,
      );
  }
  if (partsReported) return;
  const missing = missingParts(term);
  if (missing.length === 0) return;
  partsReported = true;
  log('emulator check', `the terminal emulator has no ${missing.join(', ')}`);
}

/** Forgets what was reported, for tests. */
export function resetEmulatorCheck() {
  versionChecked = false;
  partsReported = false;
}

/**
 * Erasing above (CSI 1 J) from a row's last column ends the wrap of the line below it, but the
 * emulator finds that line by the cursor's row counted from the top of the scrollback: once text
 * has scrolled it unwraps a line far up in the scrollback (which a resize then splits from the
 * line it continues), and on a screen that has not scrolled, from the bottom row, it reads past
 * the last line and throws, after which the emulator takes no more output: the terminal would
 * freeze. The erase is done here up to the column before the last and then to the row's end, and
 * the row below the cursor's is the one unwrapped.
 */
export function guardEraseAbove(term) {
  const handler = inputHandler(term);
  if (!isFunction(handler?.eraseInDisplay) || !isFunction(handler.eraseInLine)) return;
  const erase = handler.eraseInDisplay;
  handler.eraseInDisplay = function (params, respectProtect) {
    const buffer = this._activeBuffer;
    const cols = this._bufferService.cols;
    if (params.params[0] !== 1 || buffer.x + 1 < cols || cols < 2)
      return erase.call(this, params, respectProtect);
    const x = Math.min(buffer.x, cols); // a pending wrap stays pending
    buffer.x = cols - 2;
    erase.call(this, params, respectProtect);
    buffer.x = cols - 1;
    this.eraseInLine({ ...params, params: [0] }, respectProtect);
    buffer.x = x;
    const below = buffer.lines.get(buffer.ybase + buffer.y + 1);
    if (below && buffer.y + 1 < this._bufferService.rows) below.isWrapped = false;
    return true;
  };
}

/**
 * A resize moves cells within and between rows with the emulator's line copy, which also takes
 * every grapheme cluster stored at or after the first column copied, beyond the cells copied, and
 * writes them over the clusters of the cells there: after a resize an emoji shows as another one
 * (a family as the sun beside it). The copy here takes the clusters of the copied cells only. The
 * line's class is shared by every terminal, so it is mended once.
 */
export function guardCellCopy(term) {
  const line = core(term)?._bufferService?.buffer?.lines?.get(0);
  const proto = line && Object.getPrototypeOf(line);
  if (!isFunction(proto?.copyCellsFrom) || proto.copyCellsFrom.qvGuarded) return;
  const copy = proto.copyCellsFrom;
  const guarded = function (src, srcCol, destCol, length, applyInReverse) {
    const all = src._combined;
    const moved = [];
    for (const key of Object.keys(all)) {
      const col = Number(key);
      if (col >= srcCol && col < srcCol + length) moved.push([col - srcCol + destCol, all[key]]);
    }
    // The cells by the emulator's copy, the clusters here: read before any is written, as a row
    // copied onto itself needs.
    src._combined = {};
    try {
      copy.call(this, src, srcCol, destCol, length, applyInReverse);
    } finally {
      src._combined = all;
    }
    for (const [col, text] of moved) this._combined[col] = text;
  };
  guarded.qvGuarded = true;
  proto.copyCellsFrom = guarded;
}

/**
 * The alternate screen has no scrollback, but the emulator's keeps rows above its top when it was
 * made lower while not shown (its room only grows then): a program on it that scrolls leaves
 * rows above, and a taller screen brings them back down over what the program draws. And
 * narrowing it leaves each row's cells past the new width in place, unseen, which widening shows
 * again. After each resize the hidden screen gets room for its rows alone and the rows are cut at
 * the new width, as on the main screen.
 */
export function guardAltScreen(term) {
  const set = buffers(term);
  if (!isFunction(set?.resize)) return;
  const resize = set.resize;
  set.resize = function (newCols, newRows) {
    resize.call(this, newCols, newRows);
    const alt = this.alt;
    if (alt.lines.length === 0) alt.lines.maxLength = newRows;
    const fill = alt.getNullCell();
    for (let i = 0; i < alt.lines.length; ++i) {
      const row = alt.lines.get(i);
      if (row.length > newCols) row.resize(newCols, fill);
    }
  };
}

/**
 * A resize cuts a row through a wide character and keeps its left half in the last column,
 * claiming two columns there: the row then counts longer than the screen is wide, and a later
 * widening copies past its rows' end and throws midway, after which the emulator takes no more
 * output (the terminal would freeze). After each resize such a half is blanked on both screens,
 * as any edit that cuts a wide character leaves it.
 */
export function guardCutWide(term) {
  const set = buffers(term);
  if (!isFunction(set?.resize)) return;
  const resize = set.resize;
  set.resize = function (newCols, newRows) {
    resize.call(this, newCols, newRows);
    for (const buffer of [this.normal, this.alt]) {
      const fill = buffer.getNullCell();
      for (let i = 0; i < buffer.lines.length; ++i) {
        const row = buffer.lines.get(i);
        if (row.length === newCols && row.getWidth(newCols - 1) === 2)
          row.setCell(newCols - 1, fill);
      }
    }
  };
}

/**
 * A character of no columns with no cluster to join (a zero-width joiner or space, a direction
 * override or a mark at a line's start or after a control) gets a cell of its own from the
 * emulator, which every width counter, the agents' included, gives none: what follows it on the
 * line stands a column right of where the program put it. Such a character is left out here,
 * and as it joins nothing it leaves nothing to repeat. Output without any character of no
 * columns goes to the emulator's print as it is.
 */
export function guardZeroWidth(term) {
  const handler = inputHandler(term);
  if (!isFunction(handler?.print) || !isFunction(handler._unicodeService?.charProperties)) return;
  const print = handler.print;
  handler.print = function (data, start, end) {
    const unicode = this._unicodeService;
    let first = start;
    // U+00AD is the first character of no columns: below it only the check of the loop.
    while (first < end && (data[first] < 0xad || unicode.wcwidth(data[first]) !== 0)) ++first;
    if (first === end) return print.call(this, data, start, end);
    const charset = this._charsetService.charset;
    let state = this._parser.precedingJoinState;
    let from = start;
    let printed = false;
    for (let i = start; i < end; ++i) {
      let code = data[i];
      if (code < 127 && charset) code = charset[String.fromCharCode(code)]?.charCodeAt(0) ?? code;
      const info = unicode.charProperties(code, state);
      // Bit 0: it joins the cluster before; bits 1-2: the cluster's columns.
      if ((info & 1) === 0 && ((info >> 1) & 3) === 0) {
        if (i > from) {
          print.call(this, data, from, i);
          printed = true;
        }
        this._parser.precedingJoinState = 0;
        state = 0;
        from = i + 1;
      } else {
        state = info;
      }
    }
    if (from < end) print.call(this, data, from, end);
    else if (!printed) {
      // Nothing printed: what a print does to a wide character it starts or ends on is still
      // done, as for any other text written there.
      const buffer = this._activeBuffer;
      const row = buffer.lines.get(buffer.ybase + buffer.y);
      const x = buffer.x;
      if (x && row.getWidth(x - 1) === 2) row.setCellFromCodepoint(x - 1, 0, 1, this._curAttrData);
      if (x < this._bufferService.cols && row.getWidth(x) === 0 && !row.hasContent(x))
        row.setCellFromCodepoint(x, 0, 1, this._curAttrData);
    }
  };
}

/**
 * A repeat (CSI b) prints its count of copies whole, and a program that asks for a hundred million
 * holds the page for seconds. Past the screen and the scrollback, more copies only scroll rows
 * alike out: the count is cut by a whole number of rows' worth of copies (a row holds cols, or
 * cols / 2 wide ones; regional indicators pair up), which leaves the screen, the scrollback and
 * the cursor as the whole count would.
 */
export function guardRepeat(term) {
  const handler = inputHandler(term);
  if (!isFunction(handler?.repeatPrecedingCharacter)) return;
  const repeat = handler.repeatPrecedingCharacter;
  handler.repeatPrecedingCharacter = function (params) {
    const count = params.params[0] || 1;
    const cols = this._bufferService.cols;
    const period = 2 * cols * Math.max(1, cols >> 1);
    const enough =
      (this._bufferService.rows + this._optionsService.rawOptions.scrollback + 1) * cols;
    if (count <= enough + period) return repeat.call(this, params);
    return repeat.call(this, { ...params, params: [enough + ((count - enough) % period)] });
  };
}

/** Every guard above, as the page's terminals take them. */
export function guardEmulator(term) {
  guardEraseAbove(term);
  guardCellCopy(term);
  guardAltScreen(term);
  guardCutWide(term);
  guardZeroWidth(term);
  guardRepeat(term);
}

/** Shows the cursor of an emulator never focused nor typed into; false when it shows already. */
export function initCursor(term) {
  const service = core(term)?.coreService;
  if (!service || service.isCursorInitialized) return false;
  service.isCursorInitialized = true;
  return true;
}

/** The emulator's cell in CSS pixels, as its renderer measured it ({width, height}). */
export const cellSize = (term) => renderService(term)?.dimensions?.css?.cell;

/** Measures the cell again (the emulator does so itself only as its font options change). */
export const measureCell = (term) => core(term)?._charSizeService?.measure?.();

/** Runs `fn` after the emulator's next refresh of its rows. */
export const afterRefresh = (term, fn) => renderService(term).addRefreshCallback(fn);

/** The services a renderer of the emulator's draws from. */
export function rendererServices(term) {
  const c = core(term);
  return {
    buffers: c._bufferService,
    options: c.optionsService,
    coreService: c.coreService,
    charSize: c._charSizeService,
    browser: c._coreBrowserService,
    themes: c._themeService,
    linkifier: c.linkifier,
    screenElement: () => c.screenElement,
  };
}

/** Calls `fn` as the emulator opens, before it makes its own renderer; returns a disposable. */
export const onWillOpen = (term, fn) => core(term).onWillOpen(fn);

/** Draws the emulator with `renderer` in place of its own. */
export const setRenderer = (term, renderer) => renderService(term).setRenderer(renderer);

/** Has the renderer sized for the emulator's grid again. */
export const resizeRenderer = (term) => renderService(term).handleResize(term.cols, term.rows);

/**
 * Replaces the scroll bar's sync with `wrap(sync)`, the original bound; false when the emulator
 * has none.
 */
export function wrapScrollSync(term, wrap) {
  const v = viewport(term);
  if (!isFunction(v?._sync)) return false;
  v._sync = wrap(v._sync.bind(v));
  return true;
}

/**
 * Has every pointer-to-cell mapping of the emulator (its mouse service's, and the selection's
 * drag scrolling) take the event as `point(event, element)` gives it; false when the emulator
 * has no mouse service of this shape.
 */
export function mapPointer(term, point) {
  const mouse = mouseService(term);
  if (!isFunction(mouse?.getCoords) || !isFunction(mouse.getMouseReportCoords)) return false;
  const getCoords = mouse.getCoords.bind(mouse);
  const getMouseReportCoords = mouse.getMouseReportCoords.bind(mouse);
  mouse.getCoords = (event, element, ...rest) => getCoords(point(event, element), element, ...rest);
  mouse.getMouseReportCoords = (event, element) =>
    getMouseReportCoords(point(event, element), element);
  const selection = selectionService(term);
  const scrollAmount = selection?._getMouseEventScrollAmount;
  const screen = selection?._screenElement ?? core(term).screenElement;
  if (isFunction(scrollAmount) && screen) {
    selection._getMouseEventScrollAmount = (event) =>
      scrollAmount.call(selection, point(event, screen));
  }
  return true;
}

// ---- rows kept above the screen, packed ----
//
// The emulator keeps every row as 3 words a cell and three objects: about 1 KB for an
// 80-column row, 5 MB for a scrollback of 5,000 rows that nobody is looking at. A packed row
// holds the same cells in a string of one code unit a cell (two bytes at most), and its
// colours as runs; the row list gives the emulator its own row back, whole, the moment any
// part of it reads or reuses the row, so nothing it does sees a packed row.

const CELL = 3;
const rawGets = new WeakMap(); // the row list's prototype -> its own get, which never unpacks

// A cell's content word is width (2 bits), combined (1), code point (21): one code unit holds
// it when the width is 1, it is no cluster, and its code point is below 0x10000.
const oneUnit = (content) => content >>> 16 === 0x40;

/** A packed copy of the emulator's `row`, or null for a row this cannot hold. */
export function packRow(row) {
  const data = row?._data;
  if (!(data instanceof Uint32Array) || data.length !== row.length * CELL) return null;
  const cells = row.length;
  let text = true;
  let plain = true;
  for (let i = 0; i < data.length; i += CELL) {
    if (text && !oneUnit(data[i])) text = false;
    if (plain && (data[i + 1] !== 0 || data[i + 2] !== 0)) plain = false;
    if (!text && !plain) break;
  }
  const combined = hasKeys(row._combined) ? row._combined : null;
  const extended = hasKeys(row._extendedAttrs) ? row._extendedAttrs : null;
  let content;
  if (text) {
    content = rowText(data, cells, row.isWrapped);
  } else {
    content = new Uint32Array(cells);
    for (let x = 0; x < cells; x++) content[x] = data[x * CELL];
  }
  // The common row, text in the default colours, is a bare string.
  if (text && plain && !combined && !extended) return content;
  return new PackedRow(content, plain ? null : colourRuns(data), combined, extended, row.isWrapped);
}

class PackedRow {
  constructor(content, colours, combined, extended, wrapped) {
    this.content = content; // rowText, or the content words
    this.colours = colours; // [end cell, fg, bg, ...] or null for all default
    this.combined = combined;
    this.extended = extended;
    this.wrapped = wrapped;
  }
}

const isPacked = (entry) => typeof entry === 'string' || entry instanceof PackedRow;

function hasKeys(o) {
  for (const k in o) if (Object.hasOwn(o, k)) return true;
  return false;
}

// The wrap flag, then a code unit a cell. An all-ASCII row goes through the UTF-8 decoder,
// which gives a string of one byte a character (String.fromCharCode gives two).
const decoder = new TextDecoder();
let scratch = new Uint8Array(256);
function rowText(data, cells, wrapped) {
  let ascii = true;
  for (let x = 0; x < cells && ascii; x++) ascii = (data[x * CELL] & 0xffff) < 0x80;
  if (ascii) {
    if (scratch.length < cells + 1) scratch = new Uint8Array(cells + 1);
    scratch[0] = wrapped ? 1 : 0;
    for (let x = 0; x < cells; x++) scratch[x + 1] = data[x * CELL];
    return decoder.decode(scratch.subarray(0, cells + 1));
  }
  const codes = new Uint16Array(cells + 1);
  codes[0] = wrapped ? 1 : 0;
  for (let x = 0; x < cells; x++) codes[x + 1] = data[x * CELL];
  let s = '';
  for (let at = 0; at < codes.length; at += 4096)
    s += String.fromCharCode.apply(null, codes.subarray(at, at + 4096));
  return s;
}

function colourRuns(data) {
  const runs = [];
  for (let i = 0; i < data.length; i += CELL) {
    const n = runs.length;
    if (n > 0 && runs[n - 2] === data[i + 1] && runs[n - 1] === data[i + 2]) runs[n - 3]++;
    else runs.push(i / CELL + 1, data[i + 1], data[i + 2]);
  }
  return Uint32Array.from(runs);
}

/** The emulator's row again from `packed`; `Row` is the emulator's row class. */
export function unpackRow(packed, Row) {
  const content = typeof packed === 'string' ? packed : packed.content;
  const text = typeof content === 'string';
  const cells = text ? content.length - 1 : content.length;
  const data = new Uint32Array(cells * CELL);
  if (text) for (let x = 0; x < cells; x++) data[x * CELL] = 0x400000 | content.charCodeAt(x + 1);
  else for (let x = 0; x < cells; x++) data[x * CELL] = content[x];
  const colours = typeof packed === 'string' ? null : packed.colours;
  for (let r = 0, x = 0; colours && r < colours.length; r += 3)
    for (; x < colours[r]; x++) {
      data[x * CELL + 1] = colours[r + 1];
      data[x * CELL + 2] = colours[r + 2];
    }
  const row = new Row(0);
  row._data = data;
  row.length = cells;
  row.isWrapped = text ? content.charCodeAt(0) === 1 : packed.wrapped;
  if (typeof packed !== 'string') {
    if (packed.combined) row._combined = packed.combined;
    if (packed.extended) row._extendedAttrs = packed.extended;
  }
  return row;
}

// Every way the row list hands out an entry (reading one, reusing the oldest for a new row)
// gives an unpacked row and keeps it in the list, so what the emulator changes in it stays.
// Returns the list's own get.
function holdPackedRows(list, Row) {
  const proto = Object.getPrototypeOf(list);
  if (rawGets.has(proto)) return rawGets.get(proto);
  const get = proto.get;
  const recycle = proto.recycle;
  proto.get = function (index) {
    const entry = get.call(this, index);
    if (entry === undefined || entry._data !== undefined || !isPacked(entry)) return entry;
    const row = unpackRow(entry, Row);
    this.set(index, row);
    return row;
  };
  proto.recycle = function () {
    const entry = recycle.call(this);
    if (!isPacked(entry)) return entry;
    const row = unpackRow(entry, Row);
    this.set(this.length - 1, row);
    return row;
  };
  rawGets.set(proto, get);
  return get;
}

/**
 * Packs the rows of the emulator's main screen kept above it, but those in view; returns how
 * many it packed (0 when the emulator is not of the shape this reads).
 */
export function packScrollback(term) {
  const buffer = core(term)?._bufferService?.buffers?.normal;
  const lines = buffer?.lines;
  const sample = lines?.get?.(buffer.ybase);
  if (!isFunction(lines?.recycle) || !isFunction(lines.set) || !isFunction(sample?.constructor))
    return 0;
  const raw = holdPackedRows(lines, sample.constructor);
  let packed = 0;
  for (let y = 0; y < buffer.ybase; y++) {
    if (y >= buffer.ydisp && y < buffer.ydisp + term.rows) continue;
    const entry = raw.call(lines, y);
    if (entry === undefined || isPacked(entry)) continue;
    const p = packRow(entry);
    if (p === null) continue;
    lines.set(y, p);
    packed++;
  }
  return packed;
}
