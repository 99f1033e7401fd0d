// The back-end events a component follows while it is mounted. Each listen is a round trip to
// the back end, and the start waits for them before it loads the workspace: they are asked for
// all at once, not one after another. One that arrives after the component went is removed at
// once.
import { listen } from '$lib/backend';
import { logFailure } from '$lib/stores/log.js';

export function subscriptions() {
  let disposed = false;
  const removers = [];
  return {
    get disposed() {
      return disposed;
    },
    /** Listens to every [event, handler] at once; a failed listen is logged and skipped. */
    async listen(pairs) {
      await Promise.all(
        pairs.map(async ([event, handler]) => {
          try {
            const u = await listen(event, handler);
            if (disposed) u();
            else removers.push(u);
          } catch (e) {
            logFailure(`listen ${event}`, e);
          }
        }),
      );
    },
    dispose() {
      disposed = true;
      for (const u of removers) u();
    },
  };
}
