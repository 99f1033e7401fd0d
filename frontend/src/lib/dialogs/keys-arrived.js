// Under load the web view hands key presses to the page one at a time, each once the page has
// taken the one before, and clicks apart from them: a confirming click can reach the page before
// the last keys typed ahead of it, while the field still lacks their letters. The program counts
// the key presses it hands on; a confirm first waits until the page has seen as many.
import { keysPressed } from '$lib/backend/api.js';

// A count that cannot agree any more (keys the page never saw as such) stops a confirm no longer.
export const LONGEST_WAIT_MS = 5000;

/** `ask()` resolves with the program's count; `target` is where the page's keys pass. */
export function createKeyCount({ ask, target, timers = globalThis }) {
  let seen = 0;
  // The program's count less the page's with no key on its way: keys handed on before the page
  // counted (its load), and what a wait that gave up learned.
  let ahead = null;
  const waiting = new Set();
  target.addEventListener(
    'keydown',
    () => {
      seen += 1;
      for (const check of [...waiting]) check();
    },
    true,
  );
  const pressed = async () => {
    try {
      const n = await ask();
      return typeof n === 'number' ? n : null;
    } catch {
      return null;
    }
  };
  const learned = pressed().then((n) => {
    if (n !== null) ahead = n - seen;
  });
  return {
    /** Resolves once every key pressed before the call has reached the page (or it waited long enough). */
    async arrived() {
      await learned;
      const n = await pressed();
      if (n === null || ahead === null) return;
      const due = n - ahead;
      if (seen >= due) return;
      await new Promise((resolve) => {
        const done = () => {
          waiting.delete(check);
          timers.clearTimeout(timer);
          resolve();
        };
        // The last key's letter goes into the field after its keydown, in the same task.
        const check = () => {
          if (seen >= due) timers.setTimeout(done, 0);
        };
        const timer = timers.setTimeout(() => {
          ahead = n - seen;
          done();
        }, LONGEST_WAIT_MS);
        waiting.add(check);
      });
    },
  };
}

const pageKeys =
  typeof window === 'undefined'
    ? null
    : createKeyCount({ ask: () => keysPressed({}), target: window });

/** Every key typed before the confirming click or key is in the fields once this resolves. */
export const keysArrived = () => pageKeys?.arrived() ?? Promise.resolve();

/**
 * A press on a confirming button (its `mousedown`) leaves the focus in the field typed into: keys
 * still on their way then land where they were typed, not on the button.
 */
export const keepFocus = (e) => e.preventDefault();

/**
 * A dialog's confirm: `act()` once every key typed before it is in the fields. A second confirm
 * meanwhile does nothing, and nothing is done once `isOpen()` is false (the dialog closed).
 */
export function afterKeys(act, isOpen) {
  let confirming = false;
  return async () => {
    if (confirming) return;
    confirming = true;
    await keysArrived();
    confirming = false;
    if (isOpen()) act();
  };
}
