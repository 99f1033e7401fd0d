import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, emit, loaded, nodeSlots, openFrame, waitForCall } from './support/frame.js';
import { openApp } from './support/browser.js';
import { waitFor } from './support/poll.js';

// Two text nodes side by side and a note below, clear of the sidebar.
const doc = {
  camera: { x: 300, y: 60, zoom: 1 },
  nodes: [
    { id: 'a', name: 'A', x: 100, y: 100, width: 260, height: 120, kind: 'text' },
    { id: 'b', name: 'B', x: 500, y: 100, width: 260, height: 120, kind: 'text' },
    { id: 'n', name: 'Plan', x: 300, y: 420, width: 260, height: 200, kind: 'note' },
  ],
  connections: [],
};

const ord = (x, y) => (x <= y ? { a: x, b: y } : { a: y, b: x });
const setBackendRopes = (page, list) => page.evaluate((l) => (window.__fakeRopes = l), list);

test('back-end events: attach and focus, mirror ropes, remove without disconnecting', async () => {
  const app = await openFrame({ doc, ropes: [] });
  const { page } = app;
  await loaded(page);
  await emit(page, 'terminal:added', { terminalId: 'rec-1', name: 'Recruit' });
  await page.waitForFunction(() => document.querySelector('.qv-node-slot[data-node-id="rec-1"]'));
  let slots = await nodeSlots(page);
  const rec = slots.find((s) => s.id === 'rec-1');
  assert.deepEqual([rec.width, rec.height, rec.selected], [520, 340, true]);
  assert.equal(rec.z, Math.max(...slots.map((s) => s.z)), 'on top');

  await page
    .locator('.qv-node-slot')
    .first()
    .click({ position: { x: 100, y: 60 } });
  await emit(page, 'terminal:added', { terminalId: 'rec-1', name: 'Again' });
  slots = await nodeSlots(page);
  assert.equal(slots.filter((s) => s.id === 'rec-1').length, 1);
  assert.ok(slots.find((s) => s.id === 'rec-1').selected, 'a known id is only focused');

  const [a] = slots;
  await setBackendRopes(page, [
    { a: 'rec-1', b: a.id },
    { a: 'rec-1', b: 'note:Plan' },
    { a: 'rec-1', b: 'note:Nowhere' },
  ]);
  const before = (await calls(page, 'connections_list')).length;
  await emit(page, 'connections:changed', null);
  await waitForCall(page, 'connections_list', before + 1);
  await page.waitForFunction(() => document.querySelectorAll('.qv-rope-hit').length === 2);

  await emit(page, 'terminal:removed', { terminalId: 'rec-1' });
  await page.waitForFunction(() => !document.querySelector('.qv-node-slot[data-node-id="rec-1"]'));
  assert.equal(await page.locator('.qv-ropes').count(), 0, 'its ropes leave with it');
  assert.equal((await calls(page, 'disconnect_nodes')).length, 0);
});

test('rope menu: right-click on a rope offers Disconnect, not the add menu', async () => {
  const app = await openFrame({ doc, prefs: { connectionStyle: 'straight' }, ropes: [] });
  const { page } = app;
  await loaded(page);
  const [a, b] = await nodeSlots(page);
  await setBackendRopes(page, [ord(a.id, b.id)]);
  await emit(page, 'connections:changed', null);
  const hit = page.locator('.qv-rope-hit');
  await hit.waitFor({ state: 'attached' });
  const path = ord(a.id, b.id).a === a.id ? 'M 230 160 L 630 160' : 'M 630 160 L 230 160';
  assert.equal(await hit.getAttribute('d'), path, 'from end a to end b');
  // Painted, not only present: hiding the ropes changes the picture around their middle.
  const clip = { x: 640, y: 200, width: 180, height: 44 };
  const shown = await page.screenshot({ clip });
  await page.addStyleTag({ content: '.qv-rope { visibility: hidden }' });
  assert.notDeepEqual(await page.screenshot({ clip }), shown, 'the rope is drawn');
  // Centres (230, 160) and (630, 160) in the world; the camera is at (300, 60).
  await page.mouse.click(730, 222, { button: 'right' });
  const menu = page.getByRole('menu');
  assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Disconnect']);
  assert.equal(await page.locator('.qv-context-menu').count(), 0);
  // Above every floating panel: moved over each, the menu is still what the pointer reaches.
  const hidden = await page.evaluate(() => {
    const el = document.querySelector('.qv-rope-menu');
    const under = [];
    for (const panel of document.querySelectorAll(
      '[role="toolbar"], [data-quory-panel], .corner, nav, aside',
    )) {
      const r = panel.getBoundingClientRect();
      if (r.width === 0) continue;
      el.style.left = `${r.left + 4}px`;
      el.style.top = `${r.top + 4}px`;
      const hit = document.elementFromPoint(r.left + 10, r.top + 10);
      if (!el.contains(hit)) under.push(panel.outerHTML.slice(0, 60));
    }
    return under;
  });
  assert.deepEqual(hidden, []);
  await page.mouse.click(730, 222, { button: 'right' });
  await menu.getByRole('menuitem', { name: 'Disconnect' }).click();
  await waitForCall(page, 'disconnect_nodes');
  assert.deepEqual((await calls(page, 'disconnect_nodes'))[0].args, ord(a.id, b.id));
  assert.equal(await menu.count(), 0);
});

test('closing a note disconnects its ropes in both end forms, deletes the note, drops the ropes at once', async () => {
  const app = await openFrame({ doc, prefs: { connectionStyle: 'curved' }, ropes: [] });
  const { page } = app;
  await loaded(page);
  const [a, b, note] = await nodeSlots(page);
  const ropes = [ord(a.id, 'note:Plan'), ord(b.id, note.id), ord(a.id, b.id)];
  await setBackendRopes(page, ropes);
  await emit(page, 'connections:changed', null);
  await page.waitForFunction(() => document.querySelectorAll('.qv-rope-hit').length === 3);
  await page.locator(`.qv-node-slot[data-node-id="${note.id}"] [data-node-close]`).click();
  await waitForCall(page, 'note_delete');
  assert.deepEqual(
    (await calls(page, 'disconnect_nodes')).map((c) => c.args),
    ropes.slice(0, 2),
  );
  assert.deepEqual((await calls(page, 'note_delete'))[0].args, { name: 'Plan' });
  assert.equal(await page.locator('.qv-rope-hit').count(), 1);
  assert.equal((await nodeSlots(page)).length, 2);
});

test('a rope hangs, comes to rest with no frames left, and swings again when a node moves', async () => {
  const app = await openFrame({ doc, ropes: [], countFrames: true });
  const { page } = app;
  await loaded(page);
  const [a, b] = await nodeSlots(page);
  await setBackendRopes(page, [ord(a.id, b.id)]);
  await emit(page, 'connections:changed', null);
  const rope = page.locator('.qv-rope');
  await rope.waitFor({ state: 'attached' });
  // The lowest point of the hanging rope, from its path's numbers.
  const lowest = async () =>
    Math.max(
      ...((await rope.getAttribute('d')).match(/-?\d+\.\d/g) ?? [])
        .filter((_, i) => i % 2)
        .map(Number),
    );
  // At rest the loop stops: no frame requested for half a second, within bounded time.
  const still = () =>
    page.evaluate(async () => {
      const before = window.__frames.requested;
      await new Promise((r) => setTimeout(r, 500));
      return window.__frames.requested === before && window.__frames.pending === 0;
    });
  await waitFor(still, {
    timeout: 20000,
    what: 'the rope at rest, no frame requested for half a second',
  });
  const restPath = await rope.getAttribute('d');
  assert.ok(restPath.includes(' Q '));
  assert.ok((await lowest()) > 160 + 60, `sags below the ends: ${await lowest()}`);

  // Pressed on its label: the title bar's buttons take their own presses.
  const label = page.locator(`.qv-node-slot[data-node-id="${b.id}"] [data-node-titlebar] .label`);
  const box = await label.boundingBox();
  const [x, y] = [box.x + 4, box.y + box.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 60, y + 80, { steps: 4 });
  await page.mouse.up();
  const moved = (await nodeSlots(page)).find((n) => n.id === b.id);
  assert.deepEqual([moved.x, moved.y], [b.x + 60, b.y + 80], 'the node was dragged');
  await page.waitForFunction(
    (p) => document.querySelector('.qv-rope').getAttribute('d') !== p,
    restPath,
  );
  assert.equal(
    await page.evaluate(() => window.__frames.maxPending),
    1,
    'never more than one frame pending',
  );
});

// A restored terminal's start command may reach for its roped peer at once: no terminal of the
// canvas starts before every saved rope is in the back end's store.
test('restored terminals spawn only once the saved ropes are in, which go out together', async () => {
  const terminal = (id, x) => ({
    id,
    name: id,
    x,
    y: 100,
    width: 300,
    height: 200,
    kind: 'terminal',
    command: 'quorvane check hub',
  });
  const saved = {
    camera: { x: 0, y: 0, zoom: 0.6 },
    nodes: [terminal('hub', 0), terminal('w1', 400), terminal('w2', 800)],
    connections: [
      { a: 'w1', b: 'hub' },
      { a: 'w2', b: 'hub' },
    ],
  };
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript((doc) => {
        const h = window.__fake.handlers;
        h.load_workspace = () => doc;
        // Held until the test lets them go.
        const held = [];
        window.__releaseRopes = () => held.splice(0).forEach((go) => go(null));
        h.connect_nodes = () => new Promise((go) => held.push(go));
      }, saved),
  });
  const { page } = app;
  await waitForCall(page, 'connect_nodes', 2);
  await page.waitForFunction(
    () => document.querySelectorAll('.qv-node-slot[data-kind="terminal"]').length === 3,
  );
  // Every terminal's emulator is open and its start under way (nothing runs under these ids,
  // so none asks for a replay): only the ropes hold the spawns back now.
  await page.waitForFunction(
    () =>
      performance.getEntriesByType('mark').filter((m) => m.name.startsWith('qv:opened:')).length ===
      3,
  );
  assert.equal(
    (await calls(page, 'pty_spawn')).length,
    0,
    'no terminal starts while its ropes are not in',
  );
  await page.evaluate(() => window.__releaseRopes());
  await waitForCall(page, 'pty_spawn', 3);
  const cmds = (await calls(page)).map((c) => c.cmd);
  assert.ok(cmds.lastIndexOf('connect_nodes') < cmds.indexOf('pty_spawn'));
});
