import { SvelteMap } from 'svelte/reactivity';
import { listen } from '$lib/backend';
import { logFailure } from './log.js';
import { StatusBook } from './status-book.js';

/** The status store: terminal id -> last status heard ("working", "awaiting", "idle", "done"). */
export const status = new SvelteMap();

/** Which start of each terminal those statuses are about (see StatusBook). */
export const statusBook = new StatusBook(status);

let started = null;

/** Registers the three status listeners once per page life. */
export function initStatusListener() {
  if (started) return started;
  const withId =
    (fn) =>
    ({ payload }) => {
      if (typeof payload?.terminalId === 'string') fn(payload);
    };
  started = Promise.all([
    listen(
      'terminal:status',
      withId((p) => statusBook.heard(p.terminalId, p.status, p.serial)),
    ),
    listen(
      'terminal:removed',
      withId((p) => statusBook.removed(p.terminalId)),
    ),
    listen(
      'pty:exit',
      withId((p) => statusBook.heard(p.terminalId, 'done', p.serial)),
    ),
  ]).catch((e) => logFailure('initStatusListener', e));
  return started;
}
