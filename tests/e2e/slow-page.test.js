// Sixteen terminals flooding while the page fetches its events only slowly: far more output
// waits than the program holds for a page. Only output may give way, never an exit or any
// other event, and a terminal whose output went is told so (it is drawn again from its replay).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferLines, startApp, waitFor, writeWorkspace } from './webdriver.js';

const TERMINALS = 16;
const LINES = 2000000; // about 15 MB each
const MARKS = 20;

const saved = {
  camera: { x: 0, y: 0, zoom: 0.5 },
  nodes: Array.from({ length: TERMINALS }, (_, i) => ({
    id: `flood-${i}`, name: `Flood ${i}`, x: (i % 4) * 420, y: Math.floor(i / 4) * 260, width: 400, height: 240, kind: 'terminal',
  })),
  connections: [],
};

// In the page: what arrives, per terminal the numbers seq printed (a jump is output that went)
// and whether the page was told before the jump.
const PROBE = `(() => {
  const p = (window.__probe = { exits: [], marks: 0, last: false, notices: {}, jumps: {}, untold: {}, lines: {} });
  const state = {};
  const ipc = window.__quorvane_ipc;
  return Promise.all([
    ipc.listen('pty:exit', (e) => p.exits.push(e.payload.terminalId)),
    ipc.listen('e2e:mark', () => p.marks++),
    ipc.listen('e2e:last', () => (p.last = true)),
    ipc.listen('pty:dropped', (e) => {
      const id = e.payload.terminalId;
      p.notices[id] = (p.notices[id] ?? 0) + 1;
    }),
    ipc.listen('pty:output', (e) => {
      const id = e.payload.terminalId;
      const s = (state[id] ??= { decoder: new TextDecoder(), rest: '', last: undefined });
      const lines = (s.rest + s.decoder.decode(e.payload.data, { stream: true })).split('\\n');
      s.rest = lines.pop();
      for (const line of lines) {
        const t = line.replace(/\\r$/, '');
        if (!/^\\d+$/.test(t)) continue;
        const n = Number(t);
        p.lines[id] = (p.lines[id] ?? 0) + 1;
        if (s.last !== undefined && n !== s.last + 1) {
          p.jumps[id] = (p.jumps[id] ?? 0) + 1;
          if (!p.notices[id]) p.untold[id] = (p.untold[id] ?? 0) + 1;
        }
        s.last = n;
      }
    }),
  ]);
})()`;

// The page's event fetches wait; one goes every `ms` (each answer holds at most a megabyte).
const SLOW_FETCH = `((ms) => {
  const fetchNow = window.fetch.bind(window);
  const waiting = [];
  window.__slow = setInterval(() => waiting.shift()?.(), ms);
  window.__fast = () => {
    clearInterval(window.__slow);
    window.fetch = fetchNow;
    for (const go of waiting.splice(0)) go();
  };
  window.fetch = (url, options) => String(url).startsWith('/__events__')
    ? new Promise((resolve) => waiting.push(() => resolve(fetchNow(url, options))))
    : fetchNow(url, options);
})(arguments[0])`;

test('a page fetching slowly behind 16 flooding terminals: every exit and event arrives, lost output is told', async () => {
  const s = await startApp({
    env: { SHELL: '/bin/bash' },
    prepareHome: (home) => writeWorkspace(home, saved),
  });
  try {
    for (const { id } of saved.nodes) {
      await waitFor(async () => (await bufferLines(s, id, 5)).some((l) => l.trim() !== ''), {
        what: `the prompt of ${id}`, timeout: 120000,
      });
    }
    await s.execAsync(`const done = arguments[arguments.length - 1]; ${PROBE}.then(() => done(true));`);
    await s.exec(SLOW_FETCH, [5000]);

    for (const { id } of saved.nodes) {
      assert.deepEqual(await s.invoke('pty_write', { terminalId: id, data: `seq 1 ${LINES}; exit\r` }), { ok: null });
    }
    // Sent while the floods run, so they wait behind and among their output.
    assert.deepEqual(await s.invoke('e2e_emit', { event: 'e2e:mark', count: MARKS }), { ok: null });
    const started = Date.now();
    await waitFor(async () => {
      const r = await s.invoke('pty_sessions');
      return r.ok && !r.ok.some((t) => t.terminalId.startsWith('flood-'));
    }, { what: 'every flood to end', timeout: 600000, interval: 500 }).catch(async (e) => {
      // Which floods still run, and what their pages last drew, tell a stuck reader from a
      // stuck page.
      const r = await s.invoke('pty_sessions');
      const left = (r.ok ?? []).filter((t) => t.terminalId.startsWith('flood-'));
      const shown = await Promise.all(left.map(async (t) => `${t.terminalId} ${JSON.stringify(t.status)}: ` +
        JSON.stringify(await bufferLines(s, t.terminalId, 2))));
      throw new Error(`${e.message}; still running:\n${shown.join('\n')}`);
    });
    const floodSeconds = (Date.now() - started) / 1000;
    assert.deepEqual(await s.invoke('e2e_emit', { event: 'e2e:last' }), { ok: null });

    await s.exec('window.__fast()');
    await waitFor(() => s.exec('return window.__probe.last'), { what: 'the last event', timeout: 600000, interval: 500 });
    const p = await s.exec('return window.__probe');
    const sum = (o) => Object.values(o).reduce((a, b) => a + b, 0);
    console.log(`floods ended after ${floodSeconds.toFixed(1)} s; exits ${new Set(p.exits).size}/${TERMINALS}, ` +
      `marks ${p.marks}/${MARKS}, lines ${sum(p.lines)}/${TERMINALS * LINES}, jumps ${sum(p.jumps)} ` +
      `(untold ${sum(p.untold)}), notices ${sum(p.notices)} in ${Object.keys(p.notices).length} terminals`);

    assert.deepEqual([...new Set(p.exits)].sort(), saved.nodes.map((n) => n.id).sort());
    assert.equal(p.marks, MARKS);
    // Far more than the program holds went through: output gave way, and every terminal
    // whose output went was told before the gap.
    assert.ok(sum(p.notices) > 0, 'no output went: the test did not fill the queue');
    assert.deepEqual(p.untold, {});
    // Each node shows its end.
    for (const { id } of saved.nodes) {
      await waitFor(async () => (await bufferLines(s, id, 3)).some((l) => l.includes('[Prozess beendet]')), {
        what: `the end of ${id}`, timeout: 120000,
      });
    }
  } finally {
    await s.close();
  }
});
