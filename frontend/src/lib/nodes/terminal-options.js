// Terminal emulator options derived from the preferences and the current style tokens.

// Powerline symbols (U+E0A0-U+E0D4, private use: the page's own fallback never picks a face for
// them) come from the setup's font of them when the terminal font lacks them; emoji and CJK
// are found by the fallback.
export const FONT_FALLBACK =
  '"JetBrains Mono", PowerlineSymbols, Menlo, Consolas, "DejaVu Sans Mono", ui-monospace, monospace';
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
  const name = String(terminalFont ?? '')
    .trim()
    .replace(/"/g, '');
  return `"${name === '' ? 'SF Mono' : name}", ${FONT_FALLBACK}`;
}

// The emulator's own ANSI palette is made for dark backgrounds: its yellow and white have a
// contrast of 1.35:1 and 1:1 on white. On a light background these stand in, each at least
// 3:1 against it (most 4.5:1), bright ones a little lighter than their plain ones.
export const LIGHT_ANSI = {
  black: '#1b1b1f',
  red: '#c4262e',
  green: '#1a7f37',
  yellow: '#8a6400',
  blue: '#1f5fd6',
  magenta: '#a3249f',
  cyan: '#0b7285',
  white: '#6e7076',
  brightBlack: '#5c5f66',
  brightRed: '#d9363e',
  brightGreen: '#2b8a3e',
  brightYellow: '#9c6b00',
  brightBlue: '#3b73e0',
  brightMagenta: '#b83fb3',
  brightCyan: '#1283a0',
  brightWhite: '#8a8c92',
};

/** A colour's relative luminance (WCAG), for `#rgb` or `#rrggbb`; NaN for anything else. */
export function luminance(colour) {
  let h = String(colour).trim().replace(/^#/, '');
  if (/^[0-9a-f]{3}$/i.test(h)) h = [...h].map((c) => c + c).join('');
  if (!/^[0-9a-f]{6}$/i.test(h)) return NaN;
  const [r, g, b] = [0, 2, 4].map((i) => {
    const v = parseInt(h.slice(i, i + 2), 16) / 255;
    return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

const lightBackground = (colour) => luminance(colour) > 0.5;

/**
 * The xterm theme for the preference terminalTheme; `token(name)` reads a style token's
 * current value (an empty text when unset). A light background gets the light ANSI palette.
 * @param {string} which
 * @param {(name: string) => string} [token]
 */
export function terminalTheme(which, token = () => '') {
  const read = (name, fallback) => String(token(name) ?? '').trim() || fallback;
  const cursor = read('--qv-accent', DEFAULT_ACCENT);
  let theme;
  if (which === 'dark') {
    theme = {
      background: '#161618',
      foreground: '#ececee',
      cursor,
      cursorAccent: '#161618',
      selectionBackground: 'rgba(255, 45, 120, 0.35)',
    };
  } else if (which === 'light') {
    theme = {
      background: '#ffffff',
      foreground: '#1b1b1f',
      cursor,
      cursorAccent: '#ffffff',
      selectionBackground: 'rgba(255, 45, 120, 0.22)',
    };
  } else {
    const background = read('--qv-panel', '#161618');
    theme = {
      background,
      foreground: read('--qv-text', '#ececee'),
      cursor,
      cursorAccent: background,
      selectionBackground: 'rgba(255, 45, 120, 0.3)',
    };
  }
  return lightBackground(theme.background) ? { ...theme, ...LIGHT_ANSI } : theme;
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
 * renderer; the WebGL renderer draws those characters itself (customGlyphs). The proposed API
 * is where the emulator's Unicode widths are chosen (see terminal-width.js).
 */
export function terminalOptions(prefs, token = documentToken) {
  // A blinking cursor is an endless animation: none where the system asks for reduced motion
  // (the program asks so itself when there is no GPU).
  const still = globalThis.matchMedia?.('(prefers-reduced-motion: reduce)')?.matches === true;
  return {
    ...liveOptions(prefs, token),
    cursorBlink: !still,
    scrollback: SCROLLBACK_LINES,
    lineHeight: 1,
    letterSpacing: 0,
    customGlyphs: true,
    allowProposedApi: true,
  };
}

export const EXIT_LINE = '\r\n\x1b[90m[Prozess beendet]\x1b[0m\r\n';
