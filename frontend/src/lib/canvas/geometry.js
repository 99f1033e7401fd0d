export const MIN_ZOOM = 0.3;
export const MAX_ZOOM = 2.5;
export const ZOOM_STEP = 1.2;
export const GRID_STEP = 28;

export const clampZoom = (z) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

/**
 * Zooms to `zoom * factor` (clamped) about the screen point (cx, cy) so that the world point
 * under it stays under it. Returns the new {panX, panY, zoom}.
 */
export function zoomAbout(view, cx, cy, factor) {
  const wx = (cx - view.panX) / view.zoom;
  const wy = (cy - view.panY) / view.zoom;
  const zoom = clampZoom(view.zoom * factor);
  return { panX: cx - wx * zoom, panY: cy - wy * zoom, zoom };
}

/** The zoom factor of one wheel event whose delta is already in pixels. */
export const wheelFactor = (deltaYPixels) => Math.exp(-deltaYPixels * 0.0015);

const LINE_PIXELS = 16;

/**
 * The wheel's vertical delta in pixels: Chromium reports pixels, WebKit may report lines
 * (deltaMode 1) or pages (deltaMode 2).
 */
export function wheelDeltaPixels(deltaY, deltaMode, pageHeight) {
  if (deltaMode === 1) return deltaY * LINE_PIXELS;
  if (deltaMode === 2) return deltaY * (pageHeight || 800);
  return deltaY;
}

/** The pan that puts the world point (wx, wy) at the centre of a w x h viewport. */
export function centerPan(wx, wy, zoom, w, h) {
  return { panX: w / 2 - wx * zoom, panY: h / 2 - wy * zoom };
}

export const screenToWorld = (view, sx, sy) => ({
  x: (sx - view.panX) / view.zoom,
  y: (sy - view.panY) / view.zoom,
});

export const MENU_WIDTH = 200;
export const MENU_ITEM_HEIGHT = 34;
export const MENU_PADDING = 8;
export const MENU_ITEMS = 5;

/** Where the add menu stands for a click at (x, y), kept 8 px inside the window. */
export function menuPlacement(x, y, winW, winH) {
  const w = winW || 1920;
  const h = winH || 1080;
  const menuH = MENU_ITEMS * MENU_ITEM_HEIGHT + 2 * MENU_PADDING;
  return {
    left: Math.max(8, Math.min(x, w - MENU_WIDTH - 8)),
    top: Math.max(8, Math.min(y, h - menuH - 8)),
  };
}
