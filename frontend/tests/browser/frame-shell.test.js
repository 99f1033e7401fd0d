import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.js';

const calls = (page) => page.evaluate(() => window.__fake.calls);
const commands = async (page) => (await calls(page)).map((c) => c.cmd);

test('start-up asks for roles, preferences, listeners, then loads the workspace', async () => {
  const app = await openApp();
  const { page } = app;
  await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'connections_list'));
  const cmds = await commands(page);
  assert.ok(cmds.indexOf('roles_list') < cmds.indexOf('get_preferences'));
  for (const ev of [
    'terminal:status',
    'terminal:removed',
    'pty:exit',
    'terminal:added',
    'connections:changed',
  ]) {
    assert.ok(
      (await calls(page)).some((c) => c.cmd === 'plugin:event|listen' && c.args.event === ev),
      ev,
    );
  }
  const lastListen = cmds.lastIndexOf('plugin:event|listen');
  assert.ok(lastListen < cmds.indexOf('load_workspace'), 'listeners come before the load');
  assert.ok(cmds.indexOf('load_workspace') < cmds.indexOf('connections_list'));
  const canvas = page.getByRole('application', { name: 'Quorvane Canvas' });
  assert.equal(await canvas.getAttribute('tabindex'), '-1');
  assert.equal(await canvas.getAttribute('data-bg'), 'grid');
  assert.ok(await canvas.getByText('No nodes yet.').isVisible());
  assert.ok(
    await page.getByText('Right-click opens the menu · Drag = pan · Scroll = zoom').isVisible(),
  );
});

test('appearance: System follows the colour-scheme query, Hell and Dunkel fix it', async () => {
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript(() => {
        window.__fake.handlers.get_preferences = () =>
          JSON.parse(sessionStorage.getItem('prefs') ?? '{}');
      }),
  });
  const { page } = app;
  const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
  for (const [appearance, scheme, expected] of [
    ['System', 'light', 'light'],
    ['System', 'dark', null],
    ['Hell', 'dark', 'light'],
    ['Dunkel', 'light', null],
    ['Blue', 'light', 'light'], // an unknown value is "System"
  ]) {
    await page.evaluate(
      (a) => sessionStorage.setItem('prefs', JSON.stringify({ appearance: a })),
      appearance,
    );
    await page.emulateMedia({ colorScheme: scheme });
    await page.reload();
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'connections_list'));
    assert.equal(await theme(), expected, `${appearance} under ${scheme}`);
    // Only "System" follows a later change of the query.
    const flipped = scheme === 'light' ? 'dark' : 'light';
    await page.emulateMedia({ colorScheme: flipped });
    const follows = appearance === 'System' || appearance === 'Blue';
    await page.waitForFunction(
      (e) => document.documentElement.getAttribute('data-theme') === e,
      follows ? (flipped === 'light' ? 'light' : null) : expected,
    );
  }
});
