import { describe, expect, it } from 'vitest';
import { shortcutAction } from './shortcuts.js';

describe('shortcutAction', () => {
  it.each([
    [{ key: 'l', ctrlKey: true }, 'connect-mode'],
    [{ key: 'L', metaKey: true }, 'connect-mode'],
    [{ key: '+', ctrlKey: true, shiftKey: true }, 'zoom-in'],
    [{ key: '=', ctrlKey: true, shiftKey: true }, 'zoom-in'],
    [{ key: 'T', ctrlKey: true, shiftKey: true }, null],
    [{ key: 't', ctrlKey: true, altKey: true }, null],
    [{ key: 't', ctrlKey: true, metaKey: true }, null],
    [{ key: 't' }, null],
    [{ key: 'Delete', ctrlKey: true }, 'delete-selected'],
    [{ key: 'Backspace', metaKey: true }, 'delete-selected'],
    [{ key: '\\', ctrlKey: true }, 'fit-view'],
    [{ key: 'x', ctrlKey: true }, null],
  ])('%j -> %s', (e, action) => {
    expect(
      shortcutAction({ metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...e }),
    ).toBe(action);
  });
});
