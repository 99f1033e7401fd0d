// Hands what is not saved yet to the back end soon after it changed, so the end of the run can
// write it when the page cannot (the display went, and the page's process with it). At most one
// hand-over every HAND_OVER_MS, each with what is current when it goes: keys typed without a
// pause are handed over as they come, not once they stop.
export const HAND_OVER_MS = 50;

/**
 * `send(args)` hands over; `changed(current)` asks for a hand-over soon, where `current()` gives
 * the arguments then, or null when nothing is left unsaved by that time. `timers` has the
 * setTimeout and clearTimeout to use, looked up when used.
 * @param {(args: any) => unknown} send
 * @param {{ setTimeout: Function, clearTimeout: Function }} [timers]
 */
export function createHandOver(send, timers = globalThis) {
  let timer = null;
  let current = null;
  return {
    changed(get) {
      current = get;
      if (timer) return;
      timer = timers.setTimeout(() => {
        timer = null;
        const args = current?.();
        current = null;
        if (args) send(args);
      }, HAND_OVER_MS);
    },
    cancel() {
      if (timer) timers.clearTimeout(timer);
      timer = null;
      current = null;
    },
  };
}
