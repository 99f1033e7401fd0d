// Text the web view takes as an input-method commit with no composition begun. A key that
// carries a code point no key of the keyboard map has (each code point of an emoji typed as X
// key events, as emoji pickers, on-screen keyboards and `xdotool type` send) comes as a keydown
// of key code 229, an input of the text and a compositionend alone. The emulator reads such text
// from how its text area changed across the keydown, and again at the compositionend from where
// its last composition began; the web view rewrites the spaces in the text area as text follows
// them, so the first read took all the text area held, and the second resent the tail: pieces
// of a cluster came twice and a line grew with every such key. Here the text goes once, as the
// input event carries it; compositions begun as such (an input method's preedit) stay the
// emulator's.

/** Watches `area`, the emulator's parent, ahead of the emulator; `send` takes text for the program. */
export function commitsOnce(area, send) {
  let composing = false;
  const listeners = {
    compositionstart: () => (composing = true),
    compositionend: (e) => {
      if (!composing) e.stopPropagation();
      composing = false;
    },
    keydown: (e) => {
      if (e.keyCode === 229 && !composing && !e.isComposing) e.stopPropagation();
    },
    input: (e) => {
      if (composing || e.inputType !== 'insertFromComposition' || !e.data) return;
      e.stopPropagation();
      send(e.data);
    },
  };
  for (const [type, f] of Object.entries(listeners)) area.addEventListener(type, f, true);
  return () => {
    for (const [type, f] of Object.entries(listeners)) area.removeEventListener(type, f, true);
  };
}
