// A terminal node resized in the real window: its wrapped lines reflow in the page's emulator,
// and a roped peer's check reads the same rows, narrower and wider again (rows that went above
// the top come back down when widening joins the lines below them).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { dragBy, newTerminal, peerCheck, rectOf, startApp, waitFor } from './webdriver.js';

// The screen's rows as the page shows them (trailing blanks and blank rows at the end cut), and
// its size.
function pageScreen(s, id) {
  return s.exec(
    `const term = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host').__qvTerm;
     const b = term.buffer.active;
     const rows = [];
     for (let y = 0; y < term.rows; y++) rows.push(b.getLine(b.baseY + y).translateToString(true));
     while (rows.length && rows[rows.length - 1] === '') rows.pop();
     return { rows, cols: term.cols, wrapped: rows.filter((_, y) => b.getLine(b.baseY + y + 1)?.isWrapped).length };`,
    [id],
  );
}

// Lines of many lengths, most longer than the node is wide, more of them than fit: then `cat`,
// which holds the shell still (no prompt redrawn on a resize) with the cursor on a blank line.
const PRINT =
  String.raw`clear; a=abcdefghijklmnopqrstuvwxyz; for i in $(seq 40); do printf 'L%02d:%s.\n' $i "$(printf '%*s' $(( (i * 37) % 190 + 3 )) '' | tr ' ' $` +
  '{a:i%26:1})"; done; cat\r';

test('a resized node reflows its lines, and a roped peer reads the rows the window shows, narrower and wider again', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash', LANG: 'C.UTF-8' } });
  try {
    const peer = await newTerminal(s);
    const shown = await newTerminal(s);
    assert.deepEqual(await s.invoke('connect_nodes', { a: shown, b: peer }), { ok: null });
    await s.invoke('pty_write', { terminalId: shown, data: PRINT });
    await waitFor(async () => (await pageScreen(s, shown)).rows.some((r) => r.startsWith('L40:')), {
      what: 'the lines in the page', timeout: 30000,
    });

    // The peer's check equals the page's rows once the program has the node's new size.
    let n = 0;
    const sameRows = async (what) => {
      let page, lines;
      const same = await waitFor(
        async () => {
          page = await pageScreen(s, shown);
          lines = await peerCheck(s, peer, shown, join(s.home, `check-${n++}.txt`));
          while (lines.length && lines[lines.length - 1] === '') lines.pop();
          return JSON.stringify(lines) === JSON.stringify(page.rows);
        },
        { what, timeout: 60000, interval: 200 },
      ).catch(() => false);
      assert.ok(same, `${what}:\npage (${page.cols} columns):\n${page.rows.join('\n')}\ncheck:\n${lines.join('\n')}`);
      return page;
    };
    const first = await sameRows('the rows before any resize');
    assert.ok(first.wrapped > 3, `lines wrapped at ${first.cols} columns: ${first.wrapped}`);

    const slot = `.qv-node-slot[data-node-id="${shown}"]`;
    const win = await s.exec('return { w: innerWidth, h: innerHeight }');
    // The handle dragged by a share of the node's width, kept inside the window.
    const resizeBy = async (share, what) => {
      const before = (await pageScreen(s, shown)).cols;
      const node = await rectOf(s, slot);
      const handle = await rectOf(s, `${slot} .qv-resize-handle`);
      const x = handle.left + handle.width / 2;
      const dx = Math.round(Math.max(Math.min(node.width * share, win.w - 4 - x), node.left + 80 - x));
      await dragBy(s, x, handle.top + handle.height / 2, dx, 0, 6);
      await waitFor(async () => (await pageScreen(s, shown)).cols !== before, { what: `${what} in the page` });
      return sameRows(what);
    };
    const narrower = await resizeBy(-0.4, 'the rows narrower');
    assert.ok(narrower.cols < first.cols, `${narrower.cols} columns after ${first.cols}`);
    const wider = await resizeBy(1.2, 'the rows wider again');
    assert.ok(wider.cols > first.cols, `${wider.cols} columns after ${first.cols}`);
    await resizeBy(-0.3, 'the rows narrower once more');
  } finally {
    await s.close();
  }
});
