import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor } from './support/poll.js';
import { openWorkspace, terminalAt } from './support/workspace.js';

const panelOf = (page) => page.getByRole('complementary', { name: 'Quory — orchestrator AI' });
const toggle = (page) => page.getByRole('button', { name: 'Open or close Quory' }).click();
const texts = (loc) => loc.evaluateAll((els) => els.map((e) => e.innerText));

test('Quory: chat, tool chips, an error line and a summary; the conversation survives closing', async () => {
  const app = await openWorkspace({
    nodes: [terminalAt('Alpha', 100, 100), terminalAt('Beta', 100, 600)],
    setup: () => {
      const h = window.__fake.handlers;
      h.quory_status = () => ({ provider: 'Claude', available: true });
      h.quory_send = ({ message }) => {
        if (message === 'fail') throw new Error('rate limited');
        return new Promise((r) => (window.__release = r));
      };
      h.quory_summarize = ({ terminalName }) => ({ note_name: `${terminalName} summary` });
    },
  });
  const { page } = app;
  await toggle(page);
  const panel = panelOf(page);
  await panel.locator('[data-quory-state]', { hasText: 'claude' }).waitFor();
  assert.deepEqual(await texts(panel.locator('.welcome p')), [
    "Hi, I'm Quory.",
    'I know your running terminals and notes. Ask me something, summarize a buffer, or have me write a note.',
  ]);
  assert.equal(
    await panel.getByRole('button', { name: 'Close Quory' }).getAttribute('title'),
    'Close Quory (⌘O)',
  );

  const input = panel.getByPlaceholder('Ask Quory…');
  const send = panel.getByRole('button', { name: 'Send' });
  assert.equal(await send.getAttribute('title'), 'Send (Enter)');
  assert.ok(await send.isDisabled());

  // Blank input: the button stays off and Enter sends nothing.
  await input.fill('   ');
  assert.ok(await send.isDisabled());
  await input.press('Enter');
  // Shift+Enter is a line break, not a send.
  await input.fill('');
  await input.pressSequentially('  what');
  await input.press('Shift+Enter');
  await input.pressSequentially('runs?  ');
  assert.equal(await input.inputValue(), '  what\nruns?  ');
  await input.press('Enter');
  await app.waitCall('quory_send');
  assert.deepEqual(
    (await app.calls('quory_send')).map((c) => c.args),
    [{ message: 'what\nruns?' }],
  );

  // Until the answer: the thinking bubble, and nothing more can be sent.
  await panel.getByRole('status', { name: 'Quory is thinking' }).waitFor();
  assert.equal(await input.inputValue(), '');
  assert.ok(await input.isDisabled());
  assert.ok(await panel.getByRole('combobox', { name: 'Summarize a terminal' }).isDisabled());
  await page.evaluate(() =>
    window.__release({
      reply: 'Two terminals.\nBoth idle.',
      toolCalls: [
        { name: 'list_terminals', input: {} },
        { name: 'read_note', input: { note_name: 'Plan', limit: 5 } },
      ],
    }),
  );
  await panel.locator('[data-role="quory"]').waitFor();
  assert.equal(await panel.getByRole('status', { name: 'Quory is thinking' }).count(), 0);
  assert.deepEqual(await texts(panel.locator('[data-quory-chip]')), [
    '🔧 list_terminals()',
    '🔧 read_note(Plan)',
  ]);
  assert.equal(
    await panel.locator('[data-quory-chip]').nth(1).getAttribute('title'),
    'read_note(Plan)',
  );
  assert.equal(
    await panel.locator('[data-role="quory"] .bubble').innerText(),
    'Two terminals.\nBoth idle.',
  );
  assert.equal(await panel.locator('[data-role="user"]').innerText(), 'what\nruns?');

  // A failed exchange shows an error line and is logged.
  await input.fill('fail');
  await send.click({ timeout: 3000 }); // never covered by the minimap in the corner
  await panel.locator('[data-role="system"]').waitFor();
  assert.equal(await panel.locator('[data-role="system"]').innerText(), 'Error: rate limited');
  await waitFor(() => app.errors.some((e) => e.startsWith('[Quorvane] quory_send failed:')), {
    what: 'quory_send logged',
  });

  // Summaries: terminal names in node order; the box returns to its first entry.
  const box = panel.getByRole('combobox', { name: 'Summarize a terminal' });
  assert.equal(await box.getAttribute('title'), 'Have Quory summarize a terminal');
  assert.deepEqual(await texts(box.locator('option')), ['Summarize…', 'Alpha', 'Beta']);
  await box.selectOption('Beta');
  await app.waitCall('quory_summarize');
  assert.deepEqual(
    (await app.calls('quory_summarize')).map((c) => c.args),
    [{ terminalName: 'Beta' }],
  );
  assert.equal(await box.inputValue(), '');
  await waitFor(async () => (await panel.locator('[data-role="quory"]').count()) === 2, {
    what: 'summary reply',
  });
  const last = panel.locator('[data-role="quory"]').last();
  assert.equal(
    await last.locator('.bubble').innerText(),
    'Summary saved to the note “Beta summary”.',
  );
  assert.deepEqual(await texts(last.locator('[data-quory-chip]')), ['🔧 quory_summarize(Beta)']);
  assert.equal(
    await panel.locator('[data-role="user"]').last().innerText(),
    'Summarize the terminal “Beta”.',
  );

  // Closing keeps the conversation; reopening asks for the status again. The close button stays
  // clear of the agent overview, which shows once a terminal has a status.
  await app.emit('terminal:status', {
    terminalId: await app.nodeId('Alpha'),
    status: 'awaiting',
  });
  await page.getByText('1 waiting on you').waitFor();
  await panel.getByRole('button', { name: 'Close Quory' }).click({ timeout: 3000 });
  assert.equal(await panelOf(page).count(), 0);
  await toggle(page);
  await app.waitCall('quory_status', 2);
  assert.equal(await panelOf(page).locator('[data-role]').count(), 6);
});

test('Quory: a failed status shows the not-configured notice; reopening asks again', async () => {
  const app = await openWorkspace({
    setup: () => {
      window.__fake.handlers.quory_status = () => {
        throw new Error('no state');
      };
    },
  });
  const { page } = app;
  await toggle(page);
  const panel = panelOf(page);
  await panel.locator('[data-quory-notice]').waitFor();
  assert.deepEqual(await texts(panel.locator('[data-quory-notice] p')), [
    'No LLM provider configured.',
    'Set ANTHROPIC_API_KEY or start Ollama locally to use Quory.',
  ]);
  assert.equal(await panel.locator('[data-quory-notice] code').innerText(), 'ANTHROPIC_API_KEY');
  assert.equal(await panel.locator('[data-quory-state]').innerText(), 'offline');
  assert.equal(await panel.getByPlaceholder('Ask Quory…').count(), 0);
  await waitFor(() => app.errors.some((e) => e.startsWith('[Quorvane] quory_status failed:')), {
    what: 'quory_status logged',
  });

  await toggle(page);
  await page.evaluate(
    () => (window.__fake.handlers.quory_status = () => ({ provider: 'ollama', available: true })),
  );
  await toggle(page);
  await panel.locator('[data-quory-state]', { hasText: 'ollama' }).waitFor();
  assert.equal(await panel.locator('[data-quory-notice]').count(), 0);
  assert.ok(await panel.getByPlaceholder('Ask Quory…').isEnabled());
  // No terminal nodes: no summary box.
  assert.equal(await panel.getByRole('combobox').count(), 0);

  // A long reply leaves the log scrolled to its end.
  await page.evaluate(
    () =>
      (window.__fake.handlers.quory_send = () => ({
        reply: Array(80).fill('line').join('\n'),
        toolCalls: [],
      })),
  );
  await panel.getByPlaceholder('Ask Quory…').fill('long');
  await panel.getByPlaceholder('Ask Quory…').press('Enter');
  await panel.locator('[data-role="quory"]').waitFor();
  const log = panel.locator('[data-quory-log]');
  await waitFor(
    () =>
      log.evaluate(
        (el) =>
          el.scrollHeight > el.clientHeight &&
          el.scrollTop + el.clientHeight >= el.scrollHeight - 2,
      ),
    { what: 'log scrolled to its end' },
  );
});
