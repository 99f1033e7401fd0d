// The real program under Xvfb, driven through WebKitWebDriver.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

test('the window shows the embedded front end and speaks to the back end', async () => {
  const s = await startApp();
  try {
    assert.equal(await s.title(), 'Quorvane');
    assert.deepEqual(await s.invoke('plugin:window|title'), { ok: 'Quorvane' });
    assert.deepEqual(await s.invoke('plugin:app|name'), { ok: 'Quorvane' });
    assert.deepEqual(await s.invoke('plugin:app|version'), { ok: process.env.QV_VERSION });
    assert.deepEqual(await s.invoke('plugin:app|identifier'), { ok: 'com.quorvane.app' });
    assert.deepEqual(await s.invoke('plugin:window|set_title', { title: 'x' }), {
      err: 'Command plugin:window|set_title not allowed by ACL',
    });
    assert.deepEqual(await s.invoke('plugin:opener|open_url', { url: 'ftp://example.org' }), {
      err: 'Not allowed to open url ftp://example.org',
    });
    assert.deepEqual(await s.invoke('plugin:opener|open_path', { path: 'relative/x' }), {
      err: 'Not allowed to open path relative/x',
    });
    assert.deepEqual(await s.invoke('no_such_command'), { err: 'Command no_such_command not found' });
  } finally {
    await s.close();
  }
});

test('events from a background thread arrive in order, as data', async () => {
  const s = await startApp();
  try {
    const text = 'quote " backslash \\ line\u2028sep emoji 😀 </script>';
    await s.execAsync(`const done = arguments[arguments.length - 1];
      window.__got = [];
      window.__quorvane_ipc.listen('e2e:ping', (e) => window.__got.push(e.payload)).then(() => done(true));`);
    assert.deepEqual(await s.invoke('e2e_emit', { event: 'e2e:ping', count: 500, text }), { ok: null });
    // An event nobody listens to is dropped without harm.
    await s.invoke('e2e_emit', { event: 'e2e:nobody', count: 3, text });
    const got = await waitFor(async () => {
      const g = await s.exec('return window.__got');
      return g.length >= 500 ? g : null;
    }, { what: '500 events' });
    assert.equal(got.length, 500);
    got.forEach((p, i) => assert.deepEqual(p, { i, text }));
  } finally {
    await s.close();
  }
});

test('closing the window lets the page flush, then the program ends with 0', async () => {
  const s = await startApp();
  try {
    await s.exec(`window.__quorvane_ipc.onCloseRequested(() =>
      new Promise((r) => setTimeout(r, 100)).then(() => window.__quorvane_ipc.invoke('e2e_mark', { text: 'flushed' })));`);
    await s.invoke('e2e_close');
    const log = await waitFor(() => (s.exitLog().includes('exit') ? s.exitLog() : null), { what: 'exit' });
    assert.equal(log, 'flushed\nexit 0\n');
    // The run's folder (the tool's copy) went with it.
    assert.deepEqual(readdirSync(join(s.home, 'tmp')).filter((n) => n.startsWith('quorvane-')), []);
  } finally {
    await s.close();
  }
});

test('the assistant answers for its provider; with none it says so', async () => {
  const s = await startApp({ env: { QUORVANE_LLM: 'none' } });
  try {
    assert.deepEqual(await s.invoke('quory_status'), { ok: { available: false, provider: 'none' } });
    const r = await s.invoke('quory_send', { message: 'Hallo' });
    assert.ok(r.err?.startsWith('Quory: '), JSON.stringify(r));
  } finally {
    await s.close();
  }
});
