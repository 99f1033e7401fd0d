// A role an agent makes with the tool is offered by the New terminal dialog of a page that
// was already up, without loading it again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

test('the New terminal dialog offers a role made with the tool after the page loaded', async () => {
  const s = await startApp({ env: { SHELL: '/bin/bash' } });
  try {
    await waitFor(() => s.exec(`return !!document.querySelector('button[aria-label="Add terminal"]')`), {
      timeout: 30000, what: 'the toolbar',
    });
    const roles = join(s.home, '.quorvane', 'roles');
    assert.deepEqual(await s.invoke('pty_spawn', { terminalId: 'e2e-agent', name: 'Agent', rows: 30, cols: 200, command: null }), { ok: null });
    await s.invoke('pty_write', { terminalId: 'e2e-agent', data: `quorvane role create 'Made by the tool' 'Check the diff.'\r` });
    await waitFor(() => existsSync(roles) && readdirSync(roles).length === 1, { timeout: 30000, what: 'the role on disk' });

    await s.exec(`document.querySelector('button[aria-label="Add terminal"]').click()`);
    await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="New terminal"]')`), { what: 'the dialog' });
    await s.exec(`[...document.querySelectorAll('[role="dialog"] [role="tab"]')].find((t) => t.textContent === 'Role').click()`);
    const names = await waitFor(() => s.exec(`const cards = [...document.querySelectorAll('[role="dialog"] [data-role-card] .name')];
      return cards.length ? cards.map((c) => c.textContent) : null;`), { what: 'a role card' });
    assert.deepEqual(names, ['Made by the tool']);
  } finally {
    await s.close();
  }
});
