// Node body components by node kind; the canvas renders `nodeComponents[node.kind]`.
import TerminalNode from './TerminalNode.svelte';
import NoteNode from './NoteNode.svelte';
import TextNode from './TextNode.svelte';
import FileTreeNode from './FileTreeNode.svelte';
import FileNode from './FileNode.svelte';

export const nodeComponents = {
  terminal: TerminalNode,
  note: NoteNode,
  text: TextNode,
  filetree: FileTreeNode,
  file: FileNode,
};
