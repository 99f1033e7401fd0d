// The four note palettes; notes keep theirs in both themes.
export const NOTE_PALETTES = {
  yellow: { bg: '#fbf6c4', bar: '#f3e89a', border: '#e7dc8a', text: '#3a3320', dim: '#9a8a4a' },
  pink: { bg: '#fbd6e6', bar: '#f5bcd4', border: '#e79ec0', text: '#43202f', dim: '#9a4a6c' },
  blue: { bg: '#cfe4fb', bar: '#b6d4f5', border: '#9ec0e7', text: '#1f2f43', dim: '#4a6c9a' },
  green: { bg: '#d2f0d8', bar: '#b8e6c2', border: '#9ed3ab', text: '#1f3324', dim: '#4a7c54' },
};

export function notePalette(color) {
  return NOTE_PALETTES[color] ?? NOTE_PALETTES.yellow;
}

/** The palette as the style variables the note node's CSS reads. */
export function notePaletteStyle(color) {
  const p = notePalette(color);
  return `--note-bg: ${p.bg}; --note-bar: ${p.bar}; --note-border: ${p.border}; --note-text: ${p.text}; --note-dim: ${p.dim};`;
}
