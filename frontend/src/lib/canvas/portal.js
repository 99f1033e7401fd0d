// Moves an element to the end of the page's body: the canvas is a stacking context of its own
// (position: fixed), so nothing inside it can draw above the floating panels that follow it,
// whatever its z-index.
export function portal(node) {
  document.body.appendChild(node);
  return {
    destroy() {
      node.remove();
    },
  };
}
