import { preferences } from './preferences.svelte.js';
import { status } from './status.svelte.js';

export const NODE_KINDS = ['terminal', 'note', 'text', 'filetree', 'file'];

/** Size of a restored node that was saved without one, by kind. */
export const RESTORE_SIZES = {
  terminal: [520, 340],
  note: [320, 260],
  text: [260, 120],
  filetree: [300, 360],
  file: [240, 96],
};

/** Smallest size a node can be resized to, by kind (a file node cannot be resized). */
export const MIN_SIZES = {
  terminal: [240, 160],
  note: [200, 140],
  text: [120, 64],
  filetree: [220, 180],
};

export const ATTACHED_TERMINAL_SIZE = [520, 340];
export const NOTE_END_PREFIX = 'note:';

/** The node store: `list` in creation order. */
export const nodes = $state({ list: [] });
// The list's nodes by id (their reactive proxies): a drag looks its node up on every move.
const byId = new Map();
let terminalCounter = 0;

const newId = () => crypto.randomUUID();

/** Empties both stores (tests, and nothing else). */
export function resetNodeStore() {
  nodes.list.length = 0;
  byId.clear();
  ropes.list.length = 0;
  terminalCounter = 0;
}

export function getNode(id) {
  const n = byId.get(id);
  if (n !== undefined && n.id === id) return n;
  // A node put into the list some other way is still found.
  return id == null ? undefined : nodes.list.find((x) => x.id === id);
}

// Sizes of new nodes; `attached` is a terminal the back end started.
const FIXED_SIZES = {
  text: [260, 120],
  filetree: [300, 360],
  file: [240, 96],
  attached: ATTACHED_TERMINAL_SIZE,
};

/** [width, height] of a new node of this kind. */
export function newNodeSize(kind) {
  if (kind === 'terminal') return preferences.defaultTerminalSize;
  if (kind === 'note') return preferences.defaultNoteSize;
  return FIXED_SIZES[kind];
}

/** The place for a node that is given none: a cascade of six steps from (80, 80). */
export function cascadePlace() {
  const offset = (nodes.list.length % 6) * 28;
  return { x: 80 + offset, y: 80 + offset };
}

// The canvas places nodes added without a point in view (see setPlacer); without one (before the
// canvas is mounted, and in tests) they go to the cascade place.
let placer = null;

/** `fn({width, height}, kind)` gives {x, y} for a node added without a point; null restores the cascade. */
export function setPlacer(fn) {
  placer = fn;
}

function place(x, y, width, height, kind) {
  if (typeof x === 'number' && typeof y === 'number') return { x, y };
  return placer?.({ width, height }, kind) ?? cascadePlace();
}

function append(node) {
  nodes.list.push(node);
  const proxy = nodes.list[nodes.list.length - 1]; // the reactive proxy, so callers' changes are seen
  byId.set(node.id, proxy);
  return proxy;
}

export function createTerminalNode(x, y) {
  terminalCounter += 1;
  const [width, height] = newNodeSize('terminal');
  return append({
    id: newId(),
    name: `Terminal ${terminalCounter}`,
    ...place(x, y, width, height, 'terminal'),
    width,
    height,
    kind: 'terminal',
    attached: false,
    attention: false,
  });
}

export function createNoteNode(name, x, y) {
  const [width, height] = newNodeSize('note');
  return append({
    id: newId(),
    name,
    ...place(x, y, width, height, 'note'),
    width,
    height,
    kind: 'note',
    attached: false,
    attention: false,
    noteColor: preferences.defaultNoteColor,
  });
}

export function createTextNode(x, y, text, fontSize) {
  const [width, height] = newNodeSize('text');
  return append({
    id: newId(),
    name: 'Text',
    ...place(x, y, width, height, 'text'),
    width,
    height,
    kind: 'text',
    attached: false,
    attention: false,
    text: text ?? '',
    fontSize: fontSize ?? 22,
  });
}

export function createFileTreeNode(x, y, rootPath) {
  const [width, height] = newNodeSize('filetree');
  return append({
    id: newId(),
    name: 'File tree',
    ...place(x, y, width, height, 'filetree'),
    width,
    height,
    kind: 'filetree',
    attached: false,
    attention: false,
    rootPath: rootPath ?? '',
  });
}

/** Last component of a path split at "/" and "\"; the whole path when nothing is left. */
export function fileNameOf(filePath) {
  const parts = String(filePath)
    .split(/[/\\]/)
    .filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : String(filePath);
}

export function createFileNode(filePath, name, x, y) {
  const [width, height] = newNodeSize('file');
  return append({
    id: newId(),
    name: name ?? fileNameOf(filePath),
    ...place(x, y, width, height, 'file'),
    width,
    height,
    kind: 'file',
    attached: false,
    attention: false,
    filePath,
  });
}

/** A terminal the back end started; an id already on the canvas gives its node unchanged. */
export function attachTerminalNode(id, name, x, y, command, isManager) {
  const existing = getNode(id);
  if (existing) return existing;
  const [width, height] = newNodeSize('attached');
  const node = {
    id,
    name,
    ...place(x, y, width, height, 'attached'),
    width,
    height,
    kind: 'terminal',
    attached: true,
    attention: false,
  };
  if (command) node.command = command;
  if (isManager) node.isManager = true;
  return append(node);
}

// What each optional saved field must be to be taken; anything else (a hand-edited or damaged
// workspace.json) is dropped, since these values reach style attributes and commands.
const isText = (v) => typeof v === 'string';
const isFiniteNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const OPTIONAL_FIELDS = {
  command: isText,
  roleId: isText,
  isManager: (v) => v === true,
  noteColor: isText,
  text: isText,
  fontSize: isFiniteNumber,
  rootPath: isText,
  filePath: isText,
};

// A saved id is kept when it can name a terminal session and a rope end: text of a sane length
// without control characters, not read as a note's rope end, that no node on the canvas has.
// Anything else (hand-edited, a duplicate) gets a new id.
// eslint-disable-next-line no-control-regex -- control characters are what the id must not hold
const SAVED_ID = /^[^\u0000-\u001f\u007f]{1,256}$/;
export const canKeepId = (id) =>
  typeof id === 'string' && SAVED_ID.test(id) && !id.startsWith(NOTE_END_PREFIX) && !getNode(id);
const keptId = (id) => (canKeepId(id) ? id : newId());

/**
 * Appends a saved node under its saved id (a new one when that is unusable), so a terminal
 * still running under it is taken back and ropes keep their ends; the terminal counter
 * continues after "Terminal N".
 */
export function restoreNode(saved) {
  const kind = saved.kind ?? 'terminal';
  const [w, h] = RESTORE_SIZES[kind] ?? RESTORE_SIZES.terminal;
  const num = (v, fallback) => (isFiniteNumber(v) ? v : fallback);
  const at =
    isFiniteNumber(saved.x) && isFiniteNumber(saved.y)
      ? { x: saved.x, y: saved.y }
      : cascadePlace();
  const node = {
    id: keptId(saved.id),
    name: isText(saved.name) ? saved.name : '',
    ...at,
    width: num(saved.width, w),
    height: num(saved.height, h),
    kind,
    attached: false,
    attention: false,
  };
  for (const [f, ok] of Object.entries(OPTIONAL_FIELDS)) if (ok(saved[f])) node[f] = saved[f];
  const m = /^Terminal (\d+)$/.exec(node.name);
  if (m) terminalCounter = Math.max(terminalCounter, Number(m[1]));
  return append(node);
}

/** One node as the workspace document saves it (reads every saved field), or null when not saved. */
export function serializeNode(n) {
  if (n.attached) return null;
  const s = {
    id: n.id,
    name: n.name,
    x: n.x,
    y: n.y,
    width: n.width,
    height: n.height,
    kind: n.kind,
  };
  if (n.command !== undefined) s.command = n.command;
  if (n.kind === 'terminal' && n.isManager === true) s.isManager = true;
  if (n.kind === 'terminal' && n.roleId) s.roleId = n.roleId;
  if (n.kind === 'text') {
    s.text = n.text ?? '';
    s.fontSize = n.fontSize ?? 22;
  }
  if (n.kind === 'filetree' && n.rootPath) s.rootPath = n.rootPath;
  if (n.kind === 'file' && n.filePath !== undefined) s.filePath = n.filePath;
  if (n.kind === 'note' && n.noteColor !== undefined) s.noteColor = n.noteColor;
  return s;
}

/** The nodes array of the workspace document: saved fields only, attached terminals left out. */
export function serializeNodes() {
  const out = [];
  for (const n of nodes.list) {
    const s = serializeNode(n);
    if (s) out.push(s);
  }
  return out;
}

export function updateNode(id, patch) {
  const n = getNode(id);
  if (!n) return;
  for (const [k, v] of Object.entries(patch)) {
    if (v === undefined) delete n[k];
    else n[k] = v;
  }
}

export function markAttention(id) {
  const n = getNode(id);
  if (n && !n.attention) n.attention = true;
}

export function clearAttention(id) {
  const n = getNode(id);
  if (n && n.attention) n.attention = false;
}

// ---- ropes ----

/** The rope store: pairs {a, b} of back-end rope ends, a <= b, no duplicates, first order kept. */
export const ropes = $state({ list: [] });

const ordered = (a, b) => (a <= b ? { a, b } : { a: b, b: a });
const validEnds = (r) =>
  r &&
  typeof r.a === 'string' &&
  typeof r.b === 'string' &&
  r.a !== '' &&
  r.b !== '' &&
  r.a !== r.b;

function uniquePairs(pairs) {
  const seen = new Set();
  const out = [];
  for (const p of pairs) {
    const o = ordered(p.a, p.b);
    const key = JSON.stringify([o.a, o.b]);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(o);
  }
  return out;
}

/** The back end's name for a node as a rope end: a note is "note:" + its name (as the bridge names it). */
export function ropeEndOf(node) {
  return node.kind === 'note' ? NOTE_END_PREFIX + node.name : node.id;
}

/** The canvas node a rope end names: by node id, or a note node by its "note:" name. */
export function nodeForEnd(end, list = nodes.list) {
  const byId = list.find((n) => n.id === end);
  if (byId) return byId;
  if (end.startsWith(NOTE_END_PREFIX)) {
    const name = end.slice(NOTE_END_PREFIX.length);
    return list.find((n) => n.kind === 'note' && n.name === name);
  }
  return undefined;
}

/** The ropes with the node at either end. */
export function ropesOfNode(id) {
  const resolve = endResolver();
  return ropes.list.filter((r) => resolve(r.a)?.id === id || resolve(r.b)?.id === id);
}

/** Ropes whose both ends are canvas nodes, in rope-store order, with their nodes. */
export function drawableRopes(list = nodes.list) {
  const resolve = endResolver(list);
  const out = [];
  for (const r of ropes.list) {
    const na = resolve(r.a);
    const nb = resolve(r.b);
    if (na && nb && na.id !== nb.id) out.push({ id: `${r.a}|${r.b}`, a: r.a, b: r.b, na, nb });
  }
  return out;
}

export function setRopes(list) {
  ropes.list = uniquePairs((Array.isArray(list) ? list : []).filter(validEnds));
}

/** A lookup of rope ends for many ropes at once (one pass over the nodes instead of one per end). */
function endResolver(list = nodes.list) {
  const byId = new Map();
  const notes = new Map();
  for (const n of list) {
    byId.set(n.id, n);
    if (n.kind === 'note' && !notes.has(n.name)) notes.set(n.name, n);
  }
  return (end) =>
    byId.get(end) ??
    (end.startsWith(NOTE_END_PREFIX) ? notes.get(end.slice(NOTE_END_PREFIX.length)) : undefined);
}

/** The document's ropes: both ends resolve to saved nodes; written as those nodes' ids. */
export function serializeRopes() {
  const resolve = endResolver();
  const pairs = [];
  for (const r of ropes.list) {
    const a = resolve(r.a);
    const b = resolve(r.b);
    if (a && b && !a.attached && !b.attached && a.id !== b.id) pairs.push({ a: a.id, b: b.id });
  }
  return uniquePairs(pairs);
}

/** Maps saved ropes onto restored ids; a rope with an unknown end, or folded onto one node, is dropped. */
export function remapRopes(saved, idMap) {
  const pairs = [];
  for (const r of Array.isArray(saved) ? saved : []) {
    const a = idMap.get(r?.a);
    const b = idMap.get(r?.b);
    if (a === undefined || b === undefined || a === b) continue;
    pairs.push({ a, b });
  }
  return uniquePairs(pairs);
}

/** Removes a node, its ropes (by id and, for a note, by its "note:" end) and its status. */
export function removeNode(id) {
  const gone = new Set(ropesOfNode(id));
  if (gone.size) ropes.list = ropes.list.filter((r) => !gone.has(r));
  const i = nodes.list.findIndex((n) => n.id === id);
  if (i >= 0) nodes.list.splice(i, 1);
  byId.delete(id);
  status.delete(id);
}
