import { describe, expect, it } from 'vitest';
import { terminalFontFamily, terminalOptions, terminalTheme } from './terminal-options.js';

const FALLBACK = '"JetBrains Mono", Menlo, Consolas, "DejaVu Sans Mono", ui-monospace, monospace';

describe('terminalFontFamily', () => {
  it.each([
    ['Fira Code', `"Fira Code", ${FALLBACK}`],
    ['  Fira "Code"  ', `"Fira Code", ${FALLBACK}`],
    ['', `"SF Mono", ${FALLBACK}`],
    ['   ', `"SF Mono", ${FALLBACK}`],
    [undefined, `"SF Mono", ${FALLBACK}`],
    ['"', `"SF Mono", ${FALLBACK}`],
  ])('%j', (font, family) => expect(terminalFontFamily(font)).toBe(family));
});

describe('terminalTheme', () => {
  const tokens = { '--qv-accent': ' #00ff00 ', '--qv-panel': '#101010', '--qv-text': '#fafafa' };
  const token = (n) => tokens[n] ?? '';
  it('dark and light use fixed colours with the accent cursor', () => {
    expect(terminalTheme('dark', token)).toEqual({ background: '#161618', foreground: '#ececee',
      cursor: '#00ff00', cursorAccent: '#161618', selectionBackground: 'rgba(255, 45, 120, 0.35)' });
    expect(terminalTheme('light', token)).toEqual({ background: '#ffffff', foreground: '#1b1b1f',
      cursor: '#00ff00', cursorAccent: '#ffffff', selectionBackground: 'rgba(255, 45, 120, 0.22)' });
  });
  it('system follows the tokens, with fallbacks when they are empty', () => {
    expect(terminalTheme('system', token)).toEqual({ background: '#101010', foreground: '#fafafa',
      cursor: '#00ff00', cursorAccent: '#101010', selectionBackground: 'rgba(255, 45, 120, 0.3)' });
    expect(terminalTheme('system', () => '')).toEqual({ background: '#161618', foreground: '#ececee',
      cursor: '#ff2d78', cursorAccent: '#161618', selectionBackground: 'rgba(255, 45, 120, 0.3)' });
  });
});

it('terminalOptions carries the fixed options and the preferences', () => {
  const o = terminalOptions({ terminalFontSize: 15, optionAsMeta: false, terminalFont: 'X', terminalTheme: 'dark' }, () => '');
  expect(o).toMatchObject({ fontSize: 15, macOptionIsMeta: false, cursorBlink: true, scrollback: 5000,
    fontFamily: `"X", ${FALLBACK}`, lineHeight: 1, letterSpacing: 0, customGlyphs: true });
});
