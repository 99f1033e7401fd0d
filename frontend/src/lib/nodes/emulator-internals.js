// The emulator's private parts the page builds on, reached from this module only: the cell it
// measured, the render service the canvas renderer plugs into, the scroll bar's sync, the
// pointer-to-cell mapping and the cursor's first show. None of them is the emulator's interface,
// and any may move in its next version: checkEmulator says in the log when the emulator is not
// the version this was written for, or when one of the parts is not where it is read.
import { version as RUNNING_VERSION } from '@xterm/xterm/package.json';
import { logFailure } from '$lib/stores/log.js';

export const WRITTEN_FOR = '6.0.0';

const core = (term) => term?._core;
const renderService = (term) => core(term)?._renderService;
const viewport = (term) => core(term)?._viewport;
const mouseService = (term) => core(term)?._mouseService;
const selectionService = (term) => core(term)?._selectionService;
const inputHandler = (term) => core(term)?._inputHandler;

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
 * Erasing above (CSI 1 J) with the cursor in the last cell of a screen that has not scrolled yet
 * throws inside the emulator (it clears the wrap of a row below the last), and an emulator that
 * threw takes no more output: the terminal would freeze. From that cell the erase takes the whole
 * screen, which erasing all (CSI 2 J) does without the fault.
 */
export function guardEraseAbove(term) {
  const handler = inputHandler(term);
  if (!isFunction(handler?.eraseInDisplay)) return;
  const erase = handler.eraseInDisplay;
  handler.eraseInDisplay = function (params, respectProtect) {
    const buffer = this._activeBuffer;
    const lastCell =
      params.params[0] === 1 &&
      buffer.x + 1 >= this._bufferService.cols &&
      !buffer.lines.get(buffer.y + 1);
    return erase.call(this, lastCell ? { ...params, params: [2] } : params, respectProtect);
  };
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
