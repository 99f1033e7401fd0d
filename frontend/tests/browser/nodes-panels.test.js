import { test } from 'node:test';
import assert from 'node:assert/strict';
import { noteAt, openWorkspace, terminalAt } from './support/workspace.js';

const nodes = [
  terminalAt('Alpha', 300, 100),
  terminalAt('Beta', 1400, 900),
  noteAt('alpha notes', 950, 100, { noteColor: 'blue' }),
  {
    id: 'saved-text',
    name: 'Text',
    x: 300,
    y: 600,
    width: 260,
    height: 120,
    kind: 'text',
    text: 'hi',
  },
];

const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
const near = (a, b, what) =>
  assert.ok(
    Math.abs(a.x - b.x) < 3 && Math.abs(a.y - b.y) < 3,
    `${what}: ${JSON.stringify([a, b])}`,
  );

test('sidebar: groups, filter, selection and the rail', async () => {
  const app = await openWorkspace({ nodes });
  const { page } = app;
  await app.waitCall('pty_spawn', 2);
  const sidebar = page.getByRole('complementary', { name: 'Workspaces' });
  assert.equal(await sidebar.locator('.badge').innerText(), '4');
  const groups = async () => {
    const out = {};
    for (const g of ['Terminals', 'Notes']) {
      const grp = sidebar.getByRole('group', { name: g });
      out[g] = (await grp.count()) ? await grp.locator('.label').allInnerTexts() : null;
    }
    return out;
  };
  assert.deepEqual(await groups(), { Terminals: ['Alpha', 'Beta'], Notes: ['alpha notes'] });
  const filter = sidebar.getByRole('textbox', { name: 'Filter nodes' });
  assert.equal(await filter.getAttribute('placeholder'), 'Filter…');
  for (const [text, want] of [
    [' ALPHA ', { Terminals: ['Alpha'], Notes: ['alpha notes'] }],
    ['   ', { Terminals: ['Alpha', 'Beta'], Notes: ['alpha notes'] }],
    ['bet', { Terminals: ['Beta'], Notes: null }],
    ['zzz', { Terminals: null, Notes: null }],
  ]) {
    await filter.fill(text);
    assert.deepEqual(await groups(), want, JSON.stringify(text));
  }
  await filter.fill('');

  const beta = await app.nodeId('Beta');
  await sidebar.locator(`[data-sidebar-item="${beta}"]`).click();
  const slot = page.locator(`.qv-node-slot[data-node-id="${beta}"]`);
  await page.waitForSelector(`.qv-node-slot[data-node-id="${beta}"][data-selected]`);
  const view = await page.getByRole('application', { name: 'Quorvane Canvas' }).boundingBox();
  near(centre(await slot.boundingBox()), centre(view), 'the view is centred on the node');

  await sidebar.getByRole('button', { name: 'Hide sidebar' }).click();
  assert.equal(await sidebar.count(), 0);
  await page.getByRole('button', { name: 'Show sidebar' }).click();
  assert.equal(await page.getByRole('complementary', { name: 'Workspaces' }).count(), 1);
});

test('agent overview: counts, the waiting list and jumping to a node', async () => {
  const app = await openWorkspace({ nodes });
  const { page } = app;
  await app.waitCall('pty_spawn', 2);
  const alpha = await app.nodeId('Alpha');
  const beta = await app.nodeId('Beta');
  const overview = page.locator('[data-agent-overview]');
  assert.equal(await overview.count(), 0);
  const counts = () => overview.locator('[data-count]').allInnerTexts();

  await app.emit('terminal:status', { terminalId: alpha, status: 'idle' });
  await overview.waitFor();
  assert.deepEqual(await counts(), ['0 waiting on you', '0 working', '0 done']);

  await app.emit('terminal:status', { terminalId: beta, status: 'awaiting' });
  await app.emit('terminal:status', { terminalId: alpha, status: 'working' });
  await page.waitForFunction(
    () => document.querySelector('[data-count="waiting"]')?.innerText === '1 waiting on you',
  );
  assert.deepEqual(await counts(), ['1 waiting on you', '1 working', '0 done']);
  assert.ok(
    await overview.locator('[data-count="waiting"]').evaluate((e) => e.classList.contains('hot')),
  );

  await page.getByRole('button', { name: 'Agent overview expand' }).click();
  const row = overview.locator(`[data-overview-row="${beta}"]`);
  assert.equal(await row.getAttribute('title'), 'Jump to node');
  assert.deepEqual(await row.locator('span').allInnerTexts(), ['', 'Beta', 'waiting on you']);
  await row.click();
  await page.waitForSelector(`.qv-node-slot[data-node-id="${beta}"][data-selected]`);

  await app.emit('pty:exit', { terminalId: alpha });
  await app.emit('terminal:status', { terminalId: beta, status: 'idle' });
  await page.waitForFunction(
    () => document.querySelector('[data-count="done"]')?.innerText === '1 done',
  );
  assert.ok(await overview.getByText('No one is waiting on you right now.').isVisible());
  await page.getByRole('button', { name: 'Agent overview collapse' }).click();
  assert.equal(await overview.getByText('No one is waiting on you right now.').count(), 0);
});

test('zoom controls, minimap navigation and the toolbar', async () => {
  const app = await openWorkspace({
    nodes,
    setup: () => (window.__fake.handlers.note_create = () => 'Note 1'),
  });
  const { page } = app;
  await app.waitCall('pty_spawn', 2);
  const pct = page
    .getByRole('group', { name: 'Zoom' })
    .getByRole('button', { name: /^Reset view/ });
  assert.equal(await pct.innerText(), '100%');
  await page.getByRole('button', { name: 'Zoom in' }).click();
  assert.equal(await pct.innerText(), '120%');
  assert.equal(await pct.getAttribute('aria-label'), 'Reset view, current zoom 120 percent');
  await pct.click();
  assert.equal(await pct.innerText(), '100%');
  await page.getByRole('button', { name: 'Zoom out' }).click();
  assert.equal(await pct.innerText(), '83%');
  await pct.click();

  const map = page.getByRole('application', { name: 'Minimap — click to navigate' });
  const box = await map.boundingBox();
  assert.deepEqual([box.width, box.height], [116, 76]);
  const alpha = await app.nodeId('Alpha');
  const mini = await page.locator(`[data-minimap-node="${alpha}"]`).boundingBox();
  const c = centre(mini);
  await page.mouse.click(c.x, c.y);
  const view = await page.getByRole('application', { name: 'Quorvane Canvas' }).boundingBox();
  const slot = await page.locator(`.qv-node-slot[data-node-id="${alpha}"]`).boundingBox();
  // One map pixel is many world pixels: the node's centre lands within a map pixel of the view's.
  const mpp = slot.width / mini.width;
  const d = { x: centre(slot).x - centre(view).x, y: centre(slot).y - centre(view).y };
  assert.ok(Math.abs(d.x) <= mpp && Math.abs(d.y) <= mpp, JSON.stringify({ d, mpp }));

  const tools = page.getByRole('toolbar', { name: 'Tools' });
  assert.equal(
    await tools.getByRole('button', { name: 'Select' }).getAttribute('aria-pressed'),
    'true',
  );
  const quory = tools.getByRole('button', { name: 'Open or close Quory' });
  assert.equal(await quory.getAttribute('title'), 'Quory (⌘O)');
  assert.equal(await quory.getAttribute('aria-pressed'), 'false');
  await quory.click();
  assert.equal(await quory.getAttribute('aria-pressed'), 'true');
  await tools.getByRole('button', { name: 'Add note' }).click();
  await page.waitForSelector('.qv-node-slot[data-kind="note"]:has-text("Note 1")');
  assert.equal(
    await tools.getByRole('button', { name: 'Select' }).getAttribute('aria-pressed'),
    'true',
  );
});
