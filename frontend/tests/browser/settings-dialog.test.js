import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.js';
import { calls, openFrame, waitForCall } from './support/frame.js';
import { changedPixels } from './support/pixels.js';

const DATA_DIR = '/home/someone/.quorvane';
const saves = async (page) => (await calls(page, 'set_preferences')).map((c) => c.args.value);

async function openSettings(page) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return dialog;
}

test('Settings: changes apply at once and are saved once, 250 ms after the last one', async () => {
  const app = await openApp({
    beforeLoad: async (page) => {
      // Paused well ahead of the install time, so a slow start cannot overtake it; only runFor moves time.
      await page.clock.install({ time: new Date('2025-01-01T00:00:00Z') });
      await page.clock.pauseAt(new Date('2025-01-01T00:01:00Z'));
      await page.addInitScript((dir) => {
        const h = window.__fake.handlers;
        h.get_preferences = () => ({
          defaultTerminalSize: [3990, 500],
          appearance: 'Dunkel',
          futureKey: 1,
        });
        h.data_dir_path = () => dir;
      }, DATA_DIR);
    },
  });
  const { page } = app;
  await waitForCall(page, 'connections_list');
  const dialog = await openSettings(page);
  const tabs = dialog.getByRole('tablist', { name: 'Settings sections' }).getByRole('tab');
  assert.deepEqual(await tabs.allInnerTexts(), [
    'General',
    'Terminal',
    'Shortcuts',
    'About',
    'Data',
  ]);
  assert.equal(await tabs.nth(0).getAttribute('aria-selected'), 'true');
  assert.deepEqual(await calls(page, 'data_dir_path'), [{ cmd: 'data_dir_path', args: {} }]);

  // The theme follows at once; the save waits for 250 ms of quiet after the last change.
  const html = page.locator('html');
  assert.equal(await html.getAttribute('data-theme'), null);
  await dialog.getByRole('radio', { name: 'Light' }).click();
  assert.equal(await html.getAttribute('data-theme'), 'light');
  await page.clock.runFor(200);
  await dialog.getByRole('radio', { name: 'Dots' }).click();
  assert.equal(
    await page.getByRole('application', { name: 'Quorvane Canvas' }).getAttribute('data-bg'),
    'dots',
  );
  await dialog.getByRole('button', { name: 'Increase width' }).first().click();
  await dialog.getByRole('button', { name: 'Increase width' }).first().click();
  assert.equal(
    await dialog.getByRole('spinbutton', { name: 'Terminal width' }).inputValue(),
    '4000',
  );
  await page.clock.runFor(249);
  assert.equal((await saves(page)).length, 0);
  await page.clock.runFor(2);
  let saved = await saves(page);
  assert.equal(saved.length, 1);
  assert.equal(saved[0].appearance, 'Hell');
  assert.equal(saved[0].canvasBackground, 'dots');
  assert.deepEqual(saved[0].defaultTerminalSize, [4000, 500]);
  assert.equal('futureKey' in saved[0], false, 'only the known keys are saved');

  // Typed numbers: a half-typed value is not rewritten while typing; blank and too small are clamped.
  await dialog.getByRole('tab', { name: 'Data' }).click();
  assert.equal(await dialog.locator('[data-data-dir]').innerText(), DATA_DIR);
  const interval = dialog.getByRole('spinbutton', { name: 'Interval' });
  await interval.fill('');
  await page.clock.runFor(300);
  assert.equal((await saves(page)).at(-1).autoSaveIntervalSeconds, 30);
  await interval.fill('2');
  assert.equal(await interval.inputValue(), '2');
  await page.clock.runFor(300);
  assert.equal((await saves(page)).at(-1).autoSaveIntervalSeconds, 5);
  await dialog.getByRole('button', { name: 'Increase interval' }).click();
  assert.equal(await interval.inputValue(), '10');
  await dialog.getByRole('button', { name: 'Show in Finder' }).click();
  await waitForCall(page, 'plugin:opener|reveal_item_in_dir');
  assert.deepEqual((await calls(page, 'plugin:opener|reveal_item_in_dir'))[0].args, {
    paths: [DATA_DIR],
  });

  // Templates: edit one, remove all; the New terminal dialog then falls back to the built-in tiles.
  await dialog.getByRole('tab', { name: 'Terminal' }).click();
  await dialog.getByPlaceholder('Name').first().fill('Reviewer');
  await dialog.getByRole('button', { name: '+ Add template' }).click();
  assert.equal(await dialog.getByPlaceholder('Name').nth(5).inputValue(), 'New template');
  await page.clock.runFor(300);
  saved = (await saves(page)).at(-1);
  assert.deepEqual(saved.agentPresets[0], { name: 'Reviewer', command: 'claude' });
  assert.deepEqual(saved.agentPresets.at(-1), { name: 'New template', command: '' });
  const remove = dialog.getByRole('button', { name: 'Remove template' });
  while ((await remove.count()) > 0) await remove.first().click();
  await dialog.getByRole('button', { name: 'Increase font size' }).click();
  await page.clock.runFor(300);
  saved = (await saves(page)).at(-1);
  assert.deepEqual(saved.agentPresets, []);
  assert.equal(saved.terminalFontSize, 14);

  await dialog.getByRole('tab', { name: 'Shortcuts' }).click();
  const rows = await dialog.locator('kbd').allInnerTexts();
  assert.deepEqual([rows[0], rows.at(-2), rows.at(-1)], ['⌘ ,', 'Esc', '⌘ ⏎']);
  await dialog.getByRole('tab', { name: 'About' }).click();
  assert.ok(await dialog.getByText('An infinite canvas for orchestrating CLI agents.').isVisible());
  assert.ok(await dialog.getByText(/^Version \d+\.\d+\.\d+$/).isVisible());
  await dialog.getByRole('link').click();
  await waitForCall(page, 'plugin:opener|open_url');
  assert.deepEqual((await calls(page, 'plugin:opener|open_url'))[0].args, {
    url: 'https://quorvane.app',
  });
  assert.equal(
    page.context().pages().length,
    1,
    'the link opens in the browser, not in a new page',
  );

  const before = (await saves(page)).length;
  await dialog.getByRole('button', { name: 'Done' }).click();
  assert.equal(await dialog.count(), 0);
  await page.getByRole('button', { name: 'Add terminal' }).click();
  const tiles = page.getByRole('dialog', { name: 'New terminal' }).getByRole('radio');
  assert.deepEqual(await tiles.allInnerTexts(), [
    'Claude Code',
    'Codex',
    'Antigravity',
    'OpenCode',
    'Shell',
  ]);

  // Ctrl+, opens the settings over another dialog, which stays as it was once they close;
  // Escape and the overlay close them; opening saves nothing.
  const newTerminal = page.getByRole('dialog', { name: 'New terminal' });
  await newTerminal.getByPlaceholder('e.g. Shell').fill('Typed name');
  await newTerminal.getByRole('heading').click();
  await page.keyboard.press('Control+,');
  await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog', { name: 'Settings' }).count(), 0);
  assert.equal(await newTerminal.getByPlaceholder('e.g. Shell').inputValue(), 'Typed name');
  await page.keyboard.press('Control+,');
  await page
    .getByRole('dialog', { name: 'Settings' })
    .getByRole('button', { name: 'Done' })
    .click();
  assert.equal(await newTerminal.getByPlaceholder('e.g. Shell').inputValue(), 'Typed name');
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog').count(), 0);
  await openSettings(page);
  await page.mouse.click(8, 400);
  assert.equal(await page.getByRole('dialog').count(), 0);
  await page.clock.runFor(1000);
  assert.equal((await saves(page)).length, before);
});

test('Settings: command and font fields are monospaced; number fields have no spin arrows of their own', async () => {
  const app = await openFrame({
    prefs: { agentPresets: [{ name: 'Reviewer', command: 'claude' }] },
  });
  const { page } = app;
  await waitForCall(page, 'connections_list');
  const dialog = await openSettings(page);
  // Hovered, where the engine shows its arrows; hiding them by hand must change nothing.
  const width = dialog.getByRole('spinbutton', { name: 'Terminal width' });
  await width.hover();
  const box = await width.boundingBox();
  const arrows = await changedPixels(
    page,
    width,
    box,
    () =>
      document.head.insertAdjacentHTML(
        'beforeend',
        '<style id="no-spin">::-webkit-inner-spin-button, ::-webkit-outer-spin-button { display: none !important }</style>',
      ),
    () => document.getElementById('no-spin').remove(),
  );
  assert.equal(arrows, 0, 'no spin arrows beside − and +');

  await dialog.getByRole('tab', { name: 'Terminal' }).click();
  const face = (locator) =>
    locator.evaluate((e) => getComputedStyle(e).fontFamily.split(',')[0].replaceAll(/["']/g, ''));
  const faces = {
    command: await face(dialog.getByPlaceholder('Command (empty = shell)')),
    font: await face(dialog.locator('#settings-font')),
    name: await face(dialog.getByPlaceholder('Name', { exact: true })),
  };
  const mono = await page.evaluate(() =>
    getComputedStyle(document.documentElement)
      .getPropertyValue('--qv-mono')
      .split(',')[0]
      .replaceAll(/["']/g, '')
      .trim(),
  );
  assert.equal(mono, 'JetBrains Mono');
  assert.deepEqual(faces, { command: mono, font: mono, name: faces.name });
  assert.notEqual(faces.name, mono, 'a template name is not code');
});

test('Settings: a failed data folder answer says why and is asked again by Show in Finder', async () => {
  const app = await openFrame({});
  const { page } = app;
  await waitForCall(page, 'connections_list');
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  await page.evaluate(
    () =>
      (window.__fake.handlers.data_dir_path = () => {
        throw new Error('no home directory');
      }),
  );
  const dialog = await openSettings(page);
  await dialog.getByRole('tab', { name: 'Data' }).click();
  assert.equal(await dialog.locator('[data-data-dir]').innerText(), '~/.quorvane');
  const why = dialog.locator('[data-data-dir-error]');
  await why.waitFor();
  assert.match(await why.innerText(), /not known: .*no home directory/);
  assert.ok(
    errors.some((e) => e.startsWith('[Quorvane] data_dir_path failed:')),
    errors.join('\n'),
  );
  // The next answer is good: pressing the button asks again and shows the folder.
  await page.evaluate((dir) => (window.__fake.handlers.data_dir_path = () => dir), DATA_DIR);
  await dialog.getByRole('button', { name: 'Show in Finder' }).click();
  await waitForCall(page, 'plugin:opener|reveal_item_in_dir');
  assert.deepEqual((await calls(page, 'plugin:opener|reveal_item_in_dir'))[0].args, {
    paths: [DATA_DIR],
  });
  assert.equal(await dialog.locator('[data-data-dir]').innerText(), DATA_DIR);
  assert.equal(await why.count(), 0);
});
