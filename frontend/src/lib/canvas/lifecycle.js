// Adding nodes to the canvas and closing them. A new node is focused; `forgetNode(id)` drops a
// node from the canvas's own state (focus order, selection, connect mode, its api); `edited()`
// hears of every node the user added or closed.
import * as backend from '$lib/backend/api.js';
import {
  createFileNode,
  createFileTreeNode,
  createNoteNode,
  createTerminalNode,
  createTextNode,
  getNode,
  ropesOfNode,
} from '$lib/stores/nodes.svelte.js';
import { logFailure } from '$lib/stores/log.js';

// `placeAt(point, kind)` gives the place {x, y} for a new node of that kind asked for at a point
// (the add menu's); a node asked for at none is placed by the node store.
export function nodeLifecycle({ focusNode, forgetNode, placeAt, edited }) {
  const focused = (n, opts) => {
    edited();
    focusNode(n, opts);
    return n;
  };
  const at = (pos, kind) => (pos ? placeAt(pos, kind) : {});
  return {
    // A new terminal is where the user types next.
    add(pos) {
      const p = at(pos, 'terminal');
      return focused(createTerminalNode(p.x, p.y), { keys: true });
    },

    async addNoteNode(pos) {
      try {
        const name = await backend.noteCreate({});
        const p = at(pos, 'note');
        return focused(createNoteNode(name, p.x, p.y));
      } catch (e) {
        logFailure('note_create', e);
      }
    },

    addTextNode(pos) {
      const p = at(pos, 'text');
      return focused(createTextNode(p.x, p.y));
    },

    addFileTreeNode(pos) {
      const p = at(pos, 'filetree');
      return focused(createFileTreeNode(p.x, p.y));
    },

    addFileNode(pos) {
      const answer = window.prompt('File path (absolute):', '');
      if (answer === null || answer.trim() === '') return;
      const p = at(pos, 'file');
      return focused(createFileNode(answer.trim(), undefined, p.x, p.y));
    },

    /** Closes a node: its ropes are cut, a note node's note is deleted. */
    closeNode(id) {
      const node = getNode(id);
      if (!node) return;
      for (const r of ropesOfNode(id)) {
        backend.disconnectNodes({ a: r.a, b: r.b }).catch((e) => logFailure('disconnect_nodes', e));
      }
      if (node.kind === 'note') {
        backend.noteDelete({ name: node.name }).catch((e) => logFailure('note_delete', e));
      }
      forgetNode(id);
      edited();
    },
  };
}
