// The workspace document: what the canvas saves through save_workspace and restores at start.
import {
  NODE_KINDS,
  attachTerminalNode,
  canKeepId,
  getNode,
  remapRopes,
  restoreNode,
  ropeEndOf,
  serializeNodes,
  serializeRopes,
  setRopes,
} from '$lib/stores/nodes.svelte.js';
import { clampZoom } from '$lib/canvas/geometry.js';
import { logFailure } from '$lib/stores/log.js';
import { preferences } from '$lib/stores/preferences.svelte.js';
import { statusBook } from '$lib/stores/status.svelte.js';
import { startMark } from '$lib/start-marks.js';
/** @import { Backend } from '$lib/backend/api.js' */

export function buildDocument(camera) {
  return {
    nodes: serializeNodes(),
    camera: { x: camera.x, y: camera.y, zoom: camera.zoom },
    connections: serializeRopes(),
  };
}

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

// Open unless a load runs: restored terminals spawn only once the saved ropes are in force, so
// a start command that reaches for a roped peer at once is not refused.
let savedRopes = Promise.resolve();

/** Resolves once the ropes of the document being loaded are in the back end's store. */
export function savedRopesInForce() {
  return savedRopes;
}

// The ids of the sessions the back end ran when the document was loaded; null before the list
// came or when it could not be had.
/** @type {Set<string> | null} */
let listed = null;

/**
 * The ids of the sessions that ran at the load, null when not known (yet). A restored node none
 * of them runs under has nothing to take back and spawns without asking.
 */
export function listedSessions() {
  return listed;
}

/**
 * Loads the stored document: camera, nodes under their saved ids, then the saved ropes sent
 * together through connect_nodes while every running terminal the document does not hold is
 * adopted (see adoptSessions), then the rope store mirrored from connections_list.
 * Restored terminals wait for savedRopesInForce before they spawn.
 * `backend` holds the commands of backend/api.js; `hooks.setCamera({x, y, zoom})` and `hooks.focus(node)` come from the canvas,
 * `hooks.ready()` (optional) is awaited between the document's arrival and the first node.
 * Resolves false when the stored document could not be loaded: the canvas must not save then,
 * or its first save would replace the document it never got.
 * @param {Backend} backend
 */
export async function loadDocument(backend, hooks) {
  /** @type {() => void} */
  let open;
  savedRopes = new Promise((resolve) => (open = resolve));
  try {
    return await restoreDocument(backend, hooks, open);
  } finally {
    open();
  }
}

/** @param {Backend} backend */
async function restoreDocument(backend, hooks, ropesInForce) {
  const idMap = new Map();
  let saved;
  // Asked for with the document, in the same round trip.
  const documentAsked = backend.loadWorkspace();
  const sessions = backend.ptySessions().then(
    (list) => (Array.isArray(list) ? list : null),
    (e) => {
      logFailure('pty_sessions', e);
      return null;
    },
  );
  listed = null;
  sessions.then((list) => {
    if (list)
      listed = new Set(list.map((s) => s?.terminalId).filter((id) => typeof id === 'string'));
  });
  try {
    const doc = await documentAsked;
    startMark('qv:document');
    // Asked for together with what the nodes are built from (the preferences), which may
    // answer later.
    await hooks.ready?.();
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
    startMark('qv:nodes');
  } catch (e) {
    logFailure('load_workspace', e);
    return false;
  }
  // All at once: one after another, forty ropes took seconds on a busy machine, while the
  // terminals they hold back waited.
  const connected = Promise.all(
    remapRopes(saved, idMap).map(async ({ a, b }) => {
      const na = getNode(a);
      const nb = getNode(b);
      if (!na || !nb) return;
      try {
        await backend.connectNodes({ a: ropeEndOf(na), b: ropeEndOf(nb) });
      } catch (e) {
        logFailure('connect_nodes (restore)', e);
      }
    }),
  );
  adoptSessions(await sessions, hooks, backend);
  await connected;
  ropesInForce();
  startMark('qv:ropes');
  await refreshRopes(backend);
  return true;
}

/**
 * A page loaded again (a reload, a web process that died) finds the terminals of the page
 * before still running (`sessions`, pty_sessions' list, null when it failed). A restored node
 * takes its own back by its id when it mounts; every other one comes back as a node here, so no
 * terminal runs on without one: a recruit as an attached node, a terminal the page started (one
 * not saved yet) as a local node of its own. One whose id a node of another kind holds cannot
 * be shown, and is ended. At a program's start nothing runs yet.
 * @param {any[] | null} sessions
 * @param {Backend} backend
 */
function adoptSessions(sessions, hooks, backend) {
  if (!sessions) return;
  for (const s of sessions) {
    if (typeof s?.terminalId !== 'string' || s.terminalId === '') continue;
    const held = getNode(s.terminalId);
    if (held && held.kind !== 'terminal') {
      backend.ptyKill({ terminalId: s.terminalId }).catch(() => {});
      continue;
    }
    // Statuses travel only as changes: those the back end knows now are shown at once.
    statusBook.listed(s.terminalId, s.status, s.serial);
    if (held) continue;
    const name = typeof s.name === 'string' ? s.name : '';
    const command = typeof s.command === 'string' && s.command !== '' ? s.command : undefined;
    // A local node keeps its id in the document; one that could not is shown as attached. Its
    // place and size were never saved: it gets those of a new terminal.
    const [width, height] = preferences.defaultTerminalSize;
    const node =
      s.attached === false && canKeepId(s.terminalId)
        ? restoreNode({
            id: s.terminalId,
            name,
            kind: 'terminal',
            width,
            height,
            ...(command ? { command } : {}),
          })
        : attachTerminalNode(s.terminalId, name, undefined, undefined, command);
    hooks.focus(node);
  }
}

/** @param {Backend} backend */
export async function refreshRopes(backend) {
  try {
    const list = await backend.connectionsList();
    setRopes(Array.isArray(list) ? list : []);
  } catch (e) {
    logFailure('connections_list', e);
  }
}
