// The api each node component gets (NODE_API.md): one object per node id, kept until the node
// leaves the canvas, so components can hold on to it.
import { getNode, updateNode } from '$lib/stores/nodes.svelte.js';
import { ui } from '$lib/stores/ui.svelte.js';

/**
 * `canvas` does the work: {focusNode(node), startDrag(e, id), startResize(e, id, opts),
 * closeNode(id), toggleConnect(id), editNode(node)}.
 */
export function nodeApis(canvas) {
  const apis = new Map();
  return {
    get(node) {
      let api = apis.get(node.id);
      if (!api) {
        const id = node.id;
        api = {
          id,
          select: () => canvas.focusNode(getNode(id)),
          startDrag: (e) => canvas.startDrag(e, id),
          startResize: (e, opts) => canvas.startResize(e, id, opts),
          close: () => canvas.closeNode(id),
          startConnect: () => canvas.toggleConnect(id),
          edit: () => {
            const n = getNode(id);
            if (n) canvas.editNode(n);
          },
          update: (patch) => updateNode(id, patch),
          markAttention: () => {
            const n = getNode(id);
            if (n && ui.selectedId !== id) n.attention = true;
          },
        };
        apis.set(id, api);
      }
      return api;
    },
    delete(id) {
      apis.delete(id);
    },
  };
}
