// A small W3C WebDriver client for WebKitWebDriver driving the real app (test-only build).
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, readFileSync, existsSync, writeFileSync } from 'node:fs';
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

// Every driver and program a journey starts leads a process group of its own, ended with this
// process: a journey file that times out or fails midway must not leave them running, holding
// the test's output open (its runner then waits for them until the test's own limit).
const started = new Set();

/** spawn(), in a process group of its own that ends with this process. */
export function spawnGroup(command, args, options) {
  const child = spawn(command, args, { ...options, detached: true });
  started.add(child);
  child.on('exit', () => started.delete(child));
  return child;
}

/** Sends `signal` to the child's whole group: the driver, the program it started, its web processes. */
export function killGroup(child, signal = 'SIGTERM') {
  try {
    process.kill(-child.pid, signal);
  } catch {}
}

/**
 * Ends the child's group and waits until none of it runs (SIGKILL after `graceMs`): what it
 * writes while it goes would otherwise come back after its scratch home was removed.
 */
export async function endGroup(child, graceMs = 10000) {
  const alive = () => {
    try {
      process.kill(-child.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  killGroup(child);
  const end = Date.now() + graceMs;
  while (alive() && Date.now() < end) await sleep(50);
  if (!alive()) return;
  killGroup(child, 'SIGKILL');
  while (alive()) await sleep(50);
}

// Scratch homes not yet removed by their session's close: they go with this process too.
const homes = new Set();

/** A scratch HOME in the temporary folder, removed by `removeHome` or when this process ends. */
export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'qv-e2e-home-'));
  homes.add(home);
  return home;
}

export function removeHome(home) {
  // The program may still be writing its files while it goes.
  try {
    rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
  } catch {}
  homes.delete(home);
}

process.on('exit', () => {
  for (const child of started) killGroup(child, 'SIGKILL');
  for (const home of homes) removeHome(home);
});
for (const [signal, number] of [['SIGTERM', 15], ['SIGINT', 2], ['SIGHUP', 1]]) {
  process.on(signal, () => process.exit(128 + number));
}

// Nothing listens there: the update check fails at once, without leaving the machine.
const LOCAL_FEED = 'https://127.0.0.1:9/updates/latest.json';

/**
 * The program's environment on a scratch HOME: its temporary folder inside it (the run's
 * folder goes with the home even when the program is killed), no skills installed, and an
 * update feed on this machine, so no journey asks the real update host. `env` comes last.
 */
export function appEnv(home, env = {}) {
  const tmp = join(home, 'tmp');
  mkdirSync(tmp, { recursive: true });
  return {
    ...process.env, NO_AT_BRIDGE: '1', HOME: home, TMPDIR: tmp, QUORVANE_NO_INSTALL_SKILLS: '1',
    QV_E2E_EXIT_FILE: join(home, 'exit.log'), QV_E2E_UPDATE_ENDPOINT: LOCAL_FEED, ...env,
  };
}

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
    await endGroup(this.driver);
    if (!keepHome) removeHome(this.home);
  }
}

/**
 * Starts WebKitWebDriver and a session on the app, with a scratch HOME.
 * `prepareHome(home)` may lay out files before the app starts; `app` names another copy of
 * the test-only program; `home` starts it again on the HOME of an earlier session.
 */
export async function startApp({ prepareHome, env = {}, app = process.env.QV_APP, home: given } = {}) {
  if (!app) throw new Error('QV_APP names the test-only build of the desktop program');
  const home = given ?? makeHome();
  const exitFile = join(home, 'exit.log');
  if (prepareHome) await prepareHome(home);
  const port = await freePort();
  const driver = spawnGroup('WebKitWebDriver', [`--port=${port}`], {
    env: appEnv(home, env),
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
    killGroup(driver);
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

/**
 * A roped peer's `quorvane check` of the terminal node `id`, run in the peer's shell: the lines of
 * its output (the screen row by row), trailing blanks cut. `file` (in the scratch HOME) takes it.
 */
export async function peerCheck(s, peer, id, file) {
  const name = await s.exec(`return document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .name').textContent.trim()`, [id]);
  await s.invoke('pty_write', { terminalId: peer, data: `quorvane check '${name}' > '${file}.part' 2>&1; mv '${file}.part' '${file}'\r` });
  await waitFor(() => existsSync(file), { what: "the peer's check", timeout: 30000 });
  return readFileSync(file, 'utf8').split('\n').map((l) => l.trimEnd());
}

/** Text as the shell's printf writes it back from octal escapes: only ASCII is typed. */
export const octal = (text) =>
  [...Buffer.from(text, 'utf8')].map((b) => (b < 0x80 ? String.fromCharCode(b) : '\\' + b.toString(8))).join('');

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

/** The prompt of the role named so in a scratch HOME's role store, or null. */
export function savedPrompt(home, name) {
  const dir = join(home, '.quorvane', 'roles');
  if (!existsSync(dir)) return null;
  for (const d of readdirSync(dir)) {
    const file = join(dir, d, 'role.json');
    if (!existsSync(file)) continue;
    const role = JSON.parse(readFileSync(file, 'utf8'));
    if (role.name === name) return role.prompt;
  }
  return null;
}

/** The canvas file of a scratch HOME. */
export const workspaceFile = (home) => join(home, '.quorvane', 'workspaces', 'default', 'workspace.json');

/** Lays out a saved canvas in a scratch HOME before the program starts (for `prepareHome`). */
export function writeWorkspace(home, doc) {
  mkdirSync(join(home, '.quorvane', 'workspaces', 'default'), { recursive: true });
  writeFileSync(workspaceFile(home), JSON.stringify(doc));
}

/** A display of its own, which the journey can take away: {display, server, close()}. */
export async function ownDisplay() {
  const server = spawnGroup('Xvfb', ['-displayfd', '1', '-nolisten', 'tcp', '-screen', '0', '1400x900x24'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  server.stdout.on('data', (d) => (out += d));
  const n = await waitFor(() => /^(\d+)\n/.exec(out)?.[1], { timeout: 120000, what: 'Xvfb' });
  const close = () => {
    try {
      process.kill(-server.pid, 'SIGKILL');
    } catch {}
  };
  return { display: `:${n}`, server, close };
}
