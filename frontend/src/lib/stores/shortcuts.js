// The window's Cmd/Ctrl shortcuts; the settings dialog lists the same table.
export const SHORTCUTS = [
  { action: 'connect-mode', keys: ['l'], label: '⌘L', description: 'Toggle connection mode' },
  { action: 'toggle-quory', keys: ['o'], label: '⌘O', description: 'Show/hide Quory panel' },
  { action: 'open-settings', keys: [','], label: '⌘,', description: 'Open settings' },
  { action: 'toggle-minimap', keys: ['m'], label: '⌘M', description: 'Show/hide minimap' },
  { action: 'zoom-in', keys: ['=', '+'], label: '⌘=', description: 'Zoom in' },
  { action: 'zoom-out', keys: ['-'], label: '⌘-', description: 'Zoom out' },
  { action: 'fit-view', keys: ['\\'], label: '⌘\\', description: 'Reset / fit view' },
  { action: 'new-terminal', keys: ['t'], label: '⌘T', description: 'New terminal' },
  {
    action: 'delete-selected',
    keys: ['Backspace', 'Delete'],
    label: '⌘⌫',
    description: 'Delete selected node',
  },
];

/** The action of a key press, or null: exactly one of Cmd and Ctrl, no Alt; Shift only for zoom-in. */
export function shortcutAction({ key, metaKey, ctrlKey, altKey, shiftKey }) {
  if (metaKey === ctrlKey || altKey || typeof key !== 'string') return null;
  const k = key.toLowerCase();
  const hit = SHORTCUTS.find((s) => s.keys.some((x) => x.toLowerCase() === k));
  if (!hit || (shiftKey && hit.action !== 'zoom-in')) return null;
  return hit.action;
}

const NON_TYPING_INPUTS = [
  'button',
  'checkbox',
  'radio',
  'range',
  'color',
  'file',
  'submit',
  'reset',
  'image',
];

/** A place where keys are typed: the press belongs to it, not to a shortcut. */
export function isTypingTarget(el) {
  if (!el || typeof el.closest !== 'function') return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !NON_TYPING_INPUTS.includes((el.type || 'text').toLowerCase());
  if (el.isContentEditable) return true;
  return el.closest('.xterm, [data-terminal-area]') !== null;
}
