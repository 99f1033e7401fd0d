// A saved canvas of many terminals roped to one comes back with its ropes in force before any
// restored terminal's start command runs: every one of them reaches its peer at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bufferLines, startApp, waitFor, writeWorkspace } from './webdriver.js';

const WORKERS = 24;
const hub = { id: 'saved-hub', name: 'Hub', x: 0, y: 0, width: 420, height: 240, kind: 'terminal' };
const workers = Array.from({ length: WORKERS }, (_, i) => ({
  id: `saved-w${i}`,
  name: `Worker ${i}`,
  x: 460 + (i % 6) * 300,
  y: Math.floor(i / 6) * 200,
  width: 280,
  height: 180,
  kind: 'terminal',
  // Typed as soon as the shell is up: the first thing it does is reach for the bridge.
  command: 'quorvane check Hub; echo "QV-RC=$?"',
}));
const saved = {
  camera: { x: 0, y: 0, zoom: 0.5 },
  nodes: [hub, ...workers],
  // The workers are roped to each other as well, and those ropes come first: the ones to the
  // hub are the last of many to be put in force.
  connections: [
    ...workers.flatMap((w, i) => workers.slice(i + 1).map((v) => ({ a: w.id, b: v.id }))),
    ...workers.map((w) => ({ a: w.id, b: hub.id })),
  ],
};

test('the ropes of a restored canvas hold before its terminals start commands that use them', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' }, prepareHome: (home) => writeWorkspace(home, saved) });
  try {
    // Each worker's answer: its exit status, and the refusal if there was one.
    const answers = await waitFor(async () => {
      const got = [];
      for (const w of workers) {
        const lines = await bufferLines(s, w.id, 40);
        // The typed command line shows "QV-RC=$?"; only the echo's own line has the digits.
        const rc = lines.map((l) => /^QV-RC=(\d+)\s*$/.exec(l)).find(Boolean);
        if (!rc) return null;
        got.push({ name: w.name, rc: rc[1], refused: lines.some((l) => l.includes('not connected')) });
      }
      return got;
    }, { what: 'every worker ran its start command', timeout: 120000, interval: 500 });
    const refused = answers.filter((a) => a.refused || a.rc !== '0');
    assert.deepEqual(refused, [], `${refused.length} of ${WORKERS} were refused`);
  } finally {
    await s.close();
  }
});
