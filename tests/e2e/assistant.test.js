// The assistant on the real program: a model that takes its time holds neither the window nor
// the other commands, and two messages are answered in the order they were sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { startApp, waitFor } from './webdriver.js';

// A local model server that answers each chat only when the test says so.
async function heldModel() {
  const held = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => held.push({ body: JSON.parse(body), res }));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const answer = (i) => {
    const user = held[i].body.messages.at(-1).content;
    held[i].res.setHeader('content-type', 'application/json');
    held[i].res.end(JSON.stringify({ message: { role: 'assistant', content: `re: ${user}` }, done: true }));
  };
  return { held, answer, url: `http://127.0.0.1:${server.address().port}`, server };
}

test('a slow model holds neither the window nor the other commands; replies keep their order', async () => {
  const model = await heldModel();
  const s = await startApp({
    env: { QUORVANE_LLM: 'ollama', QUORVANE_OLLAMA_URL: model.url, QUORVANE_OLLAMA_MODEL: 'm' },
  });
  try {
    await s.exec(`window.__replies = [];
      for (const message of ['one', 'two'])
        window.__quorvane_ipc.invoke('quory_send', { message }).then(
          (r) => window.__replies.push(r.reply), (e) => window.__replies.push('error: ' + e));`);
    await waitFor(() => model.held.length === 1, { timeout: 30000, what: 'the first model call' });
    // The model holds the first message; the back end still answers other calls meanwhile.
    const listed = await s.invoke('note_list');
    assert.ok('ok' in listed, JSON.stringify(listed));
    assert.deepEqual(await s.exec('return window.__replies'), []);
    model.answer(0);
    // The second message reaches the model only after the first was answered.
    await waitFor(() => model.held.length === 2, { timeout: 30000, what: 'the second model call' });
    await waitFor(async () => (await s.exec('return window.__replies')).join() === 're: one', {
      timeout: 30000,
      what: 'the first reply alone',
    });
    model.answer(1);
    const replies = await waitFor(
      async () => ((await s.exec('return window.__replies')).length === 2 ? s.exec('return window.__replies') : null),
      { timeout: 30000, what: 'both replies' },
    );
    assert.deepEqual(replies, ['re: one', 're: two']);
  } finally {
    for (const h of model.held) if (!h.res.writableEnded) h.res.destroy();
    await s.close();
    model.server.close();
  }
});
