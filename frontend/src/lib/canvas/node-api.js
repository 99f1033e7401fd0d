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
  // Where each node puts keyboard focus (a terminal: its emulator), and the one node asked for it
  // before it could take it (a new terminal opens its emulator a moment after it is added); a
  // later request for another node replaces it, so a late emulator never takes the keys back.
  const keyTargets = new Map();
  let keysWanted = null;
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
          setKeyTarget: (fn) => {
            if (!fn) {
              keyTargets.delete(id);
              return;
            }
            keyTargets.set(id, fn);
            if (keysWanted === id) {
              keysWanted = null;
              fn();
            }
          },
        };
        apis.set(id, api);
      }
      return api;
    },
    /**
     * Puts keyboard focus into the node's content. `wait`: a node that cannot take it yet gets
     * it once it can (a new node); otherwise a node without a key target is left alone.
     */
    focusKeys(id, { wait = false } = {}) {
      const fn = keyTargets.get(id);
      keysWanted = !fn && wait ? id : null;
      fn?.();
    },
    delete(id) {
      apis.delete(id);
      keyTargets.delete(id);
      if (keysWanted === id) keysWanted = null;
    },
  };
}
