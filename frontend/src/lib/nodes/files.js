// Opening and revealing paths, and the path texts the file-tree and file nodes show.
import * as backend from '$lib/backend/api.js';
import { logFailure } from '$lib/stores/log.js';
import { fileNameOf } from '$lib/stores/nodes.svelte.js';

/** Opens a file or folder with the system's default application. */
export function openPath(path) {
  return backend.openPath({ path }).catch((e) => logFailure('openPath', e));
}

/** Shows the item in the system's file manager. */
export function revealItemInDir(path) {
  return backend.revealItemInDir({ paths: [path] }).catch((e) => logFailure('revealItemInDir', e));
}

/** A file tree's title: the root's last component, or "Home folder" for the home folder. */
export function treeTitle(rootPath) {
  const p = String(rootPath ?? '');
  return p.trim() === '' ? 'Home folder' : fileNameOf(p);
}

/** The folder part of a file path: up to its last separator, when that is not the first character. */
export function folderPart(filePath) {
  const p = String(filePath ?? '');
  const i = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return i > 0 ? p.slice(0, i) : '';
}

export const TEXT_FONT = { min: 12, max: 96, step: 2, initial: 22 };

/** How far a text node's floating title bar reaches above the node (px, world units). */
export const TEXT_BAR_ABOVE = 34;

/** The text node's font size after "A+" (+1) or "A−" (−1). */
export function stepFontSize(fontSize, direction) {
  const f = typeof fontSize === 'number' ? fontSize : TEXT_FONT.initial;
  return Math.min(TEXT_FONT.max, Math.max(TEXT_FONT.min, f + direction * TEXT_FONT.step));
}
