// A small W3C WebDriver client for WebKitWebDriver driving the real app (test-only build).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}: ${last}`);
}

export class Session {
  constructor(base, id, home, exitFile, driver) {
    Object.assign(this, { base, id, home, exitFile, driver });
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (json.value && json.value.error) throw new Error(`${json.value.error}: ${json.value.message}`);
    return json.value;
  }

  title() {
    return this.cmd('GET', '/title');
  }

  /** Runs an async function body in the page; `done(value)` is its last argument. */
  execAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }

  exec(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  /** Calls a back-end command from the page; resolves with {ok} or {err}. */
  invoke(cmd, args = {}) {
    return this.execAsync(
      `const done = arguments[arguments.length - 1];
       window.__quorvane_ipc.invoke(arguments[0], arguments[1]).then(
         (ok) => done({ ok: ok === undefined ? null : ok }), (err) => done({ err: String(err) }));`,
      [cmd, args],
    );
  }

  /** The first element matching a CSS selector, waiting for it to appear. */
  async find(css, { timeout = 10000 } = {}) {
    const el = await waitFor(
      async () => {
        const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
        return v?.[ELEMENT] ?? null;
      },
      { timeout, what: css },
    );
    return el;
  }

  click(el) {
    return this.cmd('POST', `/element/${el}/click`, {});
  }

  sendKeys(el, text) {
    return this.cmd('POST', `/element/${el}/value`, { text });
  }

  exitLog() {
    return existsSync(this.exitFile) ? readFileSync(this.exitFile, 'utf8') : '';
  }

  /** `keepHome`: the scratch HOME stays for a restart (startApp({ home })), which removes it later. */
  async close({ keepHome = false } = {}) {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: 'DELETE' });
    } catch {}
    this.driver.kill('SIGTERM');
    await sleep(300);
    if (keepHome) return;
    // The program may still be writing its files while it goes; a leftover scratch folder is harmless.
    try {
      rmSync(this.home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {}
  }
}

/**
 * Starts WebKitWebDriver and a session on the app, with a scratch HOME.
 * `prepareHome(home)` may lay out files before the app starts; `app` names another copy of
 * the test-only program; `home` starts it again on the HOME of an earlier session.
 */
export async function startApp({ prepareHome, env = {}, app = process.env.QV_APP, home: given } = {}) {
  if (!app) throw new Error('QV_APP names the test-only build of the desktop program');
  const home = given ?? mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  const exitFile = join(home, 'exit.log');
  if (prepareHome) await prepareHome(home);
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, NO_AT_BRIDGE: '1', HOME: home, QUORVANE_NO_INSTALL_SKILLS: '1', QV_E2E_EXIT_FILE: exitFile, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: 'WebKitWebDriver' });
  const res = await fetch(`${base}/session`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: app, args: ['--automation'] } } },
    }),
  });
  const json = await res.json();
  if (!json.value?.sessionId) {
    driver.kill('SIGTERM');
    throw new Error('no session: ' + JSON.stringify(json));
  }
  const s = new Session(base, json.value.sessionId, home, exitFile, driver);
  await waitFor(() => s.exec('return !!window.__quorvane_ipc && document.readyState === "complete"'), {
    what: 'the page',
  });
  return s;
}

// The page's own controls, as a user would press them; resolves with the new node's id.
export async function newTerminal(s) {
  const count = () => s.exec(`return document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length`);
  const before = await count();
  await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add terminal"]')`), { timeout: 30000, what: 'the page' });
  await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
  await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
  await s.exec(`[...document.querySelectorAll('[role="dialog"] button')].find((b) => b.textContent.trim() === 'Create').click()`);
  await waitFor(async () => (await count()) > before, { what: 'the terminal node' });
  const id = await s.exec(`const all = document.querySelectorAll('.qv-node-slot[data-kind="terminal"]'); return all[all.length - 1].dataset.nodeId`);
  await waitFor(() => bufferLines(s, id, 5).then((l) => l.some((x) => x.trim() !== '')), { timeout: 30000, what: 'a shell prompt' });
  return id;
}

/**
 * A script expression: collects every "pty:output" chunk per terminal in `window.__out` as text
 * (the page gets bytes, decoded here as a stream: a character may be cut between two chunks);
 * its value is the promise of the listener.
 */
export const COLLECT_OUTPUT = `(() => {
  window.__out = {};
  const decoders = {};
  return window.__quorvane_ipc.listen('pty:output', (e) => {
    const { terminalId, data } = e.payload;
    const d = (decoders[terminalId] ??= new TextDecoder());
    window.__out[terminalId] = (window.__out[terminalId] ?? '') + d.decode(data, { stream: true });
  });
})()`;

/** The last `n` lines of a terminal node's emulator buffer (trailing blank lines left out). */
export function bufferLines(s, id, n) {
  return s.exec(
    `const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
     const term = host && host.__qvTerm;
     if (!term) return [];
     const b = term.buffer.active;
     const out = [];
     for (let y = 0; y < b.length; y++) out.push(b.getLine(y).translateToString(true));
     while (out.length && out[out.length - 1] === '') out.pop();
     return out.slice(-arguments[1]);`, [id, n]);
}

/** Types text as real key presses into whatever has keyboard focus ("\n" is Enter). */
export function typeKeys(s, text) {
  const actions = [];
  for (const ch of text) {
    const value = ch === '\n' ? '\uE007' : ch;
    actions.push({ type: 'keyDown', value }, { type: 'keyUp', value });
  }
  return s.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keys', actions }] });
}

/** Presses the mouse at (x, y) in the window, moves it by (dx, dy) in `steps` and releases it. */
export function dragBy(s, x, y, dx, dy, steps = 8) {
  const moves = [];
  for (let i = 1; i <= steps; i++) {
    moves.push({ type: 'pointerMove', duration: 30, origin: 'viewport',
      x: Math.round(x + (dx * i) / steps), y: Math.round(y + (dy * i) / steps) });
  }
  return s.cmd('POST', '/actions', {
    actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [
      { type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
      { type: 'pointerDown', button: 0 }, ...moves, { type: 'pointerUp', button: 0 }] }],
  });
}

/** The window rectangle {left, top, right, bottom, width, height} of the first match, or null. */
export function rectOf(s, css) {
  return s.exec(`const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };`, [css]);
}
