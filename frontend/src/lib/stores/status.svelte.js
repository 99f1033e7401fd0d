import { SvelteMap } from 'svelte/reactivity';
import { listen } from '$lib/backend';
import { logFailure } from './log.js';

/** The status store: terminal id -> last status heard ("working", "awaiting", "idle", "done"). */
export const status = new SvelteMap();

let started = null;

/** Registers the three status listeners once per page life. */
export function initStatusListener() {
  if (started) return started;
  const withId = (fn) => ({ payload }) => {
    if (typeof payload?.terminalId === 'string') fn(payload);
  };
  started = Promise.all([
    listen('terminal:status', withId((p) => status.set(p.terminalId, p.status))),
    listen('terminal:removed', withId((p) => status.delete(p.terminalId))),
    listen('pty:exit', withId((p) => status.set(p.terminalId, 'done'))),
  ]).catch((e) => logFailure('initStatusListener', e));
  return started;
}
