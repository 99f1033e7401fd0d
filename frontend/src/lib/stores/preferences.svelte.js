import * as backend from '$lib/backend/api.js';
import { logFailure } from './log.js';
import { createHandOver } from './hand-over.js';
import { startMark } from '$lib/start-marks.js';

export const DEFAULT_AGENT_PRESETS = [
  { name: 'Claude Code', command: 'claude' },
  { name: 'Codex', command: 'codex' },
  { name: 'Antigravity', command: 'antigravity' },
  { name: 'OpenCode', command: 'opencode' },
  { name: 'Shell', command: '' },
];

/**
 * @typedef {{
 *   appearance: string,
 *   canvasBackground: string,
 *   connectionStyle: string,
 *   defaultNoteColor: string,
 *   defaultTerminalSize: number[],
 *   defaultNoteSize: number[],
 *   agentPresets: { name: string, command: string }[],
 *   terminalTheme: string,
 *   terminalFont: string,
 *   terminalFontSize: number,
 *   optionAsMeta: boolean,
 *   autoSaveIntervalSeconds: number,
 *   skillsOnboarding: { acknowledgedVersion: string },
 * }} Preferences
 */

/** @type {Readonly<Preferences>} */
export const PREFERENCE_DEFAULTS = Object.freeze({
  appearance: 'System',
  canvasBackground: 'grid',
  connectionStyle: 'rope',
  defaultNoteColor: 'yellow',
  defaultTerminalSize: [800, 500],
  defaultNoteSize: [260, 160],
  agentPresets: DEFAULT_AGENT_PRESETS,
  terminalTheme: 'system',
  terminalFont: 'SF Mono',
  terminalFontSize: 13,
  optionAsMeta: true,
  autoSaveIntervalSeconds: 30,
  skillsOnboarding: { acknowledgedVersion: '' },
});

/** @returns {Preferences} */
export function defaultPreferences() {
  return structuredClone({ ...PREFERENCE_DEFAULTS });
}

const isNumber = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const oneOf =
  (...set) =>
  (v, d) =>
    set.includes(v) ? v : d;
const clamped = (lo, hi) => (v, d) => (isNumber(v) ? clamp(v, lo, hi) : d);
const pair = (lo, hi) => (v, d) =>
  Array.isArray(v) && v.length === 2 && v.every(isNumber) ? v.map((n) => clamp(n, lo, hi)) : d;
const text = (v, d) => (typeof v === 'string' ? v : d);
const bool = (v, d) => (typeof v === 'boolean' ? v : d);
const presets = (v, d) =>
  Array.isArray(v)
    ? v
        .filter((p) => typeof p === 'object' && p !== null)
        .map((p) => ({ name: text(p.name, ''), command: text(p.command, '') }))
    : d;
const onboarding = (v) => ({
  acknowledgedVersion: typeof v?.acknowledgedVersion === 'string' ? v.acknowledgedVersion : '',
});

const RULES = {
  appearance: oneOf('System', 'Hell', 'Dunkel'),
  canvasBackground: oneOf('grid', 'dots', 'solid'),
  connectionStyle: oneOf('rope', 'avoidNodes', 'straight', 'curved'),
  defaultNoteColor: oneOf('yellow', 'pink', 'blue', 'green'),
  defaultTerminalSize: pair(200, 4000),
  defaultNoteSize: pair(100, 2000),
  agentPresets: presets,
  terminalTheme: oneOf('system', 'dark', 'light'),
  terminalFont: text,
  terminalFontSize: clamped(8, 32),
  optionAsMeta: bool,
  autoSaveIntervalSeconds: clamped(5, 600),
  skillsOnboarding: onboarding,
};

/** Validates a loaded preferences object key by key; keys we do not know are dropped. */
export function validatePreferences(raw) {
  const src = typeof raw === 'object' && raw !== null && !Array.isArray(raw) ? raw : {};
  const out = defaultPreferences();
  for (const [key, rule] of Object.entries(RULES))
    out[key] = structuredClone(rule(src[key], out[key]));
  return out;
}

/** The preferences store: one reactive object holding exactly the keys above. */
export const preferences = $state(defaultPreferences());
export const preferencesStatus = $state({ loaded: false });

/** @type {() => void} */
let settle;
const firstFetch = new Promise((resolve) => (settle = () => resolve(undefined)));

/**
 * Resolves once the first load of the store has ended, loaded or not: what is built from the
 * preferences (a restored terminal's font and grid) waits for it, not for a round trip of its own.
 */
export function preferencesFetched() {
  return firstFetch;
}

/**
 * Loads the store. A failed load leaves it unloaded, so nothing is saved: the defaults shown
 * meanwhile would otherwise replace the settings the back end could not read just then.
 */
export async function fetchPreferences() {
  try {
    const raw = await backend.getPreferences({});
    if (typeof raw === 'object' && raw !== null)
      Object.assign(preferences, validatePreferences(raw));
  } catch (e) {
    logFailure('get_preferences', e);
    return;
  } finally {
    startMark('qv:preferences');
    settle();
  }
  preferencesStatus.loaded = true;
}

const SAVE_DELAY_MS = 250;
let pending = null; // { timer, snapshot }

function sendPreferences(snapshot) {
  return backend.setPreferences({ value: snapshot }).catch((e) => logFailure('set_preferences', e));
}

// The settings changed are handed over within moments, for the end of the run.
const handOver = createHandOver((args) => backend.holdPreferences(args).catch(() => {}));

/** Saves the whole store 250 ms after the last call; nothing before the store was loaded. */
export function schedulePreferencesSave() {
  if (!preferencesStatus.loaded) return;
  const snapshot = $state.snapshot(preferences);
  handOver.changed(() => (pending ? { value: pending.snapshot } : null));
  if (pending) clearTimeout(pending.timer);
  pending = {
    snapshot,
    timer: setTimeout(() => {
      pending = null;
      sendPreferences(snapshot);
    }, SAVE_DELAY_MS),
  };
}

/** Sends a pending save now (window close); resolves when it is answered. */
export function flushPreferencesSave() {
  if (!pending) return Promise.resolve();
  clearTimeout(pending.timer);
  const { snapshot } = pending;
  pending = null;
  return sendPreferences(snapshot);
}
