// Headless Debian Chromium through playwright-core (never a downloaded browser).
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fakeOptions, fakeTransport } from './fake-transport.js';
import { closedAtEnd } from './closing.js';
import { startServer } from './server.js';

// Profiles not yet removed by their close(): a test that fails before it must not leave one.
const dataDirs = new Set();
process.on('exit', () => {
  for (const dir of dataDirs) rmSync(dir, { recursive: true, force: true });
});

export async function openApp({ fake = {}, beforeLoad } = {}) {
  const server = await startServer();
  const dataDir = mkdtempSync(join(tmpdir(), 'qv-chromium-'));
  dataDirs.add(dataDir);
  const context = await chromium.launchPersistentContext(dataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 1280, height: 832 },
  });
  const page = context.pages()[0] ?? (await context.newPage());
  await page.addInitScript(fakeTransport, fakeOptions(fake));
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url);
  return closedAtEnd({
    page,
    context,
    async close() {
      await context.close();
      await server.close();
      rmSync(dataDir, { recursive: true, force: true });
      dataDirs.delete(dataDir);
    },
  });
}
