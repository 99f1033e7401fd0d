import { test } from 'node:test';
import assert from 'node:assert/strict';
import { calls, loaded, nodeSlots, openFrame, waitForCall, worldView } from './support/frame.js';
import { noteAt, openWorkspace } from './support/workspace.js';

const doc = {
  camera: { x: 300, y: 60, zoom: 1 }, // clear of the sidebar on the left
  nodes: [
    {
      id: 'old-a',
      name: 'A',
      x: 100,
      y: 100,
      width: 260,
      height: 120,
      kind: 'text',
      text: 'a',
      fontSize: 22,
    },
    {
      id: 'old-b',
      name: 'B',
      x: 500,
      y: 100,
      width: 260,
      height: 120,
      kind: 'text',
      text: 'b',
      fontSize: 22,
    },
    {
      id: 'old-n',
      name: 'Plan',
      x: 300,
      y: 400,
      width: 320,
      height: 260,
      kind: 'note',
      noteColor: 'blue',
    },
  ],
  connections: [
    { a: 'old-a', b: 'old-b' },
    { a: 'old-n', b: 'old-a' },
    { a: 'old-a', b: 'missing' },
  ],
};

test('restores a saved document under its ids and replays its ropes in order', async () => {
  const app = await openFrame({ doc });
  const { page } = app;
  await loaded(page);
  const slots = await nodeSlots(page);
  assert.deepEqual(
    slots.map((s) => [s.kind, s.x, s.y, s.width, s.height]),
    [
      ['text', 100, 100, 260, 120],
      ['text', 500, 100, 260, 120],
      ['note', 300, 400, 320, 260],
    ],
  );
  assert.deepEqual(
    slots.map((s) => s.id),
    ['old-a', 'old-b', 'old-n'],
  );
  assert.deepEqual(
    slots.map((s) => s.z),
    [1, 2, 3],
    'stacked in document order',
  );
  assert.ok(
    slots.every((s) => !s.selected),
    'nothing selected after the load',
  );
  assert.deepEqual(await worldView(page), { panX: 300, panY: 60, zoom: 1 });
  const [a, b] = slots;
  const ord = (x, y) => (x <= y ? { a: x, b: y } : { a: y, b: x });
  const end = (id) => (id === slots[2].id ? 'note:Plan' : id);
  const expected = [ord(a.id, b.id), ord(slots[2].id, a.id)].map((p) => ({
    a: end(p.a),
    b: end(p.b),
  }));
  const all = (await calls(page)).map((c) => c.cmd);
  assert.deepEqual(
    (await calls(page, 'connect_nodes')).map((c) => c.args),
    expected,
  );
  assert.ok(all.lastIndexOf('connect_nodes') < all.indexOf('connections_list'));
});

test('saves once after the idle interval, and at once when the window closes', async () => {
  const app = await openFrame({ doc, clock: true, prefs: { autoSaveIntervalSeconds: 10 } });
  const { page } = app;
  await page.clock.runFor(100);
  await loaded(page);
  await page.clock.runFor(20000);
  assert.equal((await calls(page, 'save_workspace')).length, 0, 'no save without a change');

  const bar = page.locator('.qv-node-slot').first().locator('[data-node-titlebar]');
  const box = await bar.boundingBox();
  await page.mouse.move(box.x + 20, box.y + 10);
  await page.mouse.down();
  await page.mouse.move(box.x + 70, box.y + 40, { steps: 3 });
  await page.mouse.up();
  await page.clock.runFor(9000);
  await page.mouse.move(box.x + 80, box.y + 50); // not a change: no restart of the timer
  await page.clock.runFor(999);
  assert.equal((await calls(page, 'save_workspace')).length, 0);
  await page.clock.runFor(2);
  const [save] = await calls(page, 'save_workspace');
  assert.deepEqual([save.args.state.nodes[0].x, save.args.state.nodes[0].y], [150, 130]);
  assert.deepEqual(save.args.state.camera, { x: 300, y: 60, zoom: 1 });
  assert.equal(save.args.state.connections.length, 0, 'ropes mirror connections_list, empty here');

  await page.keyboard.press('Control+=');
  await page.evaluate(() => Promise.all(window.__fake.closeHooks.map((f) => f())));
  const saves = await calls(page, 'save_workspace');
  assert.equal(saves.length, 2, 'the pending save is flushed by the close hook');
  assert.ok(
    Math.abs(saves[1].args.state.camera.zoom - 1.2) < 1e-9,
    'the document holds the exact zoom',
  );
  await page.clock.runFor(20000);
  assert.equal((await calls(page, 'save_workspace')).length, 2, 'and not sent again');
});

// The toolbar answers before the saved canvas is in; a node added meanwhile is a change like any.
for (const { button, kind } of [
  { button: 'Add note', kind: 'note' },
  { button: 'Add text', kind: 'text' },
]) {
  test(`a node "${button}" adds while the saved canvas is loading is handed over and saved`, async () => {
    const app = await openWorkspace({
      clock: true,
      nodes: [noteAt('Saved')],
      setup: () => {
        const h = window.__fake.handlers;
        const load = h.load_workspace;
        h.load_workspace = () =>
          new Promise((resolve) => (window.__loadNow = () => resolve(load())));
        h.note_create = () => 'Note 1';
      },
    });
    const { page } = app;
    await app.waitCall('load_workspace');
    await page.click(`button[aria-label="${button}"]`);
    await page.waitForFunction(
      (k) => document.querySelector(`.qv-node-slot[data-kind="${k}"]`),
      kind,
    );
    await page.evaluate(() => window.__loadNow());
    await app.waitCall('connections_list');
    const kinds = (doc) => doc.nodes.map((n) => n.kind).sort();
    const expected = ['note', kind].sort();
    await page.clock.runFor(300);
    assert.deepEqual(
      (await app.calls('hold_workspace')).map((c) => kinds(c.args.state)),
      [expected],
    );
    await page.clock.runFor(30000);
    assert.deepEqual(
      (await app.calls('save_workspace')).map((c) => kinds(c.args.state)),
      [expected],
    );
    await app.close();
  });
}

test('wheel and keyboard zoom keep the point under the pointer and stay within 0.3..2.5', async () => {
  const app = await openFrame({
    doc: { camera: { x: 0, y: 0, zoom: 1 }, nodes: [], connections: [] },
  });
  const { page } = app;
  await loaded(page);
  const world = (v, x, y) => [(x - v.panX) / v.zoom, (y - v.panY) / v.zoom];
  const close = (a, b) => Math.abs(a - b) < 1e-3 * Math.max(1, Math.abs(b));
  await page.mouse.move(700, 450);
  const before = world(await worldView(page), 700, 450);
  await page.mouse.wheel(0, -200);
  await page.waitForFunction(
    () => !document.querySelector('.qv-world').style.transform.includes('scale(1)'),
  );
  const v = await worldView(page);
  assert.ok(close(v.zoom, Math.exp(0.3)), `zoom ${v.zoom}`);
  world(v, 700, 450).forEach((c, i) => assert.ok(close(c, before[i])));
  for (let i = 0; i < 10; i++) await page.mouse.wheel(0, -1000);
  await page.waitForFunction(() =>
    document.querySelector('.qv-world').style.transform.includes('scale(2.5)'),
  );

  await page.keyboard.press('Control+\\');
  await page.waitForFunction(
    () => document.querySelector('.qv-world').style.transform === 'translate(0px, 0px) scale(1)',
  );
  for (let i = 0; i < 5; i++) await page.keyboard.press('Control+=');
  const z5 = await worldView(page);
  assert.ok(close(z5.zoom, 2.48832));
  const { w, h } = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
  world(z5, w / 2, h / 2).forEach((c, i) =>
    assert.ok(close(c, [w / 2, h / 2][i]), 'about the centre'),
  );
  await page.keyboard.press('Control+=');
  assert.equal((await worldView(page)).zoom, 2.5);
  for (let i = 0; i < 12; i++) await page.keyboard.press('Control+-');
  assert.equal((await worldView(page)).zoom, 0.3);
  // The zoom controls push the same commands.
  await page.getByRole('button', { name: /^Reset view/ }).click();
  await page.getByRole('button', { name: 'Zoom in' }).click();
  assert.ok(close((await worldView(page)).zoom, 1.2));
  await page.getByRole('button', { name: 'Zoom out' }).click();
  assert.ok(close((await worldView(page)).zoom, 1));
});

test('add menu: placement, Escape, scrim, and the items it adds', async () => {
  const app = await openFrame({
    doc: { nodes: [], connections: [] },
    answers: { note_create: 'Note 1' },
  });
  const { page } = app;
  await loaded(page);
  const { w, h } = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
  await page.mouse.click(w - 5, h - 5, { button: 'right' });
  const menu = page.getByRole('menu');
  const box = await menu.boundingBox();
  assert.deepEqual([box.x, box.y], [w - 208, h - 194]);
  assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), [
    'Terminal',
    'Note',
    'Attach',
    'File tree',
    'Text',
  ]);
  await page.keyboard.press('Escape');
  assert.equal(await menu.count(), 0);

  // Away from the floating panels (sidebar on the left, toolbar at the top).
  await page.mouse.click(700, 450, { button: 'right' });
  assert.deepEqual(Object.values(await menu.boundingBox()).slice(0, 2), [700, 450]);
  await page.mouse.click(900, 600); // the scrim
  assert.equal(await menu.count(), 0);

  await page.mouse.click(700, 450, { button: 'right' });
  await menu.getByRole('menuitem', { name: 'Text' }).click();
  await page.mouse.click(1000, 300, { button: 'right' });
  await menu.getByRole('menuitem', { name: 'Note' }).click();
  await waitForCall(page, 'note_create');
  await page.waitForFunction(() => document.querySelectorAll('.qv-node-slot').length === 2);
  // A terminal lands there too, through its dialog.
  await page.mouse.click(420, 700, { button: 'right' });
  await menu.getByRole('menuitem', { name: 'Terminal' }).click();
  await page
    .getByRole('dialog', { name: 'New terminal' })
    .getByRole('button', { name: 'Create' })
    .click();
  await page.waitForFunction(() => document.querySelectorAll('.qv-node-slot').length === 3);
  const slots = await nodeSlots(page);
  assert.deepEqual(
    slots.map((s) => [s.kind, s.x, s.y]),
    [
      ['text', 700, 450],
      ['note', 1000, 300],
      ['terminal', 420, 700],
    ],
  );
  assert.ok(slots[2].selected, 'the new node is focused');
  assert.equal(await page.getByText('No nodes yet.').count(), 0);
});

test('connect mode from the selected terminal ropes a note by its note name', async () => {
  const app = await openFrame({
    doc: {
      nodes: [
        { id: 't', name: 'Terminal 1', x: 100, y: 100, width: 400, height: 260, kind: 'terminal' },
        { id: 'n', name: 'Plan', x: 700, y: 100, width: 260, height: 200, kind: 'note' },
      ],
      connections: [],
    },
  });
  const { page } = app;
  await loaded(page);
  const [term, note] = await nodeSlots(page);
  const slot = (id) => page.locator(`.qv-node-slot[data-node-id="${id}"]`);
  // A press on its title bar leaves the keys in the terminal: Ctrl+L is the shell's, not the canvas's.
  const canvasKeys = () => page.locator('.qv-canvas').focus();
  await slot(term.id).click({ position: { x: 200, y: 10 } });
  await page.keyboard.press('Control+l');
  const hint = page.getByText('Click a target node to connect · Esc cancels');
  assert.equal(await hint.count(), 0, 'the terminal has the keys');
  await canvasKeys();
  await page.keyboard.press('Control+l');
  assert.ok(await hint.isVisible());
  // Drawn above the floating panels: moved over the toolbar, it is what the pointer reaches.
  const onTop = await page.evaluate(() => {
    const el = document.querySelector('.qv-connect-hint');
    const r = document.querySelector('[role="toolbar"]').getBoundingClientRect();
    Object.assign(el.style, {
      pointerEvents: 'auto',
      left: `${r.left + r.width / 2}px`,
      top: `${r.top}px`,
    });
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    el.style.pointerEvents = '';
    return el.contains(hit);
  });
  assert.ok(onTop);
  assert.equal(await slot(term.id).getAttribute('data-connect-source'), '');
  await page.keyboard.press('Escape');
  assert.equal(await hint.count(), 0, 'Escape ends connect mode');

  await slot(term.id).click({ position: { x: 200, y: 10 } });
  await canvasKeys();
  await page.keyboard.press('Control+l');
  await slot(note.id).click({ position: { x: 100, y: 100 } });
  await waitForCall(page, 'connect_nodes');
  assert.deepEqual((await calls(page, 'connect_nodes'))[0].args, { a: term.id, b: 'note:Plan' });
  assert.equal(await hint.count(), 0);

  // delete-selected never closes a note (that would delete it), but closes a terminal.
  await slot(note.id).click({ position: { x: 100, y: 10 } });
  await page.keyboard.press('Control+Delete');
  assert.equal((await nodeSlots(page)).length, 2);
  await slot(term.id).click({ position: { x: 200, y: 10 } });
  await canvasKeys();
  await page.keyboard.press('Control+Delete');
  await page.waitForFunction(() => document.querySelectorAll('.qv-node-slot').length === 1);
  assert.equal((await calls(page, 'note_delete')).length, 0);
});
