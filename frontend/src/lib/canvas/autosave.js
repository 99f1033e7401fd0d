// The workspace's autosave: the document saves a set time after its last change, and a save
// still waiting is written at once when the window closes.

/**
 * `save(doc)` writes a document and returns its promise. A document may be given as a function
 * that builds it: it is built once, when it is saved, however many changes came before.
 */
const built = (doc) => (typeof doc === 'function' ? doc() : doc);

export function createAutosave(save) {
  let timer = null;
  let pending = null;
  let lastSeconds = null;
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
        const d = pending;
        pending = null;
        save(built(d));
      }, seconds * 1000);
    },
    /** Writes a pending save at once (the window is closing). */
    flush() {
      if (!pending) return undefined;
      clearTimeout(timer);
      timer = null;
      const d = pending;
      pending = null;
      return save(built(d));
    },
    dispose() {
      clearTimeout(timer);
      pending = null;
    },
  };
}
