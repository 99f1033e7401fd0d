// The back-end events a component follows while it is mounted. Listeners are added one after
// another; one that arrives after the component went is removed at once.
import { listen } from '$lib/backend';
import { logFailure } from '$lib/stores/log.js';

export function subscriptions() {
  let disposed = false;
  const removers = [];
  return {
    get disposed() {
      return disposed;
    },
    /** Listens to each [event, handler] in turn; a failed listen is logged and skipped. */
    async listen(pairs) {
      for (const [event, handler] of pairs) {
        try {
          const u = await listen(event, handler);
          if (disposed) u();
          else removers.push(u);
        } catch (e) {
          logFailure(`listen ${event}`, e);
        }
      }
    },
    dispose() {
      disposed = true;
      for (const u of removers) u();
    },
  };
}
