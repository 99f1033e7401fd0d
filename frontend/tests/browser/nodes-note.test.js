import { test } from 'node:test';
import assert from 'node:assert/strict';
import { noteAt, openWorkspace } from './support/workspace.js';

const notes = {
  plan: '# Plan\n- a\n- b\nsee [site](https://example.org) and [x](javascript:alert(1))',
  evil: '<img src=x onerror="window.__pwned=1"> **bold**',
};

function setup(texts) {
  window.__fake.handlers.note_get = ({ name }) => {
    if (name === 'broken') throw new Error('unreadable');
    return texts[name] ?? '';
  };
}

test('a note loads, saves 600 ms after the last edit and at once on blur, and never without an edit', async () => {
  const app = await openWorkspace({
    clock: true,
    nodes: [noteAt('plan', 300, 80), noteAt('broken', 700, 80)],
    setup,
    arg: notes,
  });
  const { page } = app;
  await app.waitCall('note_get', 2);
  const editor = page.locator('.qv-node-slot', { hasText: 'plan' }).locator('textarea');
  await page.waitForFunction(() => document.querySelector('textarea')?.value.startsWith('# Plan'));
  assert.equal(await editor.getAttribute('placeholder'), 'Markdown note…');
  assert.equal(await editor.getAttribute('spellcheck'), 'false');
  const sets = () => app.calls('note_set').then((c) => c.map((x) => x.args));
  const background = () => page.mouse.click(1100, 760);

  // Clicking in and out writes nothing (an agent may have changed the note meanwhile).
  await editor.click();
  await background();
  const broken = page.locator('.qv-node-slot', { hasText: 'broken' }).locator('textarea');
  await broken.click();
  await background();
  await page.clock.runFor(2000);
  assert.deepEqual(await sets(), []);
  assert.ok(app.errors.some((e) => e.startsWith('[Quorvane] note_get failed:')));

  await editor.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('!!');
  await page.clock.runFor(300);
  await page.keyboard.type('?');
  await page.clock.runFor(599);
  assert.deepEqual(await sets(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await sets(), [
    { name: 'plan', content: notes.plan + '!!?', expected: notes.plan },
  ]);

  await page.keyboard.type('#');
  await background();
  assert.deepEqual((await sets()).length, 2, 'blur saves at once');
  assert.equal((await sets())[1].content, notes.plan + '!!?#');
  await page.clock.runFor(2000);
  assert.equal((await sets()).length, 2, 'the cancelled timer sends nothing more');
});

test('the mode button saves and shows the escaped preview', async () => {
  const app = await openWorkspace({
    nodes: [noteAt('plan', 300, 80), noteAt('evil', 700, 80)],
    setup,
    arg: notes,
  });
  const { page } = app;
  await app.waitCall('note_get', 2);
  const plan = page.locator('.qv-node-slot', { hasText: 'plan' });
  await page.waitForFunction(() =>
    [...document.querySelectorAll('textarea')].every((t) => t.value !== ''),
  );
  const modeButton = plan.locator('button.mode');
  assert.equal(await modeButton.getAttribute('title'), 'Preview');
  assert.equal(await modeButton.getAttribute('aria-label'), 'Show preview');
  await modeButton.click();
  assert.equal((await app.calls('note_set')).length, 0, 'no save without an edit');
  assert.equal(await plan.locator('.preview h1').innerText(), 'Plan');
  assert.equal(await plan.locator('.preview li').count(), 2);
  const link = plan.locator('.preview a');
  assert.equal(await link.count(), 1);
  assert.equal(await link.getAttribute('href'), 'https://example.org');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer');
  assert.equal(await modeButton.getAttribute('title'), 'Edit');

  const evil = page.locator('.qv-node-slot', { hasText: 'evil' });
  await evil.locator('textarea').click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' more');
  await evil.locator('button.mode').click();
  const set = (await app.calls('note_set')).map((c) => c.args);
  assert.deepEqual(set, [{ name: 'evil', content: notes.evil + ' more', expected: notes.evil }]);
  assert.equal(await evil.locator('.preview img').count(), 0);
  assert.ok(
    (await evil.locator('.preview').innerText()).includes('<img src=x onerror="window.__pwned=1">'),
  );
  assert.equal(await evil.locator('.preview strong').innerText(), 'bold');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await evil.locator('button.mode').click();
  await evil.locator('textarea').fill('   ');
  await evil.locator('button.mode').click();
  assert.equal(
    await evil.locator('.preview').innerText(),
    'Empty note — click the pencil icon to edit.',
  );
});

test('a pending note save is sent when the window closes', async () => {
  const app = await openWorkspace({
    clock: true,
    nodes: [noteAt('plan', 300, 80)],
    setup,
    arg: notes,
  });
  const { page } = app;
  await app.waitCall('note_get');
  await page.waitForFunction(() => document.querySelector('textarea')?.value !== '');
  await page.locator('textarea').click();
  await page.keyboard.type('Z');
  await page.evaluate(() => Promise.all(window.__fake.closeHooks.map((f) => f())));
  const set = (await app.calls('note_set')).map((c) => c.args.content);
  assert.equal(set.length, 1);
  assert.ok(set[0].includes('Z'));
});

// A notes store that an agent writes to behind the page's back, and that keeps a save made
// against an older text beside it, as the back end does (the first copy's name).
function sharedStore(initial) {
  const notes = (window.__notes = { ...initial });
  const h = window.__fake.handlers;
  h.note_get = ({ name }) => notes[name] ?? '';
  h.note_list = () => Object.keys(notes).map((name) => ({ name }));
  h.note_set = ({ name, content, expected }) => {
    if (expected !== undefined && (notes[name] ?? '') !== expected) {
      const copy = `${name} (my copy)`;
      notes[copy] = content;
      throw Object.assign(new Error('note changed since it was loaded'), {
        kind: 'conflict',
        detail: copy,
      });
    }
    notes[name] = content;
  };
}

test('an open note follows what agents write, and a save never overwrites their change', async () => {
  const app = await openWorkspace({
    clock: true,
    nodes: [noteAt('plan', 300, 80)],
    setup: sharedStore,
    arg: { plan: 'v1' },
  });
  const { page } = app;
  const slot = page.locator('.qv-node-slot', { hasText: 'plan' }).first();
  const editor = slot.locator('textarea');
  await page.waitForFunction(() => document.querySelector('textarea')?.value === 'v1');
  // An agent writes: the node shows it within about a second.
  await page.evaluate(() => (window.__notes.plan = 'v2 from an agent'));
  await page.clock.runFor(1100);
  await page.waitForFunction(() => document.querySelector('textarea').value === 'v2 from an agent');

  // The user types while an agent writes again: both are kept.
  await editor.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(' + mine');
  await page.evaluate(() => (window.__notes.plan = 'v3 from an agent'));
  await page.clock.runFor(700);
  await page.waitForFunction(() => window.__notes['plan (my copy)'] !== undefined);
  assert.equal(await page.evaluate(() => window.__notes.plan), 'v3 from an agent');
  assert.equal(
    await page.evaluate(() => window.__notes['plan (my copy)']),
    'v2 from an agent + mine',
  );
  await page.waitForFunction(() => document.querySelector('textarea').value === 'v3 from an agent');
  assert.match(await slot.getByRole('status').innerText(), /kept in the note “plan \(my copy\)”/);
  const copy = page.locator('.qv-node-slot:has(.name[title="plan (my copy)"])');
  await copy.waitFor();
  await page.waitForFunction(() =>
    [...document.querySelectorAll('textarea')].some((t) => t.value === 'v2 from an agent + mine'),
  );
});
