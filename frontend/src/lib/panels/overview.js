// What the agent overview and the sidebar show, from the node list and the status map.

/** statuses: a Map or a plain object from terminal id to status text. */
function statusOf(statuses, id) {
  if (!statuses) return undefined;
  return typeof statuses.get === 'function' ? statuses.get(id) : statuses[id];
}

export function isTerminal(node) {
  return !['note', 'text', 'filetree', 'file'].includes(node?.kind);
}

/**
 * {visible, waiting, working, done, waitingNodes}: only terminal nodes on the canvas count;
 * idle ones make the overview visible but are not counted.
 */
export function overviewCounts(nodes, statuses) {
  const r = { visible: false, waiting: 0, working: 0, done: 0, waitingNodes: [] };
  for (const n of nodes ?? []) {
    if (!isTerminal(n)) continue;
    const s = statusOf(statuses, n.id);
    if (s === undefined) continue;
    r.visible = true;
    if (s === 'awaiting') {
      r.waiting++;
      r.waitingNodes.push(n);
    } else if (s === 'working') r.working++;
    else if (s === 'done') r.done++;
  }
  return r;
}

/** The sidebar's groups for a filter text. */
export function sidebarGroups(nodes, filter) {
  const f = String(filter ?? '')
    .trim()
    .toLowerCase();
  const match = (n) =>
    f === '' ||
    String(n.name ?? '')
      .toLowerCase()
      .includes(f);
  const list = nodes ?? [];
  return {
    terminals: list.filter((n) => isTerminal(n) && match(n)),
    notes: list.filter((n) => n.kind === 'note' && match(n)),
  };
}
