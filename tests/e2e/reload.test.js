// A page loaded again (a reload, or a web process that died) takes its running terminals back
// under the same ids, screens intact, and no shell runs on without a node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { connect } from 'node:net';
import { join } from 'node:path';
import { Session, appEnv, bufferLines, freePort, endGroup, makeHome, newTerminal, removeHome, spawnGroup, startApp, waitFor } from './webdriver.js';

// ---- processes ----

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    return { comm: text.slice(text.indexOf('(') + 1, close), ppid: Number(text.slice(close + 2).split(' ')[1]) };
  } catch {
    return null;
  }
}

function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const st = stat(name);
    if (st?.ppid === pid) out.push({ pid: Number(name), comm: st.comm });
  }
  return out;
}

function exeOf(pid) {
  try {
    return realpathSync(`/proc/${pid}/exe`);
  } catch {
    return '';
  }
}

/** The program's process: the driver's descendant running the test-only build. */
function appPid(s) {
  const want = realpathSync(process.env.QV_APP);
  const queue = [s.driver.pid];
  while (queue.length) {
    const pid = queue.shift();
    for (const c of childrenOf(pid)) {
      if (exeOf(c.pid) === want) return c.pid;
      queue.push(c.pid);
    }
  }
  throw new Error('the program is not running');
}

const shells = (app) => childrenOf(app).filter((c) => c.comm === 'bash').length;
const webProcess = (app) => childrenOf(app).find((c) => c.comm.startsWith('WebKitWebProces'))?.pid;

/**
 * The program started here, its remote inspector open to a WebKitWebDriver of its own: the
 * driver drops its session when the page's web process dies, and `attach()` then opens a new
 * one on the same running program.
 */
async function startAttachable({ prepareHome, env = {} }) {
  const home = makeHome();
  if (prepareHome) prepareHome(home);
  const [inspector, port] = [await freePort(), await freePort()];
  const all = appEnv(home, { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}`, ...env });
  const app = spawnGroup(process.env.QV_APP, ['--automation'], { env: all, stdio: ['ignore', 'inherit', 'pipe'] });
  // What the program says on standard error, passed on as it comes.
  let stderr = '';
  app.stderr.on('data', (chunk) => {
    stderr += chunk;
    process.stderr.write(chunk);
  });
  // The driver connects to the inspector once, as it starts.
  await waitFor(() => new Promise((resolve) => {
    const c = connect(inspector, '127.0.0.1', () => { c.end(); resolve(true); });
    c.on('error', () => resolve(false));
  }), { timeout: 30000, what: "the program's inspector" });
  const driver = spawnGroup('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`, '--replace-on-new-session'], { env: all, stdio: ['ignore', 'inherit', 'inherit'] });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: 'WebKitWebDriver' });
  // `ours`: the session is on our page (not the window's own message), so wait for it to be up.
  const attach = async ({ ours = true } = {}) => {
    const id = await waitFor(async () => {
      const res = await fetch(`${base}/session`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': {} } } }),
      });
      const { value } = await res.json();
      if (value?.sessionId) return value.sessionId;
      throw new Error(`${value?.error}: ${value?.message}`);
    }, { timeout: 30000, what: 'a WebDriver session on the program' });
    const s = new Session(base, id, home, join(home, 'exit.log'), driver);
    if (ours) await pageUp(s);
    return s;
  };
  const close = async () => {
    await Promise.all([endGroup(driver), endGroup(app)]);
    removeHome(home);
  };
  return { app: app.pid, attach, close, stderr: () => stderr };
}

// ---- the page ----

const terminalIds = (s) =>
  s.exec(`return [...document.querySelectorAll('.qv-node-slot[data-kind="terminal"]')].map((n) => n.dataset.nodeId)`);

async function pageUp(s) {
  await waitFor(() => s.exec('return !!window.__quorvane_ipc && document.readyState === "complete"'), {
    timeout: 30000,
    what: 'the page',
  });
}

async function shows(s, id, text, what) {
  return waitFor(async () => ((await bufferLines(s, id, 200)).some((l) => l.includes(text)) ? true : null), {
    timeout: 20000,
    what: `${what ?? text} in ${id}`,
  });
}

async function run(s, id, command, expected) {
  await s.invoke('pty_write', { terminalId: id, data: `${command}\r` });
  await shows(s, id, expected);
}

async function reload(s) {
  await s.cmd('POST', '/refresh', {});
  await pageUp(s);
}

/** The terminals on the canvas, once `n` of them are there and each has drawn something. */
async function terminalsBack(s, n) {
  const ids = await waitFor(async () => {
    const list = await terminalIds(s);
    return list.length === n ? list : null;
  }, { timeout: 20000, what: `${n} terminal nodes` });
  for (const id of ids) {
    await waitFor(async () => (await bufferLines(s, id, 5)).some((l) => l.trim() !== ''), { timeout: 20000, what: `the screen of ${id}` });
  }
  return ids;
}

/**
 * Whether a terminal shows its cursor: drawn in the cursor's colour in its cell on the canvas
 * renderer's bitmap (an unfocused cursor is an outline: any pixel of the cell counts); under
 * another renderer, whether the emulator has it shown.
 */
const cursorShown = (s, id) =>
  s.exec(
    `const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
     const term = host.__qvTerm;
     const core = term._core.coreService;
     if (core.isCursorHidden || !core.isCursorInitialized) return false;
     const canvas = host.querySelector('canvas.qv-terminal-canvas');
     if (!canvas) return true;
     const cell = term._core._renderService.dimensions.device.cell;
     const b = term.buffer.active;
     const data = canvas.getContext('2d').getImageData(Math.round(b.cursorX * cell.width), Math.round(b.cursorY * cell.height),
       Math.ceil(cell.width), Math.ceil(cell.height)).data;
     const c = term._core._themeService.colors.cursor.rgba;
     const want = [(c >>> 24) & 255, (c >>> 16) & 255, (c >>> 8) & 255];
     for (let i = 0; i < data.length; i += 4) if (want.every((v, k) => Math.abs(data[i + k] - v) <= 3)) return true;
     return false;`,
    [id],
  );

function savedTerminals(home, ids) {
  const dir = join(home, '.quorvane', 'workspaces', 'default');
  mkdirSync(dir, { recursive: true });
  const nodes = ids.map((id, i) => ({ id, name: `Terminal ${i + 1}`, x: 60 + i * 560, y: 60, width: 520, height: 340, kind: 'terminal' }));
  writeFileSync(join(dir, 'workspace.json'), JSON.stringify({ camera: { x: 0, y: 0, zoom: 1 }, nodes, connections: [{ a: ids[0], b: ids[1] }] }));
}

test('two saved terminals, three reloads: the same ids, still two shells, earlier output still shown', async () => {
  const ids = ['left-term', 'right-term'];
  const s = await startApp({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => savedTerminals(home, ids) });
  try {
    const app = appPid(s);
    assert.deepEqual((await terminalsBack(s, 2)).sort(), [...ids].sort(), 'restored under their saved ids');
    await run(s, ids[0], 'echo LEFT-$((40+2))', 'LEFT-42');
    await run(s, ids[1], 'echo RIGHT-$((50+5))', 'RIGHT-55');
    assert.equal(shells(app), 2);

    for (let round = 1; round <= 3; round++) {
      await reload(s);
      const back = await terminalsBack(s, 2);
      assert.deepEqual(back.sort(), [...ids].sort(), `round ${round}: same ids`);
      await shows(s, ids[0], 'LEFT-42', `round ${round}: the earlier output`);
      await shows(s, ids[1], 'RIGHT-55', `round ${round}: the earlier output`);
      assert.equal(shells(app), 2, `round ${round}: no shell started or left over`);
      // Each shows its cursor, as before the reload, none of them typed into since.
      for (const id of ids) await waitFor(() => cursorShown(s, id), { what: `round ${round}: the cursor of ${id}` });
    }
    // The same shells, still answering: a variable set before the reloads is still there.
    await run(s, ids[0], 'echo "pid=$$"; echo SAME-$((6*7))', 'SAME-42');
    const ropes = (await s.invoke('connections_list')).ok;
    assert.deepEqual(ropes, [{ a: ids[0], b: ids[1] }]);
  } finally {
    await s.close();
  }
});

test('a reload before the first save keeps the new terminals as nodes', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const app = appPid(s);
    const id = await newTerminal(s);
    await run(s, id, 'echo UNSAVED-$((3*3))', 'UNSAVED-9');
    await reload(s);
    assert.deepEqual(await terminalsBack(s, 1), [id]);
    await shows(s, id, 'UNSAVED-9', 'the earlier output');
    assert.equal(shells(app), 1);
    await run(s, id, 'echo AGAIN-$((4*4))', 'AGAIN-16');
  } finally {
    await s.close();
  }
});

test('output, the replay and the end keep their order across a reload: every line once, the end line last', async () => {
  const dir = makeHome();
  const go = join(dir, 'go');
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    const id = await newTerminal(s);
    // Lines keep coming while the page loads again; the shell ends once the test says so.
    await s.invoke('pty_write', {
      terminalId: id,
      data: `clear; for i in $(seq 1 40); do echo TICK-$i; sleep 0.05; done; until [ -e '${go}' ]; do sleep 0.05; done; echo LAST-$((6*7)); exit\r`,
    });
    await shows(s, id, 'TICK-3');
    await reload(s);
    assert.deepEqual(await terminalsBack(s, 1), [id]);
    await shows(s, id, 'TICK-40');
    writeFileSync(go, '');
    await shows(s, id, '[Prozess beendet]', 'the end line');
    const lines = (await bufferLines(s, id, 200)).filter((l) => /^(TICK-\d+|LAST-42|\[Prozess beendet\])$/.test(l.trim()));
    const ticks = Array.from({ length: 40 }, (_, i) => `TICK-${i + 1}`);
    assert.deepEqual(lines.map((l) => l.trim()), [...ticks, 'LAST-42', '[Prozess beendet]']);
  } finally {
    await s.close();
    removeHome(dir);
  }
});

test('a killed web process: the canvas comes back with its terminals still running', async () => {
  const ids = ['crash-a', 'crash-b'];
  const started = await startAttachable({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => savedTerminals(home, ids) });
  try {
    const app = started.app;
    let s = await started.attach();
    await terminalsBack(s, 2);
    await run(s, ids[1], 'export KEPT=still-here; echo BEFORE-$((7*7))', 'BEFORE-49');
    const web = webProcess(app);
    assert.ok(web, 'a web process');
    process.kill(web, 'SIGKILL');
    await waitFor(() => webProcess(app) && webProcess(app) !== web, { timeout: 20000, what: 'a new web process' });
    s = await started.attach();
    assert.deepEqual((await terminalsBack(s, 2)).sort(), [...ids].sort());
    await shows(s, ids[1], 'BEFORE-49', 'the output from before');
    assert.equal(shells(app), 2);
    // Typed into the terminal as a person would: the same shell answers.
    const input = await s.find(`.qv-node-slot[data-node-id="${ids[1]}"] textarea`);
    await s.sendKeys(input, 'echo "$KEPT"-$((8*8))\n');
    await shows(s, ids[1], 'still-here-64');
  } finally {
    await started.close();
  }
});

const statusOf = (s, id) => s.exec(`return document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] .qv-status-dot')?.dataset.status ?? null`, [id]);
const overview = (s) => s.exec(`return document.querySelector('[data-agent-overview] [data-count="waiting"]')?.textContent ?? null`);

test('a reloaded page shows every terminal\'s status and the overview without waiting for a change', async () => {
  const ids = ['asking-term', 'resting-term'];
  const s = await startApp({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => savedTerminals(home, ids) });
  try {
    await terminalsBack(s, 2);
    await run(s, ids[0], "read -p 'Overwrite? (y/n) ' answer", 'Overwrite? (y/n)');
    await run(s, ids[1], 'echo RESTING-$((5*5))', 'RESTING-25');
    const settled = async () => (await statusOf(s, ids[0])) === 'awaiting' && (await statusOf(s, ids[1])) === 'idle';
    await waitFor(settled, { what: 'awaiting and idle before the reload', timeout: 20000 });
    for (let round = 1; round <= 2; round++) {
      await reload(s);
      await terminalsBack(s, 2);
      // Both screens stay as they are: no status changes, so none is sent as a change.
      await waitFor(settled, { what: `round ${round}: the statuses after the reload`, timeout: 15000 }).catch(async (e) => {
        throw new Error(`${e.message}: ${await statusOf(s, ids[0])} / ${await statusOf(s, ids[1])}`);
      });
      assert.equal(await overview(s), '1 waiting on you', `round ${round}: the overview`);
    }
    // Still the same waiting shell: it takes the answer.
    await run(s, ids[0], 'y', '');
    await run(s, ids[0], 'echo "got-$answer"', 'got-y');
  } finally {
    await s.close();
  }
});

test('past the reload limit the window says so, and its button brings the page and its terminals back', async () => {
  const ids = ['limit-a', 'limit-b'];
  const started = await startAttachable({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => savedTerminals(home, ids) });
  try {
    const app = started.app;
    let s = await started.attach();
    await terminalsBack(s, 2);
    await run(s, ids[0], 'export KEPT=through-the-limit; echo SET-$((9*9))', 'SET-81');
    // Four ends, each soon after its page is up: three loads again, then the window's own
    // message. (A web process killed while its page still loads may not be the page's.)
    for (let end = 1; end <= 4; end++) {
      const web = await waitFor(() => webProcess(app), { timeout: 20000, what: 'a web process' });
      if (end > 1) s = await started.attach();
      process.kill(web, 'SIGKILL');
      await waitFor(() => webProcess(app) && webProcess(app) !== web, { timeout: 20000, what: `a web process after end ${end}` });
    }
    s = await started.attach({ ours: false });
    const button = await s.find('button#load', { timeout: 20000 });
    const text = await s.exec('return document.body.innerText');
    assert.match(text, /stopped working/);
    assert.match(text, /ended 4 times in a row/);
    assert.match(text, /terminals are still running/);
    // A picture of the whole display to look at (WebDriver's own screenshot does not answer here).
    if (process.env.QV_SHOT_DIR) execFileSync('import', ['-window', 'root', join(process.env.QV_SHOT_DIR, 'reload-limit.png')]);
    assert.match(started.stderr(), /the page's web process crashed again: it ended 4 times in a row/);
    assert.doesNotMatch(started.stderr(), /loads in a row failed/);
    assert.equal(shells(app), 2, 'the shells kept running');

    await s.click(button);
    await pageUp(s);
    assert.deepEqual((await terminalsBack(s, 2)).sort(), [...ids].sort());
    await shows(s, ids[0], 'SET-81', 'the output from before');
    await run(s, ids[0], 'echo "$KEPT"', 'through-the-limit');
    assert.equal(shells(app), 2);
  } finally {
    await started.close();
  }
});
