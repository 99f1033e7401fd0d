// The workspace's autosave: the document saves a set time after its last change, and a save
// still waiting is written at once when the window closes. Meanwhile each changed document is
// handed to the back end (`hold`) shortly after the change, which writes it at the end of the
// run when the page cannot: when the display goes, the page's process goes with it.

/**
 * `save(doc)` writes a document and returns its promise. A document may be given as a function
 * that builds it: it is built once, when it is saved, however many changes came before.
 */
const built = (doc) => (typeof doc === 'function' ? doc() : doc);

// Short, so a change just before the display went is held; long enough that a drag is handed
// over once it rests rather than at every step.
export const HOLD_MS = 250;

/**
 * @param {(doc: unknown) => Promise<unknown>} save
 * @param {{ hold?: (doc: unknown) => unknown }} [options]
 */
export function createAutosave(save, { hold } = {}) {
  let timer = null;
  let holdTimer = null;
  let pending = null;
  let lastSeconds = null;
  const cancelHold = () => {
    clearTimeout(holdTimer);
    holdTimer = null;
  };
  return {
    /**
     * The document (or the interval) changed: it saves `seconds` after the last change. The
     * first call is the document as loaded, where nothing has changed yet.
     */
    changed(doc, seconds) {
      if (lastSeconds === null) {
        lastSeconds = seconds;
        return;
      }
      lastSeconds = seconds;
      clearTimeout(timer);
      pending = doc;
      timer = setTimeout(() => {
        timer = null;
        cancelHold();
        const d = pending;
        pending = null;
        save(built(d));
      }, seconds * 1000);
      if (hold) {
        cancelHold();
        holdTimer = setTimeout(() => {
          holdTimer = null;
          if (pending) hold(built(pending));
        }, HOLD_MS);
      }
    },
    /** Writes a pending save at once (the window is closing). */
    flush() {
      if (!pending) return undefined;
      clearTimeout(timer);
      timer = null;
      cancelHold();
      const d = pending;
      pending = null;
      return save(built(d));
    },
    dispose() {
      clearTimeout(timer);
      cancelHold();
      pending = null;
    },
  };
}
