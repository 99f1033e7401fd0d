// Not a bench: saves a screenshot of a terminal node showing colours, attributes, wide
// characters, a selection and the cursor, to compare the renderers by eye
// (QV_BENCH_RENDERER=dom, canvas or webgl).
//   QV_APP=build/e2e/Quorvane-e2e xvfb-run -a -s "-screen 0 1400x900x24" node bench/frontend-terminal/shot-style.mjs out.png
import { writeFileSync } from 'node:fs';
import { newTerminal, startApp } from '../../tests/e2e/webdriver.js';

const out = process.argv[2] ?? 'terminal-style.png';
const s = await startApp({ env: { SHELL: '/bin/bash' } });
try {
  if (process.env.QV_BENCH_RENDERER) {
    await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0]); location.reload()`, [process.env.QV_BENCH_RENDERER]);
    await new Promise((r) => setTimeout(r, 2000));
  }
  const id = await newTerminal(s);
  await new Promise((r) => setTimeout(r, 1000));
  const lines = [
    '\\e[31mred\\e[32m green\\e[33m yellow\\e[34m blue\\e[35m magenta\\e[36m cyan\\e[0m \\e[91mbright\\e[0m',
    '\\e[1mbold\\e[0m \\e[1;31mbold red\\e[0m \\e[2mdim\\e[0m \\e[3mitalic\\e[0m \\e[7minverse\\e[0m \\e[9mstrike\\e[0m \\e[53mover\\e[0m',
    '\\e[4msingle\\e[0m \\e[4:2mdouble\\e[0m \\e[4:3mcurly\\e[0m \\e[4:4mdotted\\e[0m \\e[4:5mdashed\\e[0m \\e[4;58;5;196mred line\\e[0m',
    '\\e[41m bg red \\e[0m \\e[48;2;40;120;200m truecolour bg \\e[0m \\e[38;2;255;160;0mtruecolour fg\\e[0m \\e[48;5;22m 256 \\e[0m',
    'wide: 漢字テスト ok | emoji: 🙂 ok | combining: é ok',
    '┌──┬──┐ ▀▄█▌▐ ░▒▓█',
    '└──┴──┘ ╭──╮ ╰──╯',
  ];
  await s.invoke('pty_write', { terminalId: id, data: `clear; printf '${lines.join('\\n')}\\n'\r` });
  await new Promise((r) => setTimeout(r, 1000));
  await s.exec(`const t = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .host').__qvTerm; t.select(0, 4, 10);`, [id]);
  await new Promise((r) => setTimeout(r, 500));
  const png = await s.cmd('GET', '/screenshot');
  writeFileSync(out, Buffer.from(png, 'base64'));
  console.log('renderer', await s.exec(`return document.querySelector('[data-terminal-area] .host')?.dataset.renderer`));
} finally {
  await s.close();
}
