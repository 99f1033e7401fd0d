import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openWorkspace, screenText, terminalAt, waitForScreen } from './support/workspace.js';

test('a local terminal spawns with its size, shows its output, and ends with the end line', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1'), terminalAt('Terminal 2', 260, 500)],
  });
  const { page } = app;
  await app.waitCall('pty_spawn', 2);
  const id = await app.nodeId('Terminal 1');
  const spawn = (await app.calls('pty_spawn')).find((c) => c.args.terminalId === id).args;
  assert.equal(spawn.name, 'Terminal 1');
  assert.equal(spawn.command, null);
  assert.ok(spawn.rows > 0 && spawn.cols > 0, JSON.stringify(spawn));
  const slot = page.locator(`.qv-node-slot[data-node-id="${id}"]`);
  assert.equal(await slot.locator('.name').getAttribute('title'), id);

  await app.emit('pty:output', { terminalId: id, data: 'hello \x1b[31mworld\x1b[0m\r\n' });
  await app.emit('pty:output', { terminalId: 'someone-else', data: 'NOT MINE' });
  await waitForScreen(page, id, 'hello world');
  assert.ok(!(await screenText(page, id)).includes('NOT MINE'));

  assert.equal(await slot.locator('[data-life]').getAttribute('data-life'), 'alive');
  await app.emit('pty:exit', { terminalId: id });
  await waitForScreen(page, id, '[Prozess beendet]');
  assert.equal(await slot.locator('[data-life]').getAttribute('data-life'), 'dead');
  const other = await app.nodeId('Terminal 2');
  assert.equal(
    await page.locator(`[data-node-id="${other}"] [data-life]`).getAttribute('data-life'),
    'alive',
  );
});

test('the emulator holds every private part the page reaches, where the page reads it', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  await app.emit('pty:output', { terminalId: id, data: 'ready\r\n' });
  await waitForScreen(app.page, id, 'ready');
  assert.deepEqual(
    app.errors.filter((e) => e.includes('emulator check')),
    [],
    'the page logs the parts it misses',
  );
});

test('the status mark follows the status store with its German titles', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  const mark = page.locator(`[data-node-id="${id}"] [data-status]`);
  assert.equal(await mark.count(), 0);
  for (const [status, title] of [
    ['working', 'Agent arbeitet'],
    ['awaiting', 'Agent wartet auf deine Eingabe'],
    ['idle', 'Agent ist ruhig (Turn fertig)'],
    ['done', 'Agent-Prozess beendet'],
  ]) {
    await app.emit('terminal:status', { terminalId: id, status });
    await page.waitForFunction(
      ([i, s]) =>
        document.querySelector(`[data-node-id="${i}"] [data-status]`)?.dataset.status === s,
      [id, status],
    );
    assert.equal(await mark.getAttribute('title'), title);
    assert.equal(await mark.getAttribute('aria-label'), title);
  }

  // The "system" terminal theme follows the theme tokens, also when the system switches.
  // The emulator takes the tokens again once the theme attribute changed: wait for its colour.
  const background = (want) =>
    page.waitForFunction(
      ([i, w]) =>
        getComputedStyle(document.querySelector(`[data-node-id="${i}"] .xterm-scrollable-element`))
          .backgroundColor === w,
      [id, want],
    );
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'));
  await background('rgb(22, 22, 24)');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light');
  await background('rgb(255, 255, 255)');
});

test('typing goes out with pty_write in order; output while unselected marks attention', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  await app.emit('pty:output', { terminalId: id, data: '$ ' });
  const dot = page.locator(`[data-sidebar-item="${id}"] .dot`);
  await page.waitForFunction(
    (i) => document.querySelector(`[data-sidebar-item="${i}"] .dot.qv-attention-dot`),
    id,
  );
  await page.locator(`[data-node-id="${id}"] .area`).click();
  assert.equal(
    await dot.evaluate((d) => d.classList.contains('qv-attention-dot')),
    false,
    'focusing clears attention',
  );
  await page.keyboard.type('ls -l');
  await page.keyboard.press('Enter');
  await page.waitForFunction(
    () => window.__fake.calls.filter((c) => c.cmd === 'pty_write').length >= 6,
  );
  const data = (await app.calls('pty_write')).map((c) => c.args.data).join('');
  assert.equal(data, 'ls -l\r');
  await app.emit('pty:output', { terminalId: id, data: 'x' });
  await page.waitForTimeout(50);
  assert.equal(
    await dot.evaluate((d) => d.classList.contains('qv-attention-dot')),
    false,
    'selected: no attention',
  );
});

test('text the input method commits reaches the program once: a commit alone, or a composition', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  try {
    await app.waitCall('pty_spawn');
    const id = await app.nodeId('Terminal 1');
    await page.locator(`[data-node-id="${id}"] .area`).click();
    const writes = async () =>
      (await app.calls('pty_write'))
        .filter((c) => c.args.terminalId === id)
        .map((c) => c.args.data)
        .join('');
    // The events the web view gives a key whose code point no key of the map has, one per code
    // point, and those of a composition an input method begins; resolved once the emulator's
    // deferred reads of its text area have run.
    const commit = (pieces, composed) =>
      page.evaluate(
        async ([i, list, composition]) => {
          const ta = document.querySelector(`[data-node-id="${i}"] .xterm-helper-textarea`);
          const fire = (e) => ta.dispatchEvent(e);
          const key = (type) => {
            const e = new KeyboardEvent(type, { key: 'Unidentified', bubbles: true });
            Object.defineProperty(e, 'keyCode', { value: type === 'keydown' ? 229 : 0 });
            return e;
          };
          const opts = (data, inputType) => ({ data, inputType, bubbles: true, composed: true });
          for (const data of list) {
            fire(key('keydown'));
            if (composition) fire(new CompositionEvent('compositionstart', opts('')));
            if (composition) fire(new CompositionEvent('compositionupdate', opts(data)));
            ta.value += data;
            const kind = composition ? 'insertCompositionText' : 'insertFromComposition';
            // Chromium's own events have no such input type; WebKit's have.
            const input = new InputEvent('input', opts(data, kind));
            Object.defineProperty(input, 'inputType', { value: kind });
            fire(input);
            fire(new CompositionEvent('compositionend', opts(data)));
            fire(key('keyup'));
            await new Promise((done) => setTimeout(done, 0));
          }
          await new Promise((done) => setTimeout(done, 0));
        },
        [id, pieces, composed],
      );
    await page.keyboard.type('p');
    await commit(['👍', '🏽', '🇩', '🇪', '👨', '\u200d', '👩'], false);
    await page.keyboard.type('q');
    await commit(['日本'], true);
    // Sent as the composition ends, not only once a later key ends it.
    assert.equal(await writes(), 'p👍🏽🇩🇪👨\u200d👩q日本');
    await page.keyboard.type('x');
    await page.waitForFunction(
      (i) =>
        window.__fake.calls.some(
          (c) => c.cmd === 'pty_write' && c.args.terminalId === i && c.args.data === 'x',
        ),
      id,
    );
    assert.equal(await writes(), 'p👍🏽🇩🇪👨\u200d👩q日本x');
  } finally {
    await app.close();
  }
});

test('restart waits for the old process to end, then spawns once; the end line is cleared', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  const restart = page.locator(
    `[data-node-id="${id}"] [aria-label="Terminal-Prozess neu starten"]`,
  );
  assert.equal(await restart.getAttribute('title'), 'Neu starten');
  await restart.click();
  await restart.click(); // a second press during the restart does nothing
  await app.waitCall('pty_kill');
  await page.waitForTimeout(100);
  const order = () =>
    app
      .calls()
      .then((cs) =>
        cs.map((c) => c.cmd).filter((c) => c.startsWith('pty_spawn') || c === 'pty_kill'),
      );
  assert.deepEqual(
    await order(),
    ['pty_spawn', 'pty_kill'],
    'no spawn while the old session lives',
  );
  await app.emit('pty:exit', { terminalId: id });
  await app.waitCall('pty_spawn', 2);
  await page.waitForTimeout(100);
  assert.deepEqual(await order(), ['pty_spawn', 'pty_kill', 'pty_spawn']);
  assert.equal(
    await page.locator(`[data-node-id="${id}"] [data-life]`).getAttribute('data-life'),
    'alive',
  );
  // The screen is redrawn on the next frame after the reset.
  await waitForScreen(page, id, '[Prozess beendet]', false);

  // After the process has ended, a restart spawns at once.
  await app.emit('pty:exit', { terminalId: id });
  await restart.click();
  await app.waitCall('pty_spawn', 3);
  assert.deepEqual(await order(), ['pty_spawn', 'pty_kill', 'pty_spawn', 'pty_spawn']);
});

test('a failed spawn is logged and the node shows it has no process', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Terminal 1')],
    setup: () =>
      (window.__fake.handlers.pty_spawn = () => {
        throw new Error('bad shell');
      }),
  });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  await page.waitForFunction(
    (i) => document.querySelector(`[data-node-id="${i}"] [data-life]`)?.dataset.life === 'dead',
    id,
  );
  assert.ok(
    app.errors.some((e) => e.startsWith('[Quorvane] pty_spawn failed:')),
    app.errors.join('\n'),
  );
});

test('an attached terminal replays its session, then sends its size; closing kills it', async () => {
  const app = await openWorkspace({
    // The back end answers, then sends the replay in line with the terminal's output events.
    setup: () =>
      (window.__fake.handlers.pty_replay = ({ terminalId }) => {
        setTimeout(() =>
          window.__fake.emit('pty:output', { terminalId, data: 'already in the replay\r\n' }),
        );
        setTimeout(() =>
          window.__fake.emit('pty:replay', {
            terminalId,
            data: 'earlier \x1b[1moutput\x1b[0m\r\n',
          }),
        );
        setTimeout(() =>
          window.__fake.emit('pty:output', { terminalId, data: 'later output\r\n' }),
        );
        return true;
      }),
  });
  const { page } = app;
  await app.waitCall('connections_list');
  await app.emit('terminal:added', { terminalId: 'rec-1', name: 'Reviewer' });
  await app.waitCall('pty_resize');
  const cmds = (await app.calls())
    .filter((c) => c.args.terminalId === 'rec-1' && c.cmd !== 'pty_ack')
    .map((c) => c.cmd);
  assert.deepEqual(cmds, ['pty_replay', 'pty_resize']);
  const resize = (await app.calls('pty_resize'))[0].args;
  assert.equal(resize.terminalId, 'rec-1');
  assert.ok(resize.rows > 0 && resize.cols > 0);
  await waitForScreen(page, 'rec-1', 'later output');
  const shown = await screenText(page, 'rec-1');
  assert.ok(shown.includes('earlier output'), shown);
  assert.ok(!shown.includes('already in the replay'), shown);
  assert.equal(
    await page.locator('[data-node-id="rec-1"] [data-life]').getAttribute('data-life'),
    'attached',
  );
  await page.locator('[data-node-id="rec-1"] [data-node-close]').click();
  await app.waitCall('pty_kill');
  assert.deepEqual((await app.calls('pty_kill'))[0].args, { terminalId: 'rec-1' });
});

test('the font size preference sets the cell grid', async () => {
  const lastCols = async (fontSize) => {
    const app = await openWorkspace({
      nodes: [terminalAt('Terminal 1')],
      setup: (size) =>
        (window.__fake.handlers.get_preferences = () => ({ terminalFontSize: size })),
      arg: fontSize,
    });
    await app.waitCall('pty_spawn');
    await app.page.waitForTimeout(150);
    const sizes = (await app.calls()).filter(
      (c) => c.cmd === 'pty_spawn' || c.cmd === 'pty_resize',
    );
    await app.close();
    return sizes.at(-1).args.cols;
  };
  const small = await lastCols(10);
  const large = await lastCols(26);
  assert.ok(large < small / 2 + 2, `cols ${small} at 10 px, ${large} at 26 px`);
});

test('mouse reports in the legacy encoding reach the program through pty_write', async () => {
  const app = await openWorkspace({ nodes: [terminalAt('Terminal 1')] });
  const { page } = app;
  await app.waitCall('pty_spawn');
  const id = await app.nodeId('Terminal 1');
  // The program asks for press and release reports (X10 encoding: xterm hands them out as binary).
  await app.emit('pty:output', { terminalId: id, data: '\x1b[?1000h' });
  await page.waitForFunction(
    (i) =>
      document.querySelector(`.qv-node-slot[data-node-id="${i}"] .host`).__qvTerm.modes
        .mouseTrackingMode !== 'none',
    id,
  );
  const box = await page.locator(`[data-node-id="${id}"] .xterm-screen`).boundingBox();
  await page.mouse.click(box.x + 30, box.y + 30);
  await page.waitForFunction(() =>
    window.__fake.calls.some((c) => c.cmd === 'pty_write' && c.args.data.startsWith('\x1b[M')),
  );
  const reports = (await app.calls('pty_write')).filter((c) => c.args.data.startsWith('\x1b[M'));
  assert.equal(reports[0].args.terminalId, id);
});
