// Which start of each terminal the page's statuses are about. The back end numbers every start
// of a terminal id ("serial", growing through the run) and names it in "terminal:status" and
// "pty:exit": a restarted terminal's old process may end, and its end be heard, after the new
// one has begun, and that end must not mark the new one done.

/** A serial as the back end sends it; anything else (an older back end) is not checked. */
const serialOf = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : undefined);

export class StatusBook {
  /** `statuses`: the map the page shows, terminal id -> status text. */
  constructor(statuses) {
    this.statuses = statuses;
    this.latest = new Map(); // id -> the newest start heard of
    this.ended = new Map(); // id -> the newest start heard to have ended
  }

  /** Whether an event about start `serial` of `id` is about the newest start heard of. */
  current(id, serial) {
    const s = serialOf(serial);
    return s === undefined || s >= (this.latest.get(id) ?? 0);
  }

  /** "terminal:status" or "pty:exit" (status "done"). False when it was about an older start. */
  heard(id, status, serial) {
    const s = serialOf(serial);
    if (s !== undefined) {
      if (!this.current(id, s)) return false;
      // Its end was heard already (the exit, then the poller's "done"): nothing more to say.
      if (this.ended.has(id) && s <= this.ended.get(id)) return false;
      this.latest.set(id, s);
      if (status === 'done') this.ended.set(id, s);
    }
    this.statuses.set(id, status);
    return true;
  }

  /**
   * The back end's list at a page's load: what it knew when it answered. An event heard since
   * the page began listening is as new or newer, so the list only fills in the others.
   */
  listed(id, status, serial) {
    const s = serialOf(serial);
    if (s === undefined || !this.current(id, s) || this.latest.get(id) === s) return;
    this.latest.set(id, s);
    if (typeof status === 'string' && status !== '') this.statuses.set(id, status);
    else this.statuses.delete(id); // an older start's end heard meanwhile says nothing of this one
  }

  /** A new process runs under the id (a restart): an earlier one's "done" is not its status. */
  started(id) {
    if (this.statuses.get(id) === 'done' && this.ended.get(id) === this.latest.get(id))
      this.statuses.delete(id);
  }

  /** The terminal is gone from the canvas for good. */
  removed(id) {
    this.statuses.delete(id);
  }
}
