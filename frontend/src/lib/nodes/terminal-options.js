// Terminal emulator options derived from the preferences and the current style tokens.

export const FONT_FALLBACK = '"JetBrains Mono", Menlo, Consolas, "DejaVu Sans Mono", ui-monospace, monospace';
export const SCROLLBACK_LINES = 5000;
export const DEFAULT_ACCENT = '#ff2d78';

export const STATUS_TITLES = {
  working: 'Agent arbeitet',
  awaiting: 'Agent wartet auf deine Eingabe',
  idle: 'Agent ist ruhig (Turn fertig)',
  done: 'Agent-Prozess beendet',
};

/** The font-family string for the preference terminalFont. */
export function terminalFontFamily(terminalFont) {
  // Quotes are removed so a user's value cannot close the quoted name early.
  const name = String(terminalFont ?? '').trim().replace(/"/g, '');
  return `"${name === '' ? 'SF Mono' : name}", ${FONT_FALLBACK}`;
}

/**
 * The xterm theme for the preference terminalTheme; `token(name)` reads a style token's
 * current value (an empty text when unset).
 */
export function terminalTheme(which, token = () => '') {
  const read = (name, fallback) => String(token(name) ?? '').trim() || fallback;
  const cursor = read('--qv-accent', DEFAULT_ACCENT);
  if (which === 'dark') {
    return { background: '#161618', foreground: '#ececee', cursor, cursorAccent: '#161618',
      selectionBackground: 'rgba(255, 45, 120, 0.35)' };
  }
  if (which === 'light') {
    return { background: '#ffffff', foreground: '#1b1b1f', cursor, cursorAccent: '#ffffff',
      selectionBackground: 'rgba(255, 45, 120, 0.22)' };
  }
  const background = read('--qv-panel', '#161618');
  return { background, foreground: read('--qv-text', '#ececee'), cursor, cursorAccent: background,
    selectionBackground: 'rgba(255, 45, 120, 0.3)' };
}

/** Reads style tokens from the document's root element. */
export function documentToken(name) {
  if (typeof document === 'undefined') return '';
  return getComputedStyle(document.documentElement).getPropertyValue(name);
}

/** The options that follow the preferences (set again on a running emulator when they change). */
export function liveOptions(prefs, token = documentToken) {
  return {
    theme: terminalTheme(prefs?.terminalTheme, token),
    fontFamily: terminalFontFamily(prefs?.terminalFont),
    fontSize: prefs?.terminalFontSize ?? 13,
    macOptionIsMeta: prefs?.optionAsMeta ?? true,
  };
}

/**
 * The options a new emulator is created with. Cells exactly as high and wide as the font's
 * (line height 1, no letter spacing) let box-drawing and block characters join under the DOM
 * renderer; the WebGL renderer draws those characters itself (customGlyphs).
 */
export function terminalOptions(prefs, token = documentToken) {
  // A blinking cursor is an endless animation: none where the system asks for reduced motion
  // (the program asks so itself when there is no GPU).
  const still = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;
  return { ...liveOptions(prefs, token), cursorBlink: !still, scrollback: SCROLLBACK_LINES,
    lineHeight: 1, letterSpacing: 0, customGlyphs: true };
}

export const EXIT_LINE = '\r\n\x1b[90m[Prozess beendet]\x1b[0m\r\n';
