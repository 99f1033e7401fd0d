// Adding nodes to the canvas and closing them. A new node is focused; `forgetNode(id)` drops a
// node from the canvas's own state (focus order, selection, connect mode, its api).
import * as backend from '$lib/backend/api.js';
import {
  createFileNode, createFileTreeNode, createNoteNode, createTerminalNode, createTextNode, getNode, ropesOfNode,
} from '$lib/stores/nodes.svelte.js';
import { logFailure } from '$lib/stores/log.js';

export function nodeLifecycle({ focusNode, forgetNode }) {
  const focused = (n, opts) => {
    focusNode(n, opts);
    return n;
  };
  return {
    // A new terminal is where the user types next.
    add: (pos) => focused(createTerminalNode(pos?.x, pos?.y), { keys: true }),

    async addNoteNode(pos) {
      try {
        const name = await backend.noteCreate({});
        return focused(createNoteNode(name, pos?.x, pos?.y));
      } catch (e) {
        logFailure('note_create', e);
      }
    },

    addTextNode: (pos) => focused(createTextNode(pos?.x, pos?.y)),

    addFileTreeNode: (pos) => focused(createFileTreeNode(pos?.x, pos?.y)),

    addFileNode(pos) {
      const answer = window.prompt('File path (absolute):', '');
      if (answer === null || answer.trim() === '') return;
      return focused(createFileNode(answer.trim(), undefined, pos?.x, pos?.y));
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
    },
  };
}
