// Glyphs for the symbols agents and prompts print, in the real window on the documented setup:
// emoji in colour, CJK characters each its own glyph, Powerline symbols from a font that has
// them (not one empty box for all), and an agent's box with its right border in one column.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bufferLines, newTerminal, octal, startApp, waitFor } from './webdriver.js';

// Printed from octal escapes, so only ASCII is typed. Each symbol stands alone between spaces.
const SYMBOLS = [
  ['emoji', ['🟢', '✅', '🧠', '😀']],
  ['cjk', ['日', '本', '語', '한']],
  ['powerline', ['\ue0b0', '\ue0b2', '\ue0a0']],
];

// An agent's box: each line padded to the columns its text takes, so the right border lines up
// only where the window counts the same columns. ⚠ alone is one column, ⚠️ two; a skin tone,
// a family, a flag and a keycap are one symbol of two columns each.
const INNER = 20;
const CLUSTERS = ['🫠', '🟢', '🧠', '⚠️', '❤️', '👍🏽', '👨‍👩‍👧', '🇩🇪', '1️⃣', '🪄'];
const BOX = [
  '╭' + '─'.repeat(INNER) + '╮',
  ...[
    [' ✅ done', 8],
    [' ⚠ 2 warnings', 13],
    [' 日本語 text', 12],
    [' ' + CLUSTERS.slice(0, 5).join(' '), 15],
    [' ' + CLUSTERS.slice(5).join(' '), 15],
    [' 日本語 한국어 中文', 19],
  ].map(([text, columns]) => '│' + text + ' '.repeat(INNER - columns) + '│'),
  '╰' + '─'.repeat(INNER) + '╯',
];

// In the page: for cells given as [col, row, width] of a terminal's viewport, read from a PNG of
// the window: how many pixels differ from the background, how many are coloured (not grey), and
// a coarse 8x8 map of the ink that tells glyphs apart.
async function cellPixels(png, id, cells) {
  const term = document.querySelector(`.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`).__qvTerm;
  const screen = term._core.screenElement.getBoundingClientRect();
  const cell = term._core._renderService.dimensions.css.cell;
  const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
  const k = bitmap.width / window.innerWidth;
  const c = document.createElement('canvas');
  c.width = bitmap.width;
  c.height = bitmap.height;
  const ctx = c.getContext('2d');
  ctx.drawImage(bitmap, 0, 0);
  const bgAt = ctx.getImageData(Math.round((screen.right - 4) * k), Math.round((screen.bottom - 4) * k), 1, 1).data;
  return cells.map(([col, row, w]) => {
    const x0 = Math.round((screen.left + col * cell.width) * k);
    const y0 = Math.round((screen.top + row * cell.height) * k);
    const cw = Math.max(1, Math.round(w * cell.width * k));
    const ch = Math.max(1, Math.round(cell.height * k));
    const d = ctx.getImageData(x0, y0, cw, ch).data;
    let ink = 0;
    let coloured = 0;
    const map = new Array(64).fill(0);
    for (let y = 0; y < ch; y++) {
      for (let x = 0; x < cw; x++) {
        const i = (y * cw + x) * 4;
        const diff = Math.abs(d[i] - bgAt[0]) + Math.abs(d[i + 1] - bgAt[1]) + Math.abs(d[i + 2] - bgAt[2]);
        if (diff < 96) continue;
        ink++;
        if (Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 80) coloured++;
        map[Math.floor((y * 8) / ch) * 8 + Math.floor((x * 8) / cw)]++;
      }
    }
    return { ink, coloured, map: map.map((n) => (n > 0 ? 1 : 0)).join('') };
  });
}

test('emoji are drawn in colour, CJK and Powerline symbols each as its own glyph, a box in one column', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash', LANG: 'C.UTF-8' } });
  try {
    const id = await newTerminal(s);
    const rows = [...SYMBOLS.map(([, chars]) => ' ' + chars.join('  ')), ...BOX];
    await s.invoke('pty_write', { terminalId: id, data: `clear; printf '${rows.map(octal).join('\\n')}\\n'\r` });
    await waitFor(async () => (await bufferLines(s, id, 20)).some((l) => l.startsWith('╰')), { what: 'the rows', timeout: 30000 });
    // Drawn: the writes parsed, the faces loaded, two frames on and no draw put off.
    const drawn = await s.execAsync(
      `const done = arguments[arguments.length - 1];
       const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
       const frame = () => new Promise((r) => requestAnimationFrame(r));
       (async () => {
         await new Promise((r) => term.write('', r));
         for (;;) {
           await document.fonts.ready;
           await frame();
           await frame();
           const r = term._core._renderService._renderer.value;
           if (document.fonts.status === 'loaded' && !r?.skipped && !r?.skipTimer) return true;
         }
       })().then(done);`,
      [id],
    );
    assert.equal(drawn, true);

    // Where each symbol is in the page's buffer: its cell and its width.
    const placed = await s.exec(
      `const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
       const b = term.buffer.active;
       const out = {};
       for (let y = 0; y < term.rows; y++) {
         const line = b.getLine(b.viewportY + y);
         for (let x = 0; x < term.cols; x++) {
           const c = line.getCell(x);
           const ch = c.getChars();
           if (ch && ch !== ' ') (out[ch] ??= []).push([x, y, c.getWidth()]);
         }
       }
       return out;`,
      [id],
    );
    const png = await s.cmd('GET', '/screenshot');
    if (process.env.QV_SCREENSHOT) writeFileSync(process.env.QV_SCREENSHOT, Buffer.from(png, 'base64'));
    // The X server's own picture of the display, kept in the build folder to be looked at.
    if (process.env.QV_BINARY_DIR) execFileSync('import', ['-window', 'root', join(process.env.QV_BINARY_DIR, 'e2e-glyphs.png')]);
    const faults = [];
    for (const [kind, chars] of SYMBOLS) {
      const at = chars.map((c) => placed[c]?.[0]);
      if (at.some((p) => !p)) {
        faults.push(`${kind}: not all in the buffer`);
        continue;
      }
      const px = await s.execAsync(`(${cellPixels})(...arguments).then(arguments[arguments.length - 1])`, [png, id, at]);
      chars.forEach((c, i) => {
        if (px[i].ink < 8) faults.push(`${kind} ${c}: not drawn`);
        if (kind === 'emoji' && px[i].coloured < px[i].ink / 4) faults.push(`${kind} ${c}: not in colour (${px[i].coloured} of ${px[i].ink})`);
      });
      const maps = new Set(px.map((p) => p.map));
      if (maps.size !== chars.length) faults.push(`${kind}: ${chars.length - maps.size + 1} share one glyph (a missing glyph's box)`);
    }
    // Each symbol of the box takes two cells and is drawn there (not all in colour: the family and
    // the keycap are grey), none of it over the space after it.
    const inBox = CLUSTERS.map((c) => placed[c]?.at(-1));
    if (inBox.some((p) => !p)) faults.push(`box: not all symbols in the buffer: ${CLUSTERS.filter((c, i) => !inBox[i])}`);
    else {
      const cells = inBox.flatMap(([x, y, w]) => [[x, y, w], [x + w, y, 1]]);
      const px = await s.execAsync(`(${cellPixels})(...arguments).then(arguments[arguments.length - 1])`, [png, id, cells]);
      CLUSTERS.forEach((c, i) => {
        const [glyph, after] = [px[2 * i], px[2 * i + 1]];
        if (inBox[i][2] !== 2) faults.push(`box ${c}: ${inBox[i][2]} columns`);
        if (glyph.ink < 8) faults.push(`box ${c}: not drawn`);
        if (after.ink > 0) faults.push(`box ${c}: ${after.ink} pixels over the next cell`);
      });
    }
    // The box's right border is in one column in the buffer.
    const right = new Map(); // row -> the last column of a border character
    for (const c of ['│', '╮', '╯']) for (const [x, y] of placed[c] ?? []) right.set(y, Math.max(right.get(y) ?? 0, x));
    const borders = [...right.values()];
    assert.deepEqual(faults, []);
    assert.deepEqual([borders.length, new Set(borders).size], [BOX.length, 1], `the box's rows end in columns ${borders}`);
  } finally {
    await s.close();
  }
});
