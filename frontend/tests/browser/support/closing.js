// Every app a test opens closes when the test ends, passed or failed, so no test spells the
// frame itself; a test that opens one app after another may still close each as it goes.
import { afterEach } from 'node:test';

const open = new Set();

afterEach(async () => {
  const apps = [...open];
  open.clear();
  await Promise.all(apps.map((close) => close()));
});

/** `app` with its close() run once, by the test or at the test's end, whichever comes first. */
export function closedAtEnd(app) {
  let closing = null;
  const close = () => {
    open.delete(close);
    closing ??= app.close();
    return closing;
  };
  open.add(close);
  return { ...app, close };
}
