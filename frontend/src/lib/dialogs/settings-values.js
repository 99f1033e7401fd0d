// The settings dialog's tables and the rules by which its steppers and fields change a value.
import { SHORTCUTS } from '$lib/stores/shortcuts.js';

export const SETTINGS_TABS = [
  { id: 'general', label: 'General', glyph: 'gear' },
  { id: 'terminal', label: 'Terminal', glyph: 'terminal' },
  { id: 'shortcuts', label: 'Shortcuts', glyph: 'keyboard' },
  { id: 'about', label: 'About', glyph: 'info' },
  { id: 'data', label: 'Data', glyph: 'database' },
];

/** Choice rows: [shown label, stored value]. */
export const CHOICES = {
  appearance: [
    ['System', 'System'],
    ['Light', 'Hell'],
    ['Dark', 'Dunkel'],
  ],
  canvasBackground: [
    ['Grid', 'grid'],
    ['Dots', 'dots'],
    ['Solid', 'solid'],
  ],
  connectionStyle: [
    ['Rope (physics)', 'rope'],
    ['Around nodes', 'avoidNodes'],
    ['Straight', 'straight'],
    ['Curved', 'curved'],
  ],
  defaultNoteColor: [
    ['Yellow', 'yellow'],
    ['Pink', 'pink'],
    ['Blue', 'blue'],
    ['Green', 'green'],
  ],
  terminalTheme: [
    ['System (app appearance)', 'system'],
    ['Dark', 'dark'],
    ['Light', 'light'],
  ],
};

/**
 * Stepper ranges. `blank` is what a field holding no number (or, where it is not 0, holding 0)
 * counts as before clamping.
 */
export const RANGES = {
  terminalSize: { min: 200, max: 4000, step: 20, blank: 0 },
  noteSize: { min: 100, max: 2000, step: 20, blank: 0 },
  fontSize: { min: 8, max: 32, step: 1, blank: 13 },
  interval: { min: 5, max: 600, step: 5, blank: 30 },
};

const clamp = (v, { min, max }) => Math.min(max, Math.max(min, v));

/** A stepper button: one step up (direction 1) or down (-1), kept within the range. */
export function stepped(value, direction, range) {
  const v = typeof value === 'number' && Number.isFinite(value) ? value : range.blank;
  return clamp(v + direction * range.step, range);
}

/** The value a typed field text gives: its number clamped to the range, or `blank` for no number or 0. */
export function typed(text, range) {
  const s = String(text ?? '').trim();
  const n = s === '' ? NaN : Number(s);
  return clamp(Number.isFinite(n) && n !== 0 ? n : range.blank, range);
}

/** The Shortcuts tab's rows: the settings shortcut first, then the window's table, then the dialog keys. */
export function shortcutRows(table = SHORTCUTS) {
  return [
    { description: 'Open settings', label: '⌘ ,' },
    ...table.map((s) => ({ description: s.description, label: s.label })),
    { description: 'Close dialog', label: 'Esc' },
    { description: 'Confirm create', label: '⌘ ⏎' },
  ];
}

export const NEW_TEMPLATE = Object.freeze({ name: 'New template', command: '' });

/** The data folder shown before the back end answers (and after it fails). */
export const DATA_DIR_PLACEHOLDER = '~/.quorvane';

/** The path to show after data_dir_path answered: a non-empty text, else the one shown before. */
export function answeredDataDir(answer, shown) {
  return typeof answer === 'string' && answer !== '' ? answer : shown;
}
