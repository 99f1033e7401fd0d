import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openApp } from './support/browser.js';
import { calls, waitForCall } from './support/frame.js';
import { waitFor } from './support/poll.js';

const banner = (page) => page.locator('[data-update-banner]');

test('Update banner: a failed check shows nothing and is logged as skipped', async () => {
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript(() => {
        window.__fake.handlers['plugin:updater|check'] = () => {
          throw new Error('the release feed answered HTTP 404');
        };
      }),
  });
  const { page } = app;
  const warnings = [];
  page.on('console', (m) => m.type() === 'warning' && warnings.push(m.text()));
  await waitForCall(page, 'plugin:updater|check');
  await waitFor(() => warnings.some((w) => w.startsWith('[Quorvane] update check skipped:')), {
    what: 'the warning',
  });
  assert.equal(await banner(page).count(), 0);
});

test('Update banner: offers the version, a failed install can be retried, "Later" hides it', async () => {
  const app = await openApp({
    beforeLoad: (page) =>
      page.addInitScript(() => {
        const h = window.__fake.handlers;
        h['plugin:updater|check'] = () => ({
          rid: 7,
          version: '0.2.0',
          currentVersion: '0.1.3',
          date: '2026-12-01',
          body: '',
        });
        h['plugin:updater|download_and_install'] = () => {
          throw new Error('signature verification failed');
        };
      }),
  });
  const { page } = app;
  const errors = [];
  page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
  const b = banner(page);
  await b.waitFor();
  assert.match(await b.innerText(), /Update available\s+v0\.2\.0/);
  // Solid panel colour, not glass, and still above the zoom controls' layer.
  const look = await b.evaluate((el) => {
    const probe = document.createElement('div');
    probe.style.background = 'var(--qv-panel)';
    document.body.append(probe);
    const panel = getComputedStyle(probe).backgroundColor;
    probe.remove();
    const style = getComputedStyle(el);
    const zPanel = Number(
      getComputedStyle(document.documentElement).getPropertyValue('--qv-z-panel'),
    );
    return {
      panel,
      background: style.backgroundColor,
      blur: style.backdropFilter,
      z: Number(style.zIndex),
      zPanel,
    };
  });
  assert.equal(look.background, look.panel);
  assert.ok(!look.blur || look.blur === 'none', look.blur);
  assert.ok(look.z > look.zPanel, `${look.z} above ${look.zPanel}`);
  const install = b.getByRole('button', { name: 'Install & restart' });
  await install.click();
  await waitFor(() => errors.some((e) => e.startsWith('[Quorvane] update install failed:')), {
    what: 'the install failure',
  });
  assert.equal((await calls(page, 'plugin:updater|download_and_install'))[0].args.rid, 7);
  assert.equal((await calls(page, 'plugin:process|restart')).length, 0);
  await waitFor(() => install.isEnabled(), { what: 'the button back' });
  await b.getByRole('button', { name: 'Later' }).click();
  assert.equal(await banner(page).count(), 0);
});
