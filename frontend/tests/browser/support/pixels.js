// Comparing screenshots of the page: what a clip hides, what a rule changes.
import { waitFor } from './poll.js';

// Strongly differing pixels between two screenshots of the same place (PNG bytes), counted in
// the page; antialiasing noise stays under the threshold, a cut-off stroke does not.
export const differingPixels = (page, a, b) =>
  page.evaluate(
    async ([a, b]) => {
      const load = async (s) =>
        createImageBitmap(await (await fetch(`data:image/png;base64,${s}`)).blob());
      const [ia, ib] = await Promise.all([load(a), load(b)]);
      const c = new OffscreenCanvas(ia.width, ia.height).getContext('2d');
      c.drawImage(ia, 0, 0);
      const pa = c.getImageData(0, 0, ia.width, ia.height).data;
      c.clearRect(0, 0, ia.width, ia.height);
      c.drawImage(ib, 0, 0);
      const pb = c.getImageData(0, 0, ia.width, ia.height).data;
      let n = 0;
      for (let i = 0; i < pa.length; i += 4) {
        if (
          Math.max(
            Math.abs(pa[i] - pb[i]),
            Math.abs(pa[i + 1] - pb[i + 1]),
            Math.abs(pa[i + 2] - pb[i + 2]),
          ) > 96
        )
          n++;
      }
      return n;
    },
    [a.toString('base64'), b.toString('base64')],
  );

// A screenshot of the place `at()` gives, once two in a row are alike in place and pixels: what
// is drawn there has settled (fonts swapped in, the zoom applied, the raster redone). Anything
// still changing would count as changed by the rule under test.
async function settledShot(page, at) {
  let last = null;
  return waitFor(
    async () => {
      const clip = await at();
      const png = await page.screenshot({ clip });
      const alike =
        last && JSON.stringify(last.clip) === JSON.stringify(clip) && last.png.equals(png);
      last = { clip, png };
      return alike ? last : null;
    },
    { timeout: 20000, what: 'the place drawn alike twice in a row' },
  );
}

/**
 * Pixels that `change` (run in the page on the element, undone by `undo`) alters inside `clip`
 * (a rectangle, or an async function giving it), measured on a settled picture.
 */
export async function changedPixels(page, locator, clip, change, undo) {
  const { clip: at, png: before } = await settledShot(
    page,
    typeof clip === 'function' ? clip : async () => clip,
  );
  await locator.evaluate(change);
  const after = await page.screenshot({ clip: at });
  await locator.evaluate(undo);
  return differingPixels(page, before, after);
}

/**
 * Pixels of a one-line text that its own clip hides (the text must fit its width). Only the
 * line's own ink is drawn meanwhile: a neighbour reaching into the place looked at (a file's
 * folder under its name) is painted again when the line's clip changes, at times a pixel over,
 * and those pixels would count as the line's.
 */
export async function hiddenInk(page, line) {
  const around = async () => {
    const b = await line.boundingBox();
    return { x: b.x - 2, y: b.y - 8, width: b.width + 4, height: b.height + 16 };
  };
  await line.evaluate((e) => {
    document.documentElement.style.setProperty('visibility', 'hidden', 'important');
    e.style.setProperty('visibility', 'visible', 'important');
  });
  try {
    return await changedPixels(
      page,
      line,
      around,
      (e) => e.style.setProperty('overflow', 'visible', 'important'),
      (e) => e.style.removeProperty('overflow'),
    );
  } finally {
    await line.evaluate((e) => {
      document.documentElement.style.removeProperty('visibility');
      e.style.removeProperty('visibility');
    });
  }
}
