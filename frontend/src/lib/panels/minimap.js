// Minimap geometry: the whole world (nodes and the visible part) fitted into a small map.

export const MAP_W = 116;
export const MAP_H = 76;
export const MAP_PAD = 8;

/**
 * nodes: [{id, x, y, width, height, ...}], view: {panX, panY, zoom, w, h}.
 * Returns {scale, ox, oy, boxes: [{node, left, top, width, height}], frame: {left, top, width, height}}.
 */
export function minimapGeometry(nodes, view) {
  const t = minimapTransform(nodes, view);
  const place = (x, y, w, h, least) => ({
    left: x * t.scale + t.ox,
    top: y * t.scale + t.oy,
    width: Math.max(least, w * t.scale),
    height: Math.max(least, h * t.scale),
  });
  return {
    ...t,
    boxes: (nodes ?? []).map((node) => ({
      node,
      ...place(node.x, node.y, node.width, node.height, 3),
    })),
  };
}

/** {scale, ox, oy, frame}: the map's transform and the visible frame, without a box per node. */
export function minimapTransform(nodes, view) {
  const z = view?.zoom || 1;
  const vis = {
    x: -(view?.panX ?? 0) / z,
    y: -(view?.panY ?? 0) / z,
    w: (view?.w ?? 0) / z,
    h: (view?.h ?? 0) / z,
  };
  let minX = vis.x,
    minY = vis.y,
    maxX = vis.x + vis.w,
    maxY = vis.y + vis.h;
  for (const n of nodes ?? []) {
    minX = Math.min(minX, n.x);
    minY = Math.min(minY, n.y);
    maxX = Math.max(maxX, n.x + n.width);
    maxY = Math.max(maxY, n.y + n.height);
  }
  const bw = maxX - minX,
    bh = maxY - minY;
  const scale = Math.min(
    (MAP_W - 2 * MAP_PAD) / Math.max(1, bw),
    (MAP_H - 2 * MAP_PAD) / Math.max(1, bh),
  );
  const ox = (MAP_W - bw * scale) / 2 - minX * scale;
  const oy = (MAP_H - bh * scale) / 2 - minY * scale;
  const place = (x, y, w, h, least) => ({
    left: x * scale + ox,
    top: y * scale + oy,
    width: Math.max(least, w * scale),
    height: Math.max(least, h * scale),
  });
  return { scale, ox, oy, frame: place(vis.x, vis.y, vis.w, vis.h, 2) };
}

/** The world point under a pointer at (px, py) relative to the map. */
export function minimapToWorld(geo, px, py) {
  return { worldX: (px - geo.ox) / geo.scale, worldY: (py - geo.oy) / geo.scale };
}
