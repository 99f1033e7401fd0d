import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.js';
import { calls, waitForCall } from './support/frame.js';
import { waitFor } from './support/poll.js';

const banner = (page) => page.locator('[data-skills-banner]');

/** Waits until a console error starting with `prefix` was seen. */
const logged = (errors, prefix) =>
  waitFor(() => errors.some((e) => e.startsWith(prefix)), { what: prefix }).catch((e) => {
    throw new Error(`${e.message}; logged:\n${errors.join('\n')}`);
  });

test('Skills banner: an outdated install is updated, then undone even when the removal fails', async () => {
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript(() => {
        const h = window.__fake.handlers;
        let installs = 0;
        h.get_preferences = () => ({ skillsOnboarding: { acknowledgedVersion: '1' } });
        h.skills_status = () => ({
          version: '2',
          state: installs > 1 ? 'current' : 'outdated',
          targets: [
            {
              path: '/home/u/.claude/skills/quorvane',
              kind: 'skill',
              state: installs > 1 ? 'current' : 'outdated',
            },
          ],
        });
        h.skills_install = () => {
          if (++installs === 1) throw new Error('disk full');
          return null;
        };
        h.skills_uninstall = () => {
          throw new Error('permission denied');
        };
      }),
  });
  const { page } = app;
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  const b = banner(page);
  await b.waitFor();
  assert.equal(await b.getAttribute('role'), 'status');
  assert.match(
    await b.innerText(),
    /can update the skills .* so they know the current quorvane CLI\./,
  );
  assert.equal(await b.locator('code').innerText(), 'quorvane');
  const buttons = () =>
    b
      .getByRole('button')
      .evaluateAll((bs) => bs.map((x) => x.getAttribute('aria-label') ?? x.innerText));
  assert.deepEqual(await buttons(), ['Details', 'Update', 'Later', 'Close']);

  await b.getByRole('button', { name: 'Details' }).click();
  assert.equal(await b.locator('li').innerText(), '/home/u/.claude/skills/quorvane (outdated)');
  await b.getByRole('button', { name: 'Less' }).click();
  assert.equal(await b.locator('li').count(), 0);

  // A failed install is logged and changes nothing.
  await b.getByRole('button', { name: 'Update' }).click();
  await logged(errors, '[Quorvane] skills_install failed:');
  assert.equal((await calls(page, 'skills_status')).length, 1);
  assert.ok(await b.getByRole('button', { name: 'Update' }).isVisible());

  // A good one re-reads the status; the banner stays until acknowledged.
  await b.getByRole('button', { name: 'Update' }).click();
  await waitForCall(page, 'skills_status', 2);
  await b.getByRole('button', { name: 'Set up again' }).waitFor();
  assert.deepEqual(await buttons(), ['Details', 'Set up again', 'Undo', 'Got it', 'Close']);
  assert.match(await b.innerText(), /QuorVane has set up skills for your CLI agents/);
  assert.match(
    await b.innerText(),
    /Skills set up — please restart any already running terminal agents \(e\.g\. claude\)/,
  );
  assert.equal(await b.locator('.ok').innerText(), '✓');

  await b.getByRole('button', { name: 'Undo' }).click();
  assert.equal(await b.count(), 0);
  await waitForCall(page, 'set_preferences');
  assert.equal((await calls(page, 'skills_uninstall')).length, 1);
  const saved = (await calls(page, 'set_preferences')).map((c) => c.args.value.skillsOnboarding);
  assert.deepEqual(saved, [{ acknowledgedVersion: '2' }]);
  await logged(errors, '[Quorvane] skills_uninstall failed:');
});

test('Skills banner: shown before the preferences load, hidden once they name the same version', async () => {
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript(() => {
        const h = window.__fake.handlers;
        h.skills_status = () => ({ version: '5', state: 'missing', targets: [] });
        h.get_preferences = () =>
          new Promise(
            (resolve) =>
              (window.releasePrefs = () =>
                resolve({ skillsOnboarding: { acknowledgedVersion: '5' } })),
          );
      }),
  });
  const { page } = app;
  const b = banner(page);
  await b.waitFor();
  assert.match(
    await b.innerText(),
    /QuorVane can set up skills .* so they know the quorvane CLI\./,
  );
  assert.ok(await b.getByRole('button', { name: 'Set up', exact: true }).isVisible());
  await page.evaluate(() => window.releasePrefs());
  await b.waitFor({ state: 'detached' });
  assert.equal((await calls(page, 'set_preferences')).length, 0, 'loading is not acknowledging');
});
