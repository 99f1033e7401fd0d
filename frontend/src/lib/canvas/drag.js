// Pointer drags on the canvas: panning the view, moving a node, resizing one. A drag follows
// the pointer that started it; moves of other pointers are ignored.

/** Captures the pointer on `el`, so the drag goes on outside it. */
export function capturePointer(el, e) {
  try {
    el.setPointerCapture(e.pointerId);
  } catch {
    // A synthetic or already released pointer cannot be captured; the drag still works.
  }
}

export function releasePointer(el, e) {
  try {
    el.releasePointerCapture(e.pointerId);
  } catch {
    // Not captured (synthetic pointer): nothing to release.
  }
}

export function panDrag(e, view) {
  return {
    kind: 'pan',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    panX: view.panX,
    panY: view.panY,
  };
}

export function nodeDrag(e, n) {
  return {
    kind: 'node',
    id: n.id,
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    x: n.x,
    y: n.y,
  };
}

export function resizeDrag(e, n, opts = {}) {
  return {
    kind: 'resize',
    id: n.id,
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    w: n.width,
    h: n.height,
    minW: opts.minWidth ?? 0,
    minH: opts.minHeight ?? 0,
    onEnd: opts.onEnd,
  };
}

/**
 * Follows a pointer move: a node drag or resize changes the node in place (in world units at
 * `zoom`); a pan drag returns the new {panX, panY}. Anything else returns null.
 */
export function dragMove(drag, e, zoom, getNode) {
  if (!drag || e.pointerId !== drag.pointerId) return null;
  const dx = e.clientX - drag.sx;
  const dy = e.clientY - drag.sy;
  if (drag.kind === 'pan') return { panX: drag.panX + dx, panY: drag.panY + dy };
  const n = getNode(drag.id);
  if (!n) return null;
  if (drag.kind === 'node') {
    n.x = drag.x + dx / zoom;
    n.y = drag.y + dy / zoom;
  } else {
    n.width = Math.max(drag.minW, drag.w + dx / zoom);
    n.height = Math.max(drag.minH, drag.h + dy / zoom);
  }
  return null;
}
