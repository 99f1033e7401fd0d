// Copying out of a terminal as Linux terminals do: Ctrl+Shift+C or Ctrl+Insert copies the
// emulator's selection; Ctrl+C stays the interrupt the program receives.

/** The copy chord: Ctrl+Shift+C, or Ctrl+Insert (no Alt, no Meta). */
export function isCopyChord(e) {
  if (!e.ctrlKey || e.altKey || e.metaKey) return false;
  if (e.key === 'Insert') return !e.shiftKey;
  return e.shiftKey && (e.code === 'KeyC' || e.key === 'C' || e.key === 'c');
}

/**
 * Puts `text` on the clipboard. Inside the key press a copy command reaches the emulator's own
 * copy handler, which hands the selection to the clipboard; the asynchronous clipboard of the
 * page is the fallback.
 * @param {string} text
 * @param {Pick<Document, 'execCommand'>} [doc]
 * @param {Pick<Clipboard, 'writeText'>} [clipboard]
 */
export function copyToClipboard(
  text,
  doc = globalThis.document,
  clipboard = globalThis.navigator?.clipboard,
) {
  let copied;
  try {
    copied = doc?.execCommand?.('copy') === true;
  } catch {
    copied = false;
  }
  if (copied) return Promise.resolve(true);
  if (!clipboard?.writeText) return Promise.resolve(false);
  return clipboard.writeText(text).then(
    () => true,
    () => false,
  );
}

/**
 * xterm's custom key handler: the copy chord copies the selection (when there is one) and never
 * reaches the program; every other key goes on as usual.
 */
export function copyKeyHandler(term, copy = copyToClipboard) {
  return (e) => {
    if (!isCopyChord(e)) return true;
    if (e.type === 'keydown') {
      const text = term.getSelection();
      if (text) copy(text);
    }
    e.preventDefault?.();
    return false;
  };
}
