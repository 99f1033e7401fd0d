// The updater end to end: a test feed over HTTPS with a certificate made here, a release
// signed by the release tool, the banner's progress, a failed install and the restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { startApp, waitFor } from './webdriver.js';

const NEXT = process.env.QV_NEXT_VERSION;

function serve(routes, cert, key) {
  const server = createServer({ cert, key }, (req, res) => {
    const body = routes[req.url];
    if (body === undefined) {
      res.writeHead(404).end('not found');
      return;
    }
    routes.hits[req.url] = (routes.hits[req.url] ?? 0) + 1;
    res.writeHead(200, { 'content-length': body.length });
    res.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// The installed program (a copy of the test-only build under its own name), a key pair, the
// release archive of the next build and a loopback HTTPS server with a certificate made here.
async function prepare(work) {
  const tool = join(process.env.QV_BINARY_DIR, 'tools', 'quorvane-release');
  const name = basename(process.env.QV_APP);
  const installed = join(work, 'install', name);
  mkdirSync(join(work, 'install'));
  copyFileSync(process.env.QV_APP, installed);
  chmodSync(installed, 0o755);
  const pubkey = execFileSync(tool, ['keygen', join(work, 'release.key'), join(work, 'release.pub')])
    .toString()
    .trim();
  mkdirSync(join(work, 'stage'));
  copyFileSync(process.env.QV_APP_NEXT, join(work, 'stage', name));
  const archive = join(work, 'release.tar.gz');
  execFileSync('tar', ['-czf', archive, '-C', join(work, 'stage'), name]);
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-days', '2', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost',
    '-keyout', join(work, 'key.pem'), '-out', join(work, 'cert.pem')], { stdio: 'ignore' });
  const routes = { hits: {} };
  const server = await serve(routes, readFileSync(join(work, 'cert.pem')), readFileSync(join(work, 'key.pem')));
  const base = `https://localhost:${server.address().port}`;
  const sign = (version) =>
    execFileSync(tool, ['sign', '--key', join(work, 'release.key'), '--version', version, '--url',
      `${base}/release.tar.gz`, '--notes', 'Test release', '--out', work, archive]);
  const env = { QV_E2E_UPDATE_ENDPOINT: `${base}/updates/latest.json`, QV_E2E_UPDATE_PUBKEY: pubkey,
    QV_E2E_UPDATE_CA: join(work, 'cert.pem'), QV_E2E_NOTE_START: '1' };
  return { installed, archive, routes, server, sign, env };
}

test('a newer release is offered, a failed install can be retried, and the program restarts as the new version', async () => {
  assert.ok(process.env.QV_APP_NEXT && NEXT, 'QV_APP_NEXT and QV_NEXT_VERSION name the test release');
  const work = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
  let server;
  let s;
  let restartedPid;
  try {
    const r = await prepare(work);
    server = r.server;
    const { installed, routes } = r;
    r.sign(NEXT);
    const good = readFileSync(r.archive);
    routes['/updates/latest.json'] = readFileSync(join(work, 'latest.json'));
    // First a damaged download: its signature does not match.
    const damaged = Buffer.from(good);
    damaged[damaged.length >> 1] ^= 1;
    routes['/release.tar.gz'] = damaged;

    s = await startApp({ app: installed, env: r.env });
    await s.find('[data-update-banner]', { timeout: 20000 });
    const banner = await s.exec('return document.querySelector("[data-update-banner]").innerText');
    assert.match(banner, /Update available/);
    assert.match(banner, new RegExp(`v${NEXT.replaceAll('.', '\\.')}`));
    // Every text the install button shows goes to the exit log: the page goes with the restart.
    await s.exec(`const b = document.querySelector('[data-update-install]');
      new MutationObserver(() => window.__quorvane_ipc.invoke('e2e_mark', { text: 'button ' + b.textContent.trim() }))
        .observe(b, { childList: true, characterData: true, subtree: true });`);
    const button = () => s.exec(`const b = document.querySelector('[data-update-install]');
      return b && { text: b.textContent.trim(), disabled: b.disabled };`);

    await s.click(await s.find('[data-update-install]'));
    await waitFor(async () => routes.hits['/release.tar.gz'] === 1, { timeout: 60000, what: 'the first download' });
    await waitFor(async () => {
      const b = await button();
      return b && b.text === 'Install & restart' && !b.disabled;
    }, { timeout: 60000, what: 'the install button back after the failure' });
    assert.deepEqual(readFileSync(installed), readFileSync(process.env.QV_APP), 'the failed install left the program');

    routes['/release.tar.gz'] = good;
    await s.click(await s.find('[data-update-install]'));
    const log = await waitFor(() => {
      const l = s.exitLog();
      return l.includes(`start ${NEXT} `) && l;
    }, { timeout: 120000, what: 'the restart as the new version' });
    restartedPid = Number(new RegExp(`start ${NEXT.replaceAll('.', '\\.')} (\\d+)`).exec(log)[1]);
    assert.match(log, /button Installing 100%/);
    assert.ok(readFileSync(installed).equals(readFileSync(process.env.QV_APP_NEXT)), 'the new program is installed');
  } finally {
    if (restartedPid) {
      try {
        process.kill(restartedPid, 'SIGKILL');
      } catch {}
    }
    if (s) await s.close();
    server?.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test('a release signed for another version than the feed offers is not installed, and the program keeps running', async () => {
  assert.ok(process.env.QV_APP_NEXT && NEXT, 'QV_APP_NEXT and QV_NEXT_VERSION name the test release');
  const work = mkdtempSync(join(tmpdir(), 'qv-e2e-update-'));
  let server;
  let s;
  try {
    const r = await prepare(work);
    server = r.server;
    const { installed, routes } = r;
    // A genuine signature for a later version, offered by the feed under the next version.
    r.sign('99.0.0');
    const feed = JSON.parse(readFileSync(join(work, 'latest.json')));
    feed.version = NEXT;
    writeFileSync(join(work, 'latest.json'), JSON.stringify(feed));
    routes['/updates/latest.json'] = readFileSync(join(work, 'latest.json'));
    routes['/release.tar.gz'] = readFileSync(r.archive);

    s = await startApp({ app: installed, env: r.env });
    await s.find('[data-update-banner]', { timeout: 20000 });
    await s.click(await s.find('[data-update-install]'));
    await waitFor(async () => routes.hits['/release.tar.gz'] === 1, { timeout: 60000, what: 'the download' });
    await waitFor(async () => s.exec(`const b = document.querySelector('[data-update-install]');
      return b && b.textContent.trim() === 'Install & restart' && !b.disabled;`),
    { timeout: 60000, what: 'the install button back after the refusal' });
    assert.ok(readFileSync(installed).equals(readFileSync(process.env.QV_APP)), 'the program is unchanged');
    assert.deepEqual(readdirSync(join(work, 'install')), [basename(installed)], 'nothing left beside it');
    // Still the same process, answering.
    assert.equal(await s.exec('return document.title.length > 0'), true);
    assert.doesNotMatch(s.exitLog(), /start \S+ \d+[\s\S]*start /, 'no restart');
  } finally {
    if (s) await s.close();
    server?.close();
    rmSync(work, { recursive: true, force: true });
  }
});

test('channel messages from a background thread reach the page in order, once each', async () => {
  const s = await startApp();
  try {
    const count = 3000;
    await s.execAsync(`const done = arguments[arguments.length - 1];
      window.__got = [];
      const ch = window.__quorvane_ipc.channel((m) => window.__got.push(m.i));
      window.__quorvane_ipc.invoke('e2e_channel', { onEvent: ch, count: ${count} }).then(() => done(true));`);
    const got = await waitFor(async () => {
      const g = await s.exec('return window.__got');
      return g.length >= count && g;
    }, { timeout: 60000, what: 'every channel message' });
    assert.deepEqual(got, Array.from({ length: count }, (_, i) => i));
    // Messages for a channel the page has closed are dropped, not kept: the page's fetch of
    // them comes before a live channel's, which the layer answers in order.
    await s.execAsync(`const done = arguments[arguments.length - 1];
      const ipc = window.__quorvane_ipc;
      const closed = ipc.channel(() => {});
      window.__closedChannel = closed.id;
      closed.close();
      ipc.invoke('e2e_channel', { onEvent: closed, count: 500, now: true }).then(() => {
        const live = ipc.channel(() => done(true));
        ipc.invoke('e2e_channel', { onEvent: live, count: 1, now: true });
      });`);
    const closedId = await s.exec('return window.__closedChannel');
    assert.deepEqual(await s.invoke('plugin:__channel__|fetch', { channel: closedId }), { ok: [] });
    // The fetch needs no grant; a resource the updater never handed out is refused.
    assert.deepEqual(await s.invoke('plugin:__channel__|fetch', { channel: 999999 }), { ok: [] });
    assert.deepEqual(await s.invoke('plugin:resources|close', { rid: 12345 }), { err: 'resource id 12345 is invalid' });
    assert.deepEqual(await s.invoke('plugin:updater|download_and_install', { rid: 12345 }), {
      err: 'resource id 12345 is invalid',
    });
  } finally {
    await s.close();
  }
});
