import { describe, expect, it } from 'vitest';
import {
  LIGHT_ANSI,
  luminance,
  terminalFontFamily,
  terminalOptions,
  terminalTheme,
} from './terminal-options.js';

const FALLBACK =
  '"JetBrains Mono", PowerlineSymbols, Menlo, Consolas, "DejaVu Sans Mono", ui-monospace, monospace';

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

// WCAG's contrast ratio of two colours.
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const ANSI = ['black', 'red', 'green', 'yellow', 'blue', 'magenta', 'cyan', 'white'];

describe('the light palette', () => {
  it.each([
    ['light', 'light', () => ''],
    [
      'system on a light panel',
      'system',
      (n) => ({ '--qv-panel': '#ffffff', '--qv-text': '#1b1b1f' })[n] ?? '',
    ],
    [
      'system on an off-white panel',
      'system',
      (n) => ({ '--qv-panel': '#f4f4f5', '--qv-text': '#1b1b1f' })[n] ?? '',
    ],
  ])('%s: every ANSI colour and the text stand out 3:1 from the background', (_, which, token) => {
    const theme = terminalTheme(which, token);
    const names = [
      ...ANSI,
      ...ANSI.map((n) => `bright${n[0].toUpperCase()}${n.slice(1)}`),
      'foreground',
    ];
    const low = names
      .filter((n) => !(contrast(theme[n], theme.background) >= 3))
      .map((n) => `${n} ${theme[n]}: ${contrast(theme[n], theme.background).toFixed(2)}`);
    expect(low).toEqual([]);
  });

  it("leaves the emulator's palette to a dark background", () => {
    for (const which of ['dark', 'system'])
      expect(terminalTheme(which, () => '')).not.toHaveProperty('yellow');
  });

  it.each([
    ['#ffffff', 1],
    ['#fff', 1],
    ['#000000', 0],
    ['#808080', 0.2159],
  ])('luminance of %s', (colour, l) => expect(luminance(colour)).toBeCloseTo(l, 3));

  it('takes a colour it cannot read for no light background', () => {
    expect(luminance('rgb(250, 250, 250)')).toBeNaN();
    expect(
      terminalTheme('system', (n) => (n === '--qv-panel' ? 'rgb(250, 250, 250)' : '')),
    ).not.toHaveProperty('yellow');
  });
});

describe('terminalTheme', () => {
  const tokens = { '--qv-accent': ' #00ff00 ', '--qv-panel': '#101010', '--qv-text': '#fafafa' };
  const token = (n) => tokens[n] ?? '';
  it('dark and light use fixed colours with the accent cursor', () => {
    expect(terminalTheme('dark', token)).toEqual({
      background: '#161618',
      foreground: '#ececee',
      cursor: '#00ff00',
      cursorAccent: '#161618',
      selectionBackground: 'rgba(255, 45, 120, 0.35)',
    });
    expect(terminalTheme('light', token)).toEqual({
      background: '#ffffff',
      foreground: '#1b1b1f',
      cursor: '#00ff00',
      cursorAccent: '#ffffff',
      selectionBackground: 'rgba(255, 45, 120, 0.22)',
      ...LIGHT_ANSI,
    });
  });
  it('system follows the tokens, with fallbacks when they are empty', () => {
    expect(terminalTheme('system', token)).toEqual({
      background: '#101010',
      foreground: '#fafafa',
      cursor: '#00ff00',
      cursorAccent: '#101010',
      selectionBackground: 'rgba(255, 45, 120, 0.3)',
    });
    expect(terminalTheme('system', () => '')).toEqual({
      background: '#161618',
      foreground: '#ececee',
      cursor: '#ff2d78',
      cursorAccent: '#161618',
      selectionBackground: 'rgba(255, 45, 120, 0.3)',
    });
  });
});

it('terminalOptions carries the fixed options and the preferences', () => {
  const o = terminalOptions(
    { terminalFontSize: 15, optionAsMeta: false, terminalFont: 'X', terminalTheme: 'dark' },
    () => '',
  );
  expect(o).toMatchObject({
    fontSize: 15,
    macOptionIsMeta: false,
    cursorBlink: true,
    scrollback: 5000,
    fontFamily: `"X", ${FALLBACK}`,
    lineHeight: 1,
    letterSpacing: 0,
    customGlyphs: true,
    allowProposedApi: true,
  });
});
