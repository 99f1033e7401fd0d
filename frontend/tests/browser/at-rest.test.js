import { test } from 'node:test';
import assert from 'node:assert/strict';
import { emit, loaded, nodeSlots, openFrame } from './support/frame.js';

// Two unselected terminals (attention dots after output), one awaiting, one rope between them.
const doc = {
  camera: { x: 300, y: 60, zoom: 0.6 },
  nodes: [
    { id: 'a', name: 'A', x: 100, y: 100, width: 520, height: 340, kind: 'terminal' },
    { id: 'b', name: 'B', x: 900, y: 100, width: 520, height: 340, kind: 'terminal' },
  ],
  connections: [],
};

async function busyCanvas(page) {
  await loaded(page);
  const [a, b] = await nodeSlots(page);
  await page.evaluate(
    (r) => (window.__fakeRopes = [r]),
    a.id < b.id ? { a: a.id, b: b.id } : { a: b.id, b: a.id },
  );
  await emit(page, 'connections:changed', null);
  await page.locator('.qv-rope').waitFor({ state: 'attached' });
  for (const s of [a, b]) await emit(page, 'pty:output', { terminalId: s.id, data: '$ ' });
  await emit(page, 'terminal:status', { terminalId: a.id, status: 'awaiting' });
  await emit(page, 'terminal:status', { terminalId: b.id, status: 'working' });
  await page.waitForFunction(() => document.querySelectorAll('.qv-attention-dot').length === 2);
}

// Every running CSS animation: {name, iterations, properties animated}.
const animations = (page) =>
  page.evaluate(() =>
    document.getAnimations().map((a) => ({
      name: a.animationName ?? '',
      iterations: a.effect.getTiming().iterations,
      props: [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)))].filter(
        (p) => !['offset', 'easing', 'composite', 'computedOffset'].includes(p),
      ),
    })),
  );

test('endless animations move only transform and opacity, so the compositor runs them alone', async () => {
  const app = await openFrame({ doc, ropes: [] });
  const { page } = app;
  await busyCanvas(page);
  const endless = (await animations(page)).filter((a) => a.iterations === Infinity);
  assert.ok(endless.length >= 4, JSON.stringify(endless)); // two rings, the pulse and the glow pulse
  for (const a of endless) {
    assert.ok(
      a.props.every((p) => p === 'transform' || p === 'opacity'),
      JSON.stringify(a),
    );
  }
});

test('with reduced motion nothing animates at rest and a new rope hangs at once', async () => {
  const app = await openFrame({ doc, ropes: [], countFrames: true });
  const { page } = app;
  await page.emulateMedia({ reducedMotion: 'reduce' });
  const start = await page.evaluate(() => window.__frames?.requested ?? 0);
  await busyCanvas(page);
  // The rope is drawn in its resting shape without an animation of many frames (a swing
  // takes a few hundred); the emulators draw their output in a few frames of their own.
  await page.waitForFunction(() => window.__frames.pending === 0);
  const used = (await page.evaluate(() => window.__frames.requested)) - start;
  assert.ok(used < 30, `${used} frames`);
  await page.waitForTimeout(300);
  const before = await page.evaluate(() => window.__frames.requested);
  await page.waitForTimeout(500);
  assert.equal(await page.evaluate(() => window.__frames.requested), before, 'no frames at rest');
  assert.ok(
    (await page.locator('.qv-rope').getAttribute('d')).includes(' Q '),
    'hanging, not straight',
  );
  assert.deepEqual(
    (await animations(page)).filter((a) => a.iterations === Infinity),
    [],
  );
  // The terminals' cursors do not blink either.
  const blinking = await page.locator('.xterm-cursor-blink').count();
  assert.equal(blinking, 0);
});
