// Helpers for the frame's browser tests: open the app with a saved document, preferences and
// back-end answers of the test's choosing, and read what the page sent.
import { openApp } from './browser.js';

/**
 * `doc` answers load_workspace, `prefs` get_preferences, `ropes` connections_list;
 * `answers` maps further commands to fixed answers.
 */
export async function openFrame({
  doc,
  prefs,
  ropes,
  answers = {},
  clock = false,
  countFrames = false,
} = {}) {
  return openApp({
    beforeLoad: async (page) => {
      if (countFrames) {
        // window.__frames: {requested, pending, maxPending} of the page's animation frames.
        await page.addInitScript(() => {
          const raf = window.requestAnimationFrame.bind(window);
          const caf = window.cancelAnimationFrame.bind(window);
          const f = (window.__frames = { requested: 0, pending: 0, maxPending: 0 });
          const live = new Set();
          window.requestAnimationFrame = (cb) => {
            f.requested++;
            const id = raf((t) => {
              live.delete(id);
              f.pending--;
              cb(t);
            });
            live.add(id);
            f.maxPending = Math.max(f.maxPending, ++f.pending);
            return id;
          };
          window.cancelAnimationFrame = (id) => {
            if (live.delete(id)) f.pending--;
            caf(id);
          };
        });
      }
      if (clock) {
        // Paused: only runFor moves time, so idle intervals are exact.
        await page.clock.install({ time: new Date('2025-01-01T00:00:00Z') });
        await page.clock.pauseAt(new Date('2025-01-01T00:00:01Z'));
      }
      await page.addInitScript(
        ({ doc, prefs, ropes, answers }) => {
          const h = window.__fake.handlers;
          for (const [cmd, value] of Object.entries(answers)) h[cmd] = () => value;
          if (doc) h.load_workspace = () => doc;
          if (prefs) h.get_preferences = () => prefs;
          if (ropes) h.connections_list = () => window.__fakeRopes ?? ropes;
        },
        { doc, prefs, ropes, answers },
      );
    },
  });
}

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => !c || x.cmd === c), cmd);

export const waitForCall = (page, cmd, count = 1) =>
  page.waitForFunction(
    ([c, n]) => window.__fake.calls.filter((x) => x.cmd === c).length >= n,
    [cmd, count],
  );

/** Resolves once the document has been loaded (connections_list is the load's last call). */
export const loaded = (page) => waitForCall(page, 'connections_list');

/** {panX, panY, zoom} read from the world layer's transform. */
export async function worldView(page) {
  const t = await page.locator('.qv-world').getAttribute('style');
  const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([-\d.e]+)\)/.exec(t);
  return { panX: Number(m[1]), panY: Number(m[2]), zoom: Number(m[3]) };
}

/** Node slots in list order: {id, kind, x, y, width, height, selected}. */
export function nodeSlots(page) {
  return page.$$eval('.qv-node-slot', (els) =>
    els.map((el) => {
      const m = /translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(el.style.transform);
      return {
        id: el.dataset.nodeId,
        kind: el.dataset.kind,
        x: Number(m[1]),
        y: Number(m[2]),
        width: parseFloat(el.style.width),
        height: parseFloat(el.style.height),
        selected: el.hasAttribute('data-selected'),
        z: Number(el.style.zIndex),
      };
    }),
  );
}

export const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]);
