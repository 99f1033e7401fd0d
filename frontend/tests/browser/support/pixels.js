// Comparing screenshots of the page: what a clip hides, what a rule changes.

// Strongly differing pixels between two screenshots of the same place (PNG bytes), counted in
// the page; antialiasing noise stays under the threshold, a cut-off stroke does not.
export const differingPixels = (page, a, b) =>
  page.evaluate(async ([a, b]) => {
    const load = async (s) => createImageBitmap(await (await fetch(`data:image/png;base64,${s}`)).blob());
    const [ia, ib] = await Promise.all([load(a), load(b)]);
    const c = new OffscreenCanvas(ia.width, ia.height).getContext('2d');
    c.drawImage(ia, 0, 0);
    const pa = c.getImageData(0, 0, ia.width, ia.height).data;
    c.clearRect(0, 0, ia.width, ia.height);
    c.drawImage(ib, 0, 0);
    const pb = c.getImageData(0, 0, ia.width, ia.height).data;
    let n = 0;
    for (let i = 0; i < pa.length; i += 4) {
      if (Math.max(Math.abs(pa[i] - pb[i]), Math.abs(pa[i + 1] - pb[i + 1]), Math.abs(pa[i + 2] - pb[i + 2])) > 96) n++;
    }
    return n;
  }, [a.toString('base64'), b.toString('base64')]);

/** Pixels that `change` (run in the page on the element, undone by `undo`) alters inside `clip`. */
export async function changedPixels(page, locator, clip, change, undo) {
  const before = await page.screenshot({ clip });
  await locator.evaluate(change);
  const after = await page.screenshot({ clip });
  await locator.evaluate(undo);
  return differingPixels(page, before, after);
}

/** Pixels of a one-line text that its own clip hides (the text must fit its width). */
export async function hiddenInk(page, line) {
  const b = await line.boundingBox();
  const clip = { x: b.x - 2, y: b.y - 8, width: b.width + 4, height: b.height + 16 };
  return changedPixels(page, line, clip,
    (e) => e.style.setProperty('overflow', 'visible', 'important'), (e) => e.style.removeProperty('overflow'));
}
