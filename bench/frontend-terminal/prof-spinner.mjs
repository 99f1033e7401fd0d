// Not a bench: keeps N terminal nodes redrawing a spinner line for a while, so a profiler can
// be attached to the web process (its pid is printed).
//   QV_APP=build/e2e/Quorvane-e2e xvfb-run -a node bench/frontend-terminal/prof-spinner.mjs [n] [seconds]
import { execSync } from 'node:child_process';
import { newTerminal, startApp } from '../../tests/e2e/webdriver.js';

const n = Number(process.argv[2] ?? 1);
const seconds = Number(process.argv[3] ?? 30);
const spinner = `i=0; while :; do printf '\\r\\033[2K\\u280b working %d' $i; i=$((i+1)); sleep 0.1; done`;
const s = await startApp({ env: { SHELL: '/bin/bash' } });
try {
  if (process.env.QV_BENCH_RENDERER) {
    await s.exec(`localStorage.setItem('qv.terminalRenderer', arguments[0]); location.reload()`, [process.env.QV_BENCH_RENDERER]);
    await new Promise((r) => setTimeout(r, 2000));
  }
  const ids = [];
  for (let i = 0; i < n; i++) ids.push(await newTerminal(s));
  await new Promise((r) => setTimeout(r, 1500));
  for (const id of ids) await s.invoke('pty_write', { terminalId: id, data: `clear; ${spinner}\r` });
  const web = execSync(`pgrep -f WebKitWebProcess | head -1`).toString().trim();
  console.log(`web process ${web}, app ${s.driver.pid}; spinning for ${seconds} s`);
  await new Promise((r) => setTimeout(r, seconds * 1000));
} finally {
  await s.close();
}
