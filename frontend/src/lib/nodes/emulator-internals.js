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
