// Where the keys go, where new nodes land, and which panel stands above which.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  calls,
  emit,
  loaded,
  nodeSlots,
  openFrame,
  waitForCall,
  worldView,
} from './support/frame.js';

const terminalDoc = {
  camera: { x: 300, y: 80, zoom: 1 },
  nodes: [{ id: 't', name: 'Busy', x: 100, y: 100, width: 500, height: 300, kind: 'terminal' }],
  connections: [],
};

const inTerminal = (page, id) =>
  page.evaluate(
    (i) => !!document.activeElement?.closest(`.qv-node-slot[data-node-id="${i}"] .xterm`),
    id,
  );

test('a click, drag or resize of a terminal leaves the keys in it; shortcuts stay out of it', async () => {
  const app = await openFrame({ doc: terminalDoc });
  const { page } = app;
  await loaded(page);
  await waitForCall(page, 'pty_spawn');
  const [t] = await nodeSlots(page);
  const slot = page.locator(`.qv-node-slot[data-node-id="${t.id}"]`);
  const writes = async () => (await calls(page, 'pty_write')).map((c) => c.args.data).join('');

  const bar = await slot.locator('[data-node-titlebar] .qv-title').boundingBox();
  const handle = await slot.locator('.qv-resize-handle').boundingBox();
  const presses = [
    ['a click on the title bar', async () => page.mouse.click(bar.x + 4, bar.y + 8)],
    [
      'a drag by the title bar',
      async () => {
        await page.mouse.move(bar.x + 4, bar.y + 8);
        await page.mouse.down();
        await page.mouse.move(bar.x + 60, bar.y + 40, { steps: 4 });
        await page.mouse.up();
      },
    ],
    [
      'a resize by the handle',
      async () => {
        const h = await slot.locator('.qv-resize-handle').boundingBox();
        await page.mouse.move(h.x + 8, h.y + 8);
        await page.mouse.down();
        await page.mouse.move(h.x + 48, h.y + 28, { steps: 4 });
        await page.mouse.up();
      },
    ],
  ];
  assert.ok(handle);
  for (const [what, press] of presses) {
    await page.locator('.qv-canvas').focus(); // the keys start elsewhere
    await press();
    assert.ok(await inTerminal(page, t.id), `${what}: the terminal has the keys`);
    const before = (await writes()).length;
    await page.keyboard.press('q');
    await page.keyboard.press('Control+l');
    await page.waitForFunction(
      (n) =>
        window.__fake.calls
          .filter((c) => c.cmd === 'pty_write')
          .map((c) => c.args.data)
          .join('').length >=
        n + 2,
      before,
    );
    assert.equal(
      (await writes()).slice(before),
      'q\x0c',
      `${what}: q and Ctrl+L reach the program`,
    );
    assert.equal(await page.locator('.qv-connect-hint').count(), 0, `${what}: no connect mode`);
  }
  const moved = (await nodeSlots(page))[0];
  assert.notDeepEqual(
    [moved.x, moved.y, moved.width],
    [t.x, t.y, t.width],
    'the drags took effect',
  );
});

// Two terminals roped side by side, the rope's middle clear of both.
const ropedDoc = {
  camera: { x: 300, y: 80, zoom: 1 },
  nodes: [
    { id: 't', name: 'Busy', x: 0, y: 100, width: 360, height: 260, kind: 'terminal' },
    { id: 'u', name: 'Peer', x: 560, y: 100, width: 360, height: 260, kind: 'terminal' },
  ],
  connections: [],
};

test('Escape closes a menu or ends connect mode and goes no further; else the program has it', async () => {
  const app = await openFrame({
    doc: ropedDoc,
    prefs: { connectionStyle: 'straight' },
    ropes: [{ a: 't', b: 'u' }],
  });
  try {
    const { page } = app;
    await loaded(page);
    await waitForCall(page, 'pty_spawn', 2);
    const slot = page.locator('.qv-node-slot[data-node-id="t"]');
    const area = await slot.locator('[data-terminal-area]').boundingBox();
    const writes = async () =>
      (await calls(page, 'pty_write'))
        .filter((c) => c.args.terminalId === 't')
        .map((c) => c.args.data)
        .join('');
    // What the program gets for Escape and then q: q alone once Escape went no further.
    const escapeThenQ = async () => {
      const before = (await writes()).length;
      await page.keyboard.press('Escape');
      await page.keyboard.press('q');
      await page.waitForFunction(
        (n) =>
          window.__fake.calls
            .filter((c) => c.cmd === 'pty_write' && c.args.terminalId === 't')
            .map((c) => c.args.data)
            .join('')
            .slice(n)
            .endsWith('q'),
        before,
      );
      return (await writes()).slice(before);
    };
    await page.mouse.click(area.x + 40, area.y + 40);
    assert.ok(await inTerminal(page, 't'), 'the terminal has the keys');
    await page.locator('.qv-rope-hit').waitFor({ state: 'attached' });

    const cases = [
      [
        'the add menu',
        () => page.mouse.click(area.x + 40, area.y + 40, { button: 'right' }),
        '.qv-context-menu',
      ],
      // Rope centres (180, 230) and (740, 230) in the world; the camera is at (300, 80).
      ['the rope menu', () => page.mouse.click(760, 310, { button: 'right' }), '.qv-rope-menu'],
      [
        'connect mode',
        () => slot.locator('button[aria-label="Terminal verbinden"]').click(),
        '.qv-connect-hint',
      ],
    ];
    for (const [what, open, shown] of cases) {
      await open();
      await page.locator(shown).waitFor();
      // A press on a rope leaves the keys on the canvas; the terminal may still have them.
      if (!(await inTerminal(page, 't')))
        await slot.locator('.xterm-helper-textarea').evaluate((el) => el.focus());
      assert.ok(await inTerminal(page, 't'), `${what}: the terminal has the keys`);
      assert.equal(await page.locator(shown).count(), 1, `${what} is open`);
      assert.equal(await escapeThenQ(), 'q', `${what}: Escape does not reach the program`);
      assert.equal(await page.locator(shown).count(), 0, `${what}: Escape ends it`);
    }
    assert.equal(await escapeThenQ(), '\x1bq', 'with nothing open the program has Escape');
  } finally {
    await app.close();
  }
});

test('dialogs open on their first field', async () => {
  const app = await openFrame({ doc: terminalDoc });
  const { page } = app;
  await loaded(page);
  const focused = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      return (
        el?.getAttribute('placeholder') ?? el?.getAttribute('aria-label') ?? el?.textContent?.trim()
      );
    });
  await page.getByRole('button', { name: 'Add terminal' }).click();
  await page.getByRole('dialog', { name: 'New terminal' }).waitFor();
  assert.equal(await focused(), 'e.g. Shell');
  await page.keyboard.type('Mine');
  assert.equal(
    await page.getByPlaceholder('e.g. Shell').inputValue(),
    'Mine',
    'typing replaces the proposed name',
  );
  await page.keyboard.press('Escape');

  await page.locator('button[aria-label="Terminal bearbeiten"]').click();
  await page.getByRole('dialog', { name: 'Edit terminal' }).waitFor();
  assert.equal(await focused(), 'Search…', 'the role tab is shown first: its search field');
  await page.keyboard.press('Escape');

  await page.getByRole('button', { name: 'Settings' }).click();
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  assert.equal(await focused(), 'System', 'the first choice of the first tab');
});

test('nodes added without a point land in view, clear of the panels and of each other', async () => {
  const app = await openFrame({
    doc: { camera: { x: -2000, y: -1000, zoom: 1 }, nodes: [], connections: [] },
    answers: { note_create: 'Note 1' },
  });
  const { page } = app;
  await loaded(page);
  const rectOf = (sel) => page.locator(sel).first().boundingBox();
  const win = page.viewportSize();
  const sidebar = await rectOf('aside[aria-label="Workspaces"]');
  const toolbar = await rectOf('[role="toolbar"]');
  const corner = await rectOf('[role="group"][aria-label="Zoom"]');

  const add = async (label) => {
    const before = (await nodeSlots(page)).length;
    await page.getByRole('button', { name: label }).click();
    if (label === 'Add terminal')
      await page
        .getByRole('dialog', { name: 'New terminal' })
        .getByRole('button', { name: 'Create' })
        .click();
    await page.waitForFunction(
      (n) => document.querySelectorAll('.qv-node-slot').length > n,
      before,
    );
    const slots = await nodeSlots(page);
    return page
      .locator(`.qv-node-slot[data-node-id="${slots[slots.length - 1].id}"]`)
      .boundingBox();
  };
  const placed = [];
  for (const label of ['Add terminal', 'Add text', 'Add note', 'Add text', 'Add terminal']) {
    const r = await add(label);
    assert.ok(
      r.x >= sidebar.x + sidebar.width && r.y >= toolbar.y + toolbar.height,
      `${label}: clear of sidebar and toolbar`,
    );
    assert.ok(
      r.x + r.width <= win.width && r.y + r.height <= Math.min(win.height, corner.y),
      `${label}: inside the window`,
    );
    // In world coordinates: the view may have moved to show this one.
    const w = (await nodeSlots(page)).at(-1);
    for (const o of placed) {
      const apart =
        w.x >= o.x + o.width ||
        o.x >= w.x + w.width ||
        w.y >= o.y + o.height ||
        o.y >= w.y + w.height;
      assert.ok(apart, `${label} covers no earlier node: ${JSON.stringify([w, o])}`);
    }
    placed.push(w);
  }
  // The newest terminal has the keys.
  const slots = await nodeSlots(page);
  const last = slots[slots.length - 1];
  await page.waitForFunction(
    (i) => !!document.activeElement?.closest(`.qv-node-slot[data-node-id="${i}"] .xterm`),
    last.id,
  );
});

test('nodes from the add menu land at the point when they fit there in view clear of the others, else moved the least', async () => {
  const other = {
    id: 'o',
    name: 'Text',
    x: 700,
    y: 300,
    width: 260,
    height: 120,
    kind: 'text',
    text: 'other',
  };
  const app = await openFrame({
    doc: { camera: { x: 0, y: 0, zoom: 1 }, nodes: [other], connections: [] },
  });
  const { page } = app;
  await loaded(page);
  const win = page.viewportSize();
  const corner = await page.locator('.corner[data-panel]').boundingBox();
  const sidebar = await page.locator('aside[aria-label="Workspaces"]').boundingBox();
  const toolbar = await page.locator('[role="toolbar"]').boundingBox();
  // A text node is 260 x 120, its title bar floating 34 px above it; the camera is at the origin, so screen and world points agree.
  const cases = [
    ['a free point: kept', { x: 400, y: 120 }, (r) => r.x === 400 && r.y === 120],
    [
      'near the bottom-right corner: moved in, clear of the zoom controls, no further than needed',
      { x: win.width - 30, y: corner.y - 20 },
      (r) =>
        r.x + r.width <= win.width &&
        r.y + r.height <= corner.y &&
        r.x > win.width - 260 - 60 &&
        r.y > corner.y - 120 - 50,
    ],
    [
      'just below the toolbar: moved down so that the floating title bar is clear of it too',
      { x: toolbar.x + toolbar.width - 40, y: toolbar.y + toolbar.height + 4 },
      (r) =>
        r.y - 34 >= toolbar.y + toolbar.height &&
        Math.abs(r.x - (toolbar.x + toolbar.width - 40)) < 1,
    ],
    [
      'on another node: moved off it, beside it',
      { x: 720, y: 320 },
      (r) =>
        (r.y >= 300 + 120 || r.y + r.height <= 300 || r.x >= 700 + 260 || r.x + r.width <= 700) &&
        r.x >= sidebar.x + sidebar.width,
    ],
  ];
  for (const [what, at, holds] of cases) {
    const before = (await nodeSlots(page)).length;
    await page.locator('.qv-canvas').click({ button: 'right', position: at, force: true });
    await page.locator('.qv-context-menu [data-kind="text"]').click();
    await page.waitForFunction(
      (n) => document.querySelectorAll('.qv-node-slot').length > n,
      before,
    );
    const slots = await nodeSlots(page);
    const r = slots.at(-1);
    assert.ok(holds(r), `${what}: ${JSON.stringify(r)}`);
    for (const o of slots.slice(0, -1)) {
      const apart =
        r.x >= o.x + o.width ||
        o.x >= r.x + r.width ||
        r.y >= o.y + o.height ||
        o.y >= r.y + r.height;
      assert.ok(apart, `${what}: covers no node`);
    }
    assert.deepEqual(
      await worldView(page),
      { panX: 0, panY: 0, zoom: 1 },
      `${what}: the view stays`,
    );
  }
});

test('title-bar buttons are not left under the toolbar: a drop there and a focus from the sidebar move the node clear', async () => {
  // Under the toolbar (top centre of a 1280 px window), and a terminal taller than the view.
  const under = {
    id: 'u',
    name: 'Under',
    x: 500,
    y: 0,
    width: 300,
    height: 200,
    kind: 'text',
    text: 'under',
  };
  const tall = {
    id: 'tall',
    name: 'Tall',
    x: 1400,
    y: 0,
    width: 500,
    height: 2000,
    kind: 'terminal',
  };
  const app = await openFrame({
    doc: { camera: { x: 0, y: 60, zoom: 1 }, nodes: [under, tall], connections: [] },
  });
  const { page } = app;
  await loaded(page);
  const toolbar = await page.locator('[role="toolbar"]').boundingBox();
  // What the pointer reaches at each title-bar button's centre is that button.
  const reachable = (id) =>
    page.$$eval(`.qv-node-slot[data-node-id="${id}"] [data-node-titlebar] button`, (buttons) =>
      buttons.map((b) => {
        const r = b.getBoundingClientRect();
        return (
          document
            .elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)
            ?.closest('button') === b
        );
      }),
    );
  const barTop = async (id) =>
    (await page.locator(`.qv-node-slot[data-node-id="${id}"] [data-node-titlebar]`).boundingBox())
      .y;

  // The text node's bar floats 34 px above it: from y 60 it stands where the toolbar is.
  const slot = page.locator('.qv-node-slot[data-node-id="u"]');
  await slot.hover();
  const bar = await slot.locator('[data-node-titlebar]').boundingBox();
  assert.ok(
    bar.x < toolbar.x && bar.x + bar.width > toolbar.x && bar.y < toolbar.y + toolbar.height,
    'the bar starts under the toolbar',
  );
  assert.ok(!(await reachable('u')).every(Boolean), 'some of its buttons are covered');
  // Grabbed by the one end the toolbar leaves free.
  await page.mouse.move(bar.x + 4, bar.y + bar.height / 2);
  await page.mouse.down();
  await page.mouse.move(bar.x + 14, bar.y + bar.height / 2 - 10, { steps: 3 });
  await page.mouse.up();
  await slot.hover();
  assert.ok(
    (await barTop('u')) >= toolbar.y + toolbar.height,
    'dropped under the toolbar: moved down clear of it',
  );
  assert.ok(
    (await reachable('u')).every(Boolean),
    'every button of the dropped node can be pressed',
  );
  const dropped = (await nodeSlots(page)).find((n) => n.id === 'u');
  assert.equal(dropped.x, 510, 'moved only down');

  await page.locator('aside[aria-label="Workspaces"]').getByText('Tall').click();
  const top = await barTop('tall');
  assert.ok(
    top >= toolbar.y + toolbar.height && top < toolbar.y + toolbar.height + 40,
    `focused: its title bar just below the toolbar (${top})`,
  );
  assert.ok(
    (await reachable('tall')).every(Boolean),
    'every button of the focused terminal can be pressed',
  );
});

test('panels keep their controls: the agent overview docks under the Quory header; menus are opaque', async () => {
  const app = await openFrame({
    doc: terminalDoc,
    answers: { quory_status: { provider: 'none', available: false } },
  });
  const { page } = app;
  await loaded(page);
  const [t] = await nodeSlots(page);
  await emit(page, 'terminal:status', { terminalId: t.id, status: 'awaiting' });
  const overview = page.locator('[data-agent-overview]');
  await overview.waitFor();
  await overview.getByRole('button', { name: 'Agent overview expand' }).click();
  await page.getByRole('button', { name: 'Open or close Quory' }).click();
  const close = page.getByRole('button', { name: 'Close Quory', exact: true });
  await close.waitFor();
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
  // What the pointer reaches at the close button's centre is the button; the overview is still there.
  const onTop = async (locator) => {
    const b = await locator.boundingBox();
    return page.evaluate(
      ([x, y, sel]) => {
        const hit = document.elementFromPoint(x, y);
        return hit?.closest(sel) ? true : hit?.outerHTML.slice(0, 120);
      },
      [b.x + b.width / 2, b.y + b.height / 2, 'button[aria-label="Close Quory"]'],
    );
  };
  assert.equal(await onTop(close), true, 'the close button is not covered');
  assert.equal(await overview.count(), 1);
  assert.ok(await overview.getByText('1 waiting on you').isVisible());
  const header = await page.locator('[data-quory-panel] header').boundingBox();
  const ov = await overview.boundingBox();
  assert.ok(ov.y >= header.y + header.height - 1, 'the overview stands below the header');
  await close.click();
  assert.equal(await page.locator('[data-quory-panel]').count(), 0, 'the close button works');
  assert.ok(await overview.isVisible(), 'back at the top right');

  // The add menu over the zoom controls: opaque, and on top.
  const zoom = await page.getByRole('group', { name: 'Zoom' }).boundingBox();
  await page
    .locator('.qv-canvas')
    .click({ button: 'right', position: { x: zoom.x + 10, y: zoom.y - 60 } });
  const menu = page.locator('.qv-context-menu');
  await menu.waitFor();
  const look = await menu.evaluate((el) => {
    const bg = getComputedStyle(el).backgroundColor;
    const r = el.getBoundingClientRect();
    return { bg, hit: el.contains(document.elementFromPoint(r.right - 20, r.bottom - 12)) };
  });
  assert.ok(!/rgba\(.*, 0\.\d+\)$/.test(look.bg), `opaque: ${look.bg}`);
  assert.ok(look.hit, 'the menu is what the pointer reaches over the zoom controls');
});
