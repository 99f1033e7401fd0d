import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.js';

const calls = (page) => page.evaluate(() => window.__fake.calls);
const commands = async (page) => (await calls(page)).map((c) => c.cmd);

test('start-up asks for roles, preferences, listeners, then loads the workspace', async () => {
  const app = await openApp();
  try {
    const { page } = app;
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'connections_list'));
    const cmds = await commands(page);
    assert.ok(cmds.indexOf('roles_list') < cmds.indexOf('get_preferences'));
    for (const ev of ['terminal:status', 'terminal:removed', 'pty:exit', 'terminal:added', 'connections:changed']) {
      assert.ok((await calls(page)).some((c) => c.cmd === 'plugin:event|listen' && c.args.event === ev), ev);
    }
    const lastListen = cmds.lastIndexOf('plugin:event|listen');
    assert.ok(lastListen < cmds.indexOf('load_workspace'), 'listeners come before the load');
    assert.ok(cmds.indexOf('load_workspace') < cmds.indexOf('connections_list'));
    const canvas = page.getByRole('application', { name: 'Quorvane Canvas' });
    assert.equal(await canvas.getAttribute('tabindex'), '-1');
    assert.equal(await canvas.getAttribute('data-bg'), 'grid');
    assert.ok(await canvas.getByText('No nodes yet.').isVisible());
    assert.ok(await page.getByText('Right-click opens the menu · Drag = pan · Scroll = zoom').isVisible());
  } finally {
    await app.close();
  }
});

test('appearance: System follows the colour-scheme query, Hell and Dunkel fix it', async () => {
  for (const [appearance, scheme, expected] of [
    ['System', 'light', 'light'],
    ['System', 'dark', null],
    ['Hell', 'dark', 'light'],
    ['Dunkel', 'light', null],
  ]) {
    const app = await openApp({
      fake: { defaults: {} },
      beforeLoad: async (page) => {
        await page.emulateMedia({ colorScheme: scheme });
        await page.addInitScript((a) => (window.__fake.handlers.get_preferences = () => ({ appearance: a })), appearance);
      },
    });
    try {
      const { page } = app;
      await page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === 'get_preferences'));
      await page.waitForTimeout(50);
      const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      assert.equal(await theme(), expected, `${appearance} under ${scheme}`);
      if (appearance === 'System') {
        await page.emulateMedia({ colorScheme: scheme === 'light' ? 'dark' : 'light' });
        await page.waitForFunction((e) => document.documentElement.getAttribute('data-theme') === e,
          expected ? null : 'light');
      }
    } finally {
      await app.close();
    }
  }
});
