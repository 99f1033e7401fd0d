import { describe, expect, it } from 'vitest';
import { dragMove, nodeDrag, panDrag, resizeDrag } from './drag.js';

const at = (clientX, clientY, pointerId = 1) => ({ clientX, clientY, pointerId });

describe('dragMove', () => {
  it('a pan follows the pointer in screen pixels and changes no node', () => {
    const d = panDrag(at(10, 10), { panX: 5, panY: -5 });
    expect(dragMove(d, at(30, 0), 2, () => null)).toEqual({ panX: 25, panY: -15 });
  });

  it.each([
    [
      'a node moves in world units',
      (n) => nodeDrag(at(0, 0), n),
      { x: 110, y: 95, width: 300, height: 200 },
    ],
    [
      'a resize grows by world units',
      (n) => resizeDrag(at(0, 0), n),
      { x: 100, y: 100, width: 310, height: 195 },
    ],
    [
      'a resize stops at its minimum',
      (n) => resizeDrag(at(0, 0), n, { minWidth: 320, minHeight: 250 }),
      { x: 100, y: 100, width: 320, height: 250 },
    ],
  ])('%s', (_, start, expected) => {
    const n = { id: 'n', x: 100, y: 100, width: 300, height: 200 };
    const d = start(n);
    expect(dragMove(d, at(20, -10), 2, (id) => (id === 'n' ? n : null))).toBeNull();
    expect(n).toEqual({ id: 'n', ...expected });
  });

  it('another pointer, no drag, or a node gone since leave everything as it is', () => {
    const n = { id: 'n', x: 0, y: 0, width: 10, height: 10 };
    expect(dragMove(nodeDrag(at(0, 0), n), at(50, 50, 2), 1, () => n)).toBeNull();
    expect(dragMove(null, at(50, 50), 1, () => n)).toBeNull();
    expect(dragMove(nodeDrag(at(0, 0), n), at(50, 50), 1, () => undefined)).toBeNull();
    expect(n).toEqual({ id: 'n', x: 0, y: 0, width: 10, height: 10 });
  });
});
