// Keyboard focus in a dialog: it opens on its first field, so typing goes into the dialog and
// never to the canvas or a terminal behind it.

const TEXT_FIELDS =
  'input:not([type=checkbox]):not([type=radio]):not([type=button]):not([type=submit]):not([type=reset]):not([type=hidden]), textarea, select';
const CONTROLS = 'button, input, textarea, select, [tabindex]:not([tabindex="-1"])';

const usable = (el) => !el.disabled && el.getClientRects().length > 0; // not in a hidden tab

/**
 * Focuses the first visible text field in `panel`, else its first control, else the panel.
 * `textFirst` false: the first control whatever it is (a page of choices).
 */
export function focusFirstField(panel, { textFirst = true } = {}) {
  if (!panel) return;
  const first = (sel) => [...panel.querySelectorAll(sel)].find(usable);
  const target = (textFirst ? first(TEXT_FIELDS) : null) ?? first(CONTROLS) ?? panel;
  target.focus({ preventScroll: true });
  if (target.tagName === 'INPUT' && typeof target.select === 'function') target.select();
}
