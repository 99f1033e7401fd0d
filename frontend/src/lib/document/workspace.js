// The workspace document: what the canvas saves through save_workspace and restores at start.
import { COMMANDS } from '$lib/backend/api.js';
import {
  NODE_KINDS, getNode, remapRopes, restoreNode, ropeEndOf, serializeNodes, serializeRopes, setRopes,
} from '$lib/stores/nodes.svelte.js';
import { clampZoom } from '$lib/canvas/geometry.js';
import { logFailure } from '$lib/stores/log.js';

export function buildDocument(camera) {
  return {
    nodes: serializeNodes(),
    camera: { x: camera.x, y: camera.y, zoom: camera.zoom },
    connections: serializeRopes(),
  };
}

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/**
 * Loads the stored document: camera, nodes under new ids, then the saved ropes replayed one by
 * one through connect_nodes, then the rope store mirrored from connections_list.
 * `call` is invoke; `hooks.setCamera({x, y, zoom})` and `hooks.focus(node)` come from the canvas.
 */
export async function loadDocument(call, hooks) {
  const idMap = new Map();
  let saved = null;
  try {
    const doc = await call(COMMANDS.loadWorkspace, {});
    if (doc?.camera && typeof doc.camera === 'object') {
      hooks.setCamera({
        x: num(doc.camera.x, 0),
        y: num(doc.camera.y, 0),
        zoom: clampZoom(num(doc.camera.zoom, 1)),
      });
    }
    if (Array.isArray(doc?.nodes)) {
      for (const s of doc.nodes) {
        if (typeof s !== 'object' || s === null) continue;
        if (s.kind !== undefined && !NODE_KINDS.includes(s.kind)) continue;
        const node = restoreNode(s);
        if (s.id !== undefined) idMap.set(s.id, node.id);
        hooks.focus(node);
      }
    }
    saved = doc?.connections;
  } catch (e) {
    logFailure('load_workspace', e);
    return;
  }
  if (Array.isArray(saved) && saved.length) {
    for (const { a, b } of remapRopes(saved, idMap)) {
      const na = getNode(a);
      const nb = getNode(b);
      if (!na || !nb) continue;
      try {
        await call(COMMANDS.connectNodes, { a: ropeEndOf(na), b: ropeEndOf(nb) });
      } catch (e) {
        logFailure('connect_nodes (restore)', e);
      }
    }
  }
  await refreshRopes(call);
}

export async function refreshRopes(call) {
  try {
    const list = await call(COMMANDS.connectionsList, {});
    setRopes(Array.isArray(list) ? list : []);
  } catch (e) {
    logFailure('connections_list', e);
  }
}
