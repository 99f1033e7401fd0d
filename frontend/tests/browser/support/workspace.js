// Opens the app on a stored workspace, with optional page-side handlers for the fake back end.
// One headless Chromium serves every test of a file, each test in a fresh browser context:
// starting a browser per test costs seconds on a busy machine.
import { after } from 'node:test';
import { chromium } from 'playwright-core';
import { fakeOptions, fakeTransport } from './fake-transport.js';
import { closedAtEnd } from './closing.js';
import { startServer } from './server.js';

let shared = null; // Promise of {browser, server}

function sharedBrowser() {
  shared ??= (async () => ({
    browser: await chromium.launch({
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
    }),
    server: await startServer(),
  }))();
  return shared;
}

after(async () => {
  if (!shared) return;
  const { browser, server } = await shared;
  await browser.close();
  await server.close();
});

async function openApp({ beforeLoad, contextOptions }) {
  const { browser, server } = await sharedBrowser();
  const context = await browser.newContext({
    viewport: { width: 1280, height: 832 },
    ...contextOptions,
  });
  const page = await context.newPage();
  await page.addInitScript(fakeTransport, fakeOptions());
  if (beforeLoad) await beforeLoad(page);
  await page.goto(server.url);
  return closedAtEnd({ page, context, close: () => context.close() });
}

const CLOCK_START = Date.UTC(2026, 0, 1);

/**
 * nodes: saved nodes of the workspace document; setup: a function run in the page before the app
 * starts (it can set `window.__fake.handlers`), with `arg`; clock: page.clock installed, and paused
 * once the page has loaded; contextOptions: the browser context's (deviceScaleFactor, ...).
 */
export async function openWorkspace({
  nodes = [],
  camera = { x: 0, y: 0, zoom: 1 },
  setup,
  arg,
  clock = false,
  contextOptions,
} = {}) {
  const errors = [];
  const app = await openApp({
    contextOptions,
    beforeLoad: async (page) => {
      page.on('console', (m) => m.type() === 'error' && errors.push(m.text()));
      page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
      if (clock) await page.clock.install({ time: CLOCK_START });
      await page.addInitScript(
        (doc) => {
          window.__fake.handlers.load_workspace = () => doc;
        },
        { nodes, camera, connections: [] },
      );
      if (setup) await page.addInitScript(setup, arg);
    },
  });
  const { page } = app;
  // Time stands still from here on; tests move it with page.clock.runFor. The pause lies far
  // enough ahead of the start that a slow load never passes it.
  if (clock) await page.clock.pauseAt(CLOCK_START + 10 * 60 * 1000);
  return {
    ...app,
    errors,
    calls: (cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd),
    waitCall: (cmd, n = 1) =>
      page.waitForFunction(
        ([c, k]) => window.__fake.calls.filter((x) => x.cmd === c).length >= k,
        [cmd, n],
        { timeout: 5000 },
      ),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    nodeId: (name) =>
      page.locator('.qv-node-slot', { hasText: name }).first().getAttribute('data-node-id'),
  };
}

export const terminalAt = (name, x = 260, y = 80, extra = {}) => ({
  id: 'saved-' + name,
  name,
  x,
  y,
  width: 600,
  height: 360,
  kind: 'terminal',
  ...extra,
});
export const noteAt = (name, x = 900, y = 80, extra = {}) => ({
  id: 'saved-' + name,
  name,
  x,
  y,
  width: 300,
  height: 260,
  kind: 'note',
  ...extra,
});

// A terminal node's text as its emulator holds it (the renderer draws into a canvas, so the
// document has no text to read). The function runs in the page.
function emulatorText(id) {
  const host = document.querySelector(
    `.qv-node-slot[data-node-id="${id}"] [data-terminal-area] .host`,
  );
  const term = host?.__qvTerm;
  if (!term) return null;
  const b = term.buffer.active;
  const rows = [];
  for (let y = 0; y < b.length; y++) rows.push(b.getLine(y).translateToString(true));
  return rows.join('\n');
}

export const screenText = (page, id) => page.evaluate(emulatorText, id);

/** Waits until a terminal node's text holds `text` (or, with `present` false, does not). */
export const waitForScreen = (page, id, text, present = true) =>
  page.waitForFunction(
    `((${emulatorText})(${JSON.stringify(id)}) ?? '').includes(${JSON.stringify(text)}) === ${present}`,
  );

/**
 * Waits until what a terminal node's emulator parsed is drawn: its writes parsed, every font face
 * loaded (a row drawn with a fallback is drawn again once its face comes), two frames on (a draw
 * waits for its frame), and no draw of the canvas renderer put off to a later one. The page polls
 * itself, frame by frame, and answers once that holds.
 */
export async function waitForDrawn(page, id) {
  const done = await page.evaluate(async (i) => {
    const term = document.querySelector(
      `.qv-node-slot[data-node-id="${i}"] [data-terminal-area] .host`,
    ).__qvTerm;
    await new Promise((r) => term.write('', r));
    const frame = () => new Promise((r) => requestAnimationFrame(r));
    const deadline = performance.now() + 20000;
    while (performance.now() < deadline) {
      await document.fonts.ready;
      await frame();
      await frame();
      if (document.fonts.status !== 'loaded') continue;
      const renderer = term._core._renderService._renderer.value;
      if (!renderer?.skipped && !renderer?.skipTimer) return true;
    }
    return false;
  }, id);
  if (!done) throw new Error('the page did not draw what it had parsed, its fonts loaded');
}
