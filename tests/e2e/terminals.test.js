// Real shells in the real program, driven from the page the way the front end drives them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { COLLECT_OUTPUT, newTerminal, startApp, waitFor } from './webdriver.js';

// Collects every "pty:output" chunk per terminal in the page, and the ends.
const COLLECT = `const done = arguments[arguments.length - 1];
  window.__exits = [];
  Promise.all([
    ${COLLECT_OUTPUT},
    window.__quorvane_ipc.listen('pty:exit', (e) => window.__exits.push(e.payload.terminalId)),
  ]).then(() => done(true));`;

async function output(s, id) {
  return (await s.exec('return window.__out[arguments[0]] ?? ""', [id])) ?? '';
}

test('a spawned shell sees its own terminal id and the bridge', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.execAsync(COLLECT);
    const id = 'e2e-term-1';
    assert.deepEqual(
      await s.invoke('pty_spawn', { terminalId: id, name: 'One', rows: 24, cols: 80, command: null }),
      { ok: null },
    );
    await s.invoke('pty_write', { terminalId: id, data: 'echo "id=[$QUORVANE_TERMINAL_ID]"; quorvane list\r' });
    const out = await waitFor(async () => {
      const o = await output(s, id);
      return o.includes(`id=[${id}]`) ? o : null;
    }, { what: 'the terminal id echoed', timeout: 20000 });
    assert.match(out, new RegExp(`id=\\[${id}\\]`));
    await s.invoke('pty_kill', { terminalId: id });
    await waitFor(async () => (await s.exec('return window.__exits')).includes(id), { what: 'pty:exit' });
  } finally {
    await s.close();
  }
});

test('two roped terminals: one asks the other through the quorvane tool', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.execAsync(COLLECT);
    for (const [id, name] of [['e2e-a', 'Asker'], ['e2e-b', 'Helper']]) {
      assert.deepEqual(
        await s.invoke('pty_spawn', { terminalId: id, name, rows: 24, cols: 100, command: null }),
        { ok: null },
      );
    }
    assert.deepEqual(await s.invoke('connect_nodes', { a: 'e2e-a', b: 'e2e-b' }), { ok: null });
    await waitFor(async () => (await output(s, 'e2e-b')).length > 0, { what: 'the helper prompt' });
    await s.invoke('pty_write', { terminalId: 'e2e-a', data: 'quorvane ask Helper "echo ANSWER-$((6*7))"\r' });
    const out = await waitFor(async () => {
      const o = await output(s, 'e2e-a');
      return /ANSWER-42/.test(o.split('quorvane ask').slice(1).join('').replace(/ANSWER-\$\(\(6\*7\)\)/g, ''))
        ? o
        : null;
    }, { what: 'the answer in the asking terminal', timeout: 40000 });
    assert.match(out, /ANSWER-42/);
  } finally {
    await s.close();
  }
});

// The size a node's emulator has, and the size the shell in it is told by `stty size`.
async function sizes(s, id, tag) {
  const shown = await s.exec(`const host = document.querySelector('.qv-node-slot[data-node-id="' + arguments[0] + '"] [data-terminal-area] .host');
    const t = host && host.__qvTerm; return t ? t.rows + ' ' + t.cols : null;`, [id]);
  await s.invoke('pty_write', { terminalId: id, data: `echo "${tag}<$(stty size)>"\r` });
  const told = await waitFor(async () => {
    const m = new RegExp(`${tag}<(\\d+ \\d+)>`).exec(await output(s, id));
    return m ? m[1] : null;
  }, { what: `the size ${tag} in ${id}`, timeout: 20000 });
  return { shown, told };
}

test('terminals the bridge starts or starts again are told the size their node shows', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await s.execAsync(COLLECT);
    const boss = await newTerminal(s);
    const peer = await newTerminal(s);
    const nameOf = async (id) => (await s.invoke('pty_sessions')).ok.find((e) => e.terminalId === id).name;
    assert.deepEqual(await s.invoke('connect_nodes', { a: boss, b: peer }), { ok: null });
    const before = await sizes(s, peer, 'BEFORE');
    assert.notEqual(before.shown, '24 80', 'a node of its own size, so 24 x 80 would show');
    assert.equal(before.told, before.shown);

    // Started again in place from the bridge: no event tells the node, so nothing resizes it.
    const serialOf = async (id) => (await s.invoke('pty_sessions')).ok.find((e) => e.terminalId === id)?.serial;
    const first = await serialOf(peer);
    await s.invoke('pty_write', { terminalId: boss, data: `quorvane role assign "${await nameOf(peer)}" --none\r` });
    await waitFor(async () => (await serialOf(peer)) > first, { what: 'the peer started again', timeout: 20000 });
    const after = await sizes(s, peer, 'AFTER');
    assert.equal(after.told, after.shown, 'the restarted shell has its node\'s size');

    // A recruit: a node of its own appears and gives its size. The recruit's start command waits
    // for it, so an agent started there draws for the size its node shows from the first.
    await s.invoke('pty_write', { terminalId: boss, data: `quorvane recruit Helper --command 'echo "STARTED<$(stty size)>"'\r` });
    const recruit = await waitFor(async () => (await s.invoke('pty_sessions')).ok.find((e) => e.name === 'Helper')?.terminalId, { what: 'the recruit', timeout: 20000 });
    const started = await waitFor(async () => /STARTED<(\d+ \d+)>/.exec(await output(s, recruit))?.[1], {
      what: "the recruit's start command", timeout: 20000,
    });
    const recruited = await sizes(s, recruit, 'RECRUIT');
    assert.equal(started, recruited.shown, 'the start command ran at the size the node shows');
    assert.equal(recruited.told, recruited.shown);
  } finally {
    await s.close();
  }
});
