// Not a bench: saves a screenshot of a terminal node drawing box-drawing and block characters,
// to check by eye that they join, with the default renderer or QV_BENCH_RENDERER=dom or webgl.
//   QV_APP=build/e2e/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" node bench/frontend-terminal/shot.mjs out.png
import { writeFileSync } from 'node:fs';
import { startApp, waitFor } from '../../tests/e2e/webdriver.js';

const out = process.argv[2] ?? 'terminal.png';
const s = await startApp({ env: { SHELL: '/bin/bash' } });
try {
  if (process.env.QV_BENCH_RENDERER) await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0])`, [process.env.QV_BENCH_RENDERER]);
  await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add terminal"]')`), { what: 'the page' });
  await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
  await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
  await s.exec(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Create').click()`);
  const id = await waitFor(() => s.exec(`return document.querySelector('.qv-node-slot[data-kind="terminal"]')?.dataset.nodeId`), { what: 'the node' });
  await new Promise((r) => setTimeout(r, 1500));
  // Indented: the node's left edge may sit under the sidebar.
  const rows = ['┌────────┬───────┐', '│ dialog │ ▀▄█▌▐ │', '├────────┼───────┤', '│ ░▒▓█   │ ╭──╮  │', '└────────┴───────┘'];
  const box = `clear; printf '\\e[1m${rows.map((r) => ' '.repeat(30) + r).join('\\n')}\\e[0m\\n'\r`;
  await s.invoke('pty_write', { terminalId: id, data: box });
  await new Promise((r) => setTimeout(r, 1500));
  const png = await s.cmd('GET', '/screenshot');
  writeFileSync(out, Buffer.from(png, 'base64'));
  console.log('renderer', await s.exec(`return document.querySelector('[data-terminal-area] .host')?.dataset.renderer`));
} finally {
  await s.close();
}
