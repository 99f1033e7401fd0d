import { test } from 'node:test';
import assert from 'node:assert/strict';
import { noteAt, openWorkspace, terminalAt } from './support/workspace.js';

function roleSetup() {
  let n = 0;
  window.__fake.handlers.roles_list = () => [
    { id: 'r1', name: 'Reviewer' },
    { id: 'r2', name: 'Reviewer' },
  ];
  window.__fake.handlers.recruit_terminal = () => 'rec-' + ++n;
  window.__fake.handlers.roles_create = ({ name }) => ({ id: 'r3', name });
}

test('New terminal: tiles, a typed name wins over a tile, Create adds a local terminal', async () => {
  const app = await openWorkspace();
  const { page } = app;
  await app.waitCall('connections_list');
  await page.getByRole('button', { name: 'Add terminal' }).click();
  const dialog = page.getByRole('dialog', { name: 'New terminal' });
  await dialog.waitFor();
  const tiles = dialog.getByRole('radiogroup', { name: 'Quick start' }).getByRole('radio');
  assert.deepEqual(await tiles.allInnerTexts(), [
    'Claude Code',
    'Codex',
    'Antigravity',
    'OpenCode',
    'Shell',
  ]);
  assert.deepEqual(await tiles.evaluateAll((ts) => ts.map((t) => t.dataset.kind)), [
    'claude',
    'codex',
    'antigravity',
    'opencode',
    'shell',
  ]);
  const name = dialog.getByPlaceholder('e.g. Shell');
  const command = dialog.getByPlaceholder('e.g. claude, codex, or leave empty for a shell');
  assert.equal(await name.inputValue(), 'Shell');
  assert.equal(await dialog.getByText('No roles created yet.').count(), 1);

  await tiles.nth(1).click();
  assert.equal(await name.inputValue(), 'Codex');
  assert.equal(await command.inputValue(), 'codex');
  await name.fill('Builder');
  await tiles.nth(0).click();
  assert.equal(await name.inputValue(), 'Builder');
  assert.equal(await command.inputValue(), 'claude');
  assert.equal(await tiles.nth(0).getAttribute('aria-checked'), 'true');
  await dialog.getByRole('checkbox').check();

  await name.fill('  ');
  assert.ok(await dialog.getByRole('button', { name: 'Create', exact: true }).isDisabled());
  await page.keyboard.press('Control+Enter');
  assert.ok(await dialog.isVisible(), 'Ctrl+Enter does nothing without a name');
  await name.fill(' Builder ');
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await app.waitCall('pty_spawn');
  assert.equal(await dialog.count(), 0);
  const spawn = (await app.calls('pty_spawn'))[0].args;
  assert.equal(spawn.name, 'Builder');
  assert.equal(spawn.command, 'claude');
  assert.equal(
    await page.locator('.qv-node-slot[data-selected]', { hasText: 'Builder' }).count(),
    1,
  );
});

test('New terminal: the tile labels are shown whole, and long ones stay inside the row', async () => {
  const long = [
    'Senior reviewer of backend code',
    'Docs',
    'A_very_long_single_word_template_name_for_tests',
    'Tests',
    'Shell',
  ];
  const cases = [
    [
      'the built-in tiles, on one line each',
      undefined,
      { whole: [true, true, true, true, true], lines: 1 },
    ],
    [
      'long names of templates: cut only past two lines',
      long.map((name) => ({ name, command: '' })),
      { whole: [true, true, false, true, true], lines: 2 },
    ],
  ];
  for (const [what, agentPresets, want] of cases) {
    const app = await openWorkspace({
      setup: (p) => p && (window.__fake.handlers.get_preferences = () => ({ agentPresets: p })),
      arg: agentPresets,
    });
    const { page } = app;
    await app.waitCall('connections_list');
    await page.getByRole('button', { name: 'Add terminal' }).click();
    const group = page
      .getByRole('dialog', { name: 'New terminal' })
      .getByRole('radiogroup', { name: 'Quick start' });
    await group.waitFor();
    const shown = await group.evaluate((g) => {
      const row = g.getBoundingClientRect();
      const labels = [...g.querySelectorAll('[role="radio"] span')];
      const lineHeight = parseFloat(getComputedStyle(labels[0]).lineHeight);
      return {
        whole: labels.map(
          (l) => l.scrollWidth <= l.clientWidth && l.scrollHeight <= l.clientHeight,
        ),
        lines: Math.max(...labels.map((l) => Math.round(l.clientHeight / lineHeight))),
        inRow: [...g.children].every((t) => t.getBoundingClientRect().right <= row.right + 0.5),
      };
    });
    assert.deepEqual(shown, { ...want, inRow: true }, what);
    await app.close();
  }
});

test('New terminal: a role is chosen by id; Escape, Ctrl+Enter and the overlay', async () => {
  const app = await openWorkspace({ setup: roleSetup });
  const { page } = app;
  await app.waitCall('connections_list');
  const open = async () => {
    await page.getByRole('button', { name: 'Add terminal' }).click();
    const d = page.getByRole('dialog', { name: 'New terminal' });
    await d.waitFor();
    return d;
  };
  let dialog = await open();
  await dialog.getByRole('tab', { name: 'Role' }).click();
  assert.ok(
    await dialog.locator('[data-role-card="none"]').evaluate((c) => c.classList.contains('chosen')),
  );
  await dialog.locator('[data-role-card="r2"]').click();
  await page.keyboard.press('Control+Enter');
  await app.waitCall('recruit_terminal');
  assert.deepEqual((await app.calls('recruit_terminal'))[0].args, {
    name: 'Shell',
    roleId: 'r2',
    command: null,
  });
  await page.waitForSelector('.qv-node-slot[data-node-id="rec-1"]');
  await app.waitCall('pty_replay');
  assert.equal((await app.calls('pty_spawn')).length, 0, 'a recruit is not spawned by the node');

  // Escape closes the role form first, then the dialog.
  dialog = await open();
  await dialog.getByRole('tab', { name: 'Role' }).click();
  await dialog.locator('[data-role-card="new"]').click();
  await dialog.getByPlaceholder('Role name (e.g. Code Reviewer)').waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await dialog.getByPlaceholder('Role name (e.g. Code Reviewer)').count(), 0);
  assert.ok(await dialog.isVisible());
  await page.keyboard.press('Escape');
  assert.equal(await dialog.count(), 0);

  // A press on the overlay outside the panel closes it.
  dialog = await open();
  await page.mouse.click(10, 400);
  assert.equal(await dialog.count(), 0);

  // Creating a role in the dialog chooses it; the search filters the cards.
  dialog = await open();
  await dialog.getByRole('tab', { name: 'Role' }).click();
  await dialog.locator('[data-role-card="new"]').click();
  const create = dialog.getByRole('button', { name: 'Create role' });
  assert.ok(await create.isDisabled());
  await dialog.getByPlaceholder('Role name (e.g. Code Reviewer)').fill(' Architect ');
  await dialog.getByPlaceholder('Role prompt: what should this agent do?').fill(' design it ');
  await create.click();
  await page.waitForSelector('[data-role-card="r3"].chosen');
  assert.deepEqual((await app.calls('roles_create'))[0].args, {
    name: 'Architect',
    prompt: 'design it',
  });
  await dialog.getByPlaceholder('Search…').fill('ARCH');
  const cards = await dialog
    .locator('[data-role-card]')
    .evaluateAll((cs) => cs.map((c) => c.dataset.roleCard));
  assert.deepEqual(cards, ['none', 'new', 'r3']);
  await dialog.getByRole('button', { name: 'Create', exact: true }).click();
  await app.waitCall('recruit_terminal', 2);
  assert.equal((await app.calls('recruit_terminal'))[1].args.roleId, 'r3');
});

test('Edit terminal: details apply at the next start; a chosen role restarts the terminal in it', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1', 300, 120, { command: 'CLAUDE --model x' })],
    setup: roleSetup,
  });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  const slot = page.locator(`.qv-node-slot[data-node-id="${id}"]`);
  await slot.getByRole('button', { name: 'Terminal bearbeiten' }).click();
  let dialog = page.getByRole('dialog', { name: 'Edit terminal' });
  await dialog.waitFor();
  assert.equal(
    await dialog.getByRole('tab', { name: 'Role' }).getAttribute('aria-selected'),
    'true',
  );
  assert.ok(await dialog.getByText('Pick a role to define how this terminal behaves.').isVisible());
  assert.ok(await dialog.getByText('Discover roles…').isVisible());
  await dialog.getByRole('tab', { name: 'Details' }).click();
  const presets = dialog.getByRole('group', { name: 'Quick start' }).getByRole('button');
  assert.deepEqual(await presets.allInnerTexts(), [
    'Claude Code',
    'Codex',
    'Antigravity',
    'OpenCode',
    'Shell',
  ]);
  assert.equal(await presets.nth(0).getAttribute('aria-pressed'), 'true');
  await presets.nth(1).click();
  const fields = dialog.locator('input[type="text"]');
  assert.equal(await fields.nth(1).inputValue(), 'codex');
  await fields.nth(0).fill('Renamed');
  await dialog.getByRole('button', { name: 'Save', exact: true }).click();
  assert.equal(await dialog.count(), 0);
  assert.equal(await slot.locator('.name').innerText(), 'Renamed');
  // Left out: the start's questions whether terminals run (none do here).
  const ptyCalls = (await app.calls()).filter(
    (c) =>
      c.cmd.startsWith('pty_') && !['pty_resize', 'pty_sessions', 'pty_replay'].includes(c.cmd),
  );
  assert.deepEqual(
    ptyCalls.map((c) => c.cmd),
    ['pty_spawn'],
    'the running process is left alone',
  );

  await slot.getByRole('button', { name: 'Terminal bearbeiten' }).click();
  dialog = page.getByRole('dialog', { name: 'Edit terminal' });
  await dialog.locator('[data-role-card="r2"]').click();
  const save = dialog.getByRole('button', { name: 'Save and restart in role' });
  await save.click();
  // The same node starts again in the role's folder: its old process ends first.
  await app.waitCall('pty_kill');
  assert.deepEqual((await app.calls('pty_kill'))[0].args, { terminalId: id });
  await app.emit('pty:exit', { terminalId: id });
  await app.waitCall('pty_spawn', 2);
  const again = (await app.calls('pty_spawn'))[1].args;
  assert.deepEqual(
    [again.terminalId, again.name, again.command, again.roleId],
    [id, 'Renamed', 'codex', 'r2'],
  );
  assert.equal((await app.calls('recruit_terminal')).length, 0);
  assert.equal(await slot.count(), 1);
  assert.equal(await slot.evaluate((e) => e.style.transform), 'translate(300px, 120px)');
});

test('a terminal kept in a role comes back in it after a restart of the program', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1', 300, 120, { roleId: 'r1' })],
  });
  await app.waitCall('pty_spawn');
  assert.equal((await app.calls('pty_spawn'))[0].args.roleId, 'r1');
});

test("Edit terminal: restarting in a role keeps the terminal's ropes", async () => {
  const app = await openWorkspace({
    nodes: [
      terminalAt('Terminal 1', 300, 120),
      noteAt('plan', 1000, 120),
      terminalAt('Other', 300, 520),
    ],
    setup: () => {
      window.__fake.handlers.roles_list = () => [{ id: 'r1', name: 'Reviewer' }];
      window.__fake.handlers.recruit_terminal = () => 'rec-1';
      // A back end that keeps its rope list.
      let ropes = [];
      const same = (r, a, b) => (r.a === a && r.b === b) || (r.a === b && r.b === a);
      window.__fake.handlers.connect_nodes = ({ a, b }) => void ropes.push({ a, b });
      window.__fake.handlers.disconnect_nodes = ({ a, b }) =>
        void (ropes = ropes.filter((r) => !same(r, a, b)));
      window.__fake.handlers.connections_list = () => ropes;
    },
  });
  const { page } = app;
  await app.waitCall('pty_spawn', 2);
  const id = await app.nodeId('Terminal 1');
  const other = await app.nodeId('Other');
  await app.page.evaluate(
    ([a, b]) => {
      window.__fake.handlers.connect_nodes({ a, b: 'note:plan' });
      window.__fake.handlers.connect_nodes({ a: b, b: a });
      window.__fake.emit('connections:changed', null);
    },
    [id, other],
  );
  await page.waitForFunction(() => document.querySelectorAll('path').length >= 4);
  await page
    .locator(`.qv-node-slot[data-node-id="${id}"]`)
    .getByRole('button', { name: 'Terminal bearbeiten' })
    .click();
  const dialog = page.getByRole('dialog', { name: 'Edit terminal' });
  await dialog.locator('[data-role-card="r1"]').click();
  await dialog.getByRole('button', { name: 'Save and restart in role' }).click();
  await app.waitCall('pty_kill');
  await app.emit('pty:exit', { terminalId: id });
  await app.waitCall('pty_spawn', 3);
  // Same node, same id: the back end's ropes stay as they were, nothing is cut or remade.
  assert.equal((await app.calls('disconnect_nodes')).length, 0);
  assert.equal((await app.calls('connect_nodes')).length, 0);
  assert.equal(await page.locator(`.qv-node-slot[data-node-id="${id}"]`).count(), 1);
  assert.equal(await page.locator('.qv-rope').count(), 2);
});

// Roles are made outside the page too (an agent's `quorvane role create`): each dialog that
// offers roles reads the list again as it opens.
for (const { dialog: title, open } of [
  {
    dialog: 'New terminal',
    open: (page) => page.getByRole('button', { name: 'Add terminal' }).click(),
  },
  {
    dialog: 'Edit terminal',
    open: (page, id) =>
      page
        .locator(`.qv-node-slot[data-node-id="${id}"]`)
        .getByRole('button', { name: 'Terminal bearbeiten' })
        .click(),
  },
]) {
  test(`${title}: a role made elsewhere after the page loaded is offered`, async () => {
    const app = await openWorkspace({
      nodes: [terminalAt('Terminal 1', 300, 120)],
      setup: () => {
        window.__roles = [{ id: 'r1', name: 'Reviewer' }];
        window.__fake.handlers.roles_list = () => window.__roles;
      },
    });
    const { page } = app;
    await app.waitCall('pty_spawn');
    await app.waitCall('roles_list');
    await page.evaluate(() => window.__roles.push({ id: 'r2', name: 'Made by the tool' }));
    await open(page, await app.nodeId('Terminal 1'));
    const dialog = page.getByRole('dialog', { name: title });
    await dialog.waitFor();
    await dialog.getByRole('tab', { name: 'Role' }).click();
    await dialog.locator('[data-role-card="r2"]').waitFor();
    const cards = await dialog
      .locator('[data-role-card]')
      .evaluateAll((cs) => cs.map((c) => c.dataset.roleCard));
    assert.deepEqual(cards, ['none', 'new', 'r2', 'r1']);
    assert.equal(await dialog.getByText('No roles created yet.').count(), 0);
    await app.close();
  });
}

// Under load the web view hands keys to the page one by one and a click apart from them: the
// click on "Create role" came before the last letters of the prompt typed ahead of it.
test('a confirming click waits for the keys typed before it that are still on their way', async () => {
  const app = await openWorkspace({
    setup: () => {
      window.__fake.handlers.roles_create = ({ name }) => ({ id: 'r3', name });
      window.__pressed = 0; // the program's count of key presses handed to the page
      window.__fake.handlers.keys_pressed = () => window.__pressed;
    },
  });
  const { page } = app;
  await app.waitCall('keys_pressed');
  await page.getByRole('button', { name: 'Add terminal' }).click();
  const dialog = page.getByRole('dialog', { name: 'New terminal' });
  await dialog.getByRole('tab', { name: 'Role' }).click();
  await dialog.locator('[data-role-card="new"]').click();
  await dialog.getByPlaceholder('Role name (e.g. Code Reviewer)').fill('Reviewer');
  const prompt = dialog.getByPlaceholder('Role prompt: what should this agent do?');
  await prompt.fill('You review code care');
  const late = 'fully.';
  await page.evaluate((n) => (window.__pressed += n), late.length);
  await dialog.getByRole('button', { name: 'Create role' }).click();
  await app.waitCall('keys_pressed', 2);
  await page.waitForTimeout(300);
  assert.equal(
    (await app.calls('roles_create')).length,
    0,
    'not before the keys typed ahead of the click',
  );
  // They come now, and land in the field they were typed into, not on the button pressed.
  await page.keyboard.type(late);
  await app.waitCall('roles_create');
  assert.deepEqual((await app.calls('roles_create'))[0].args, {
    name: 'Reviewer',
    prompt: 'You review code carefully.',
  });
});
