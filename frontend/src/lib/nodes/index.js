// Node body components by node kind; the canvas renders `nodeComponents[node.kind]`.
import TerminalNode from './TerminalNode.svelte';
import NoteNode from './NoteNode.svelte';

export const nodeComponents = {
  terminal: TerminalNode,
  note: NoteNode,
};
