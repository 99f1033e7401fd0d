// The assistant panel's conversation and status. They live at module level so closing and
// reopening the panel (which unmounts it) keeps both for the page's life.
import * as backend from '$lib/backend/api.js';
import { logFailure } from '$lib/stores/log.js';

export const quory = $state({
  /** [{role: 'user' | 'quory' | 'system', text, tools?: [{name, input}]}] */
  messages: [],
  input: '',
  busy: false,
  /** null while unknown, else {provider, available} */
  status: null,
});

/** The panel accepts messages and summaries only with an available provider. */
export const isUsable = () => quory.status?.available === true;

/** Can the composer's current input be sent now? */
export const canSend = () => isUsable() && !quory.busy && quory.input.trim() !== '';

const errorText = (e) => String(e?.message ?? e);

let statusRequest = 0;

/** Asks the back end for the provider; only the newest request's answer is kept. */
export async function refreshStatus() {
  const mine = ++statusRequest;
  let next;
  try {
    const s = await backend.quoryStatus({});
    next = { provider: String(s?.provider ?? 'none'), available: s?.available === true };
  } catch (e) {
    logFailure('quory_status', e);
    next = { provider: 'none', available: false };
  }
  if (mine === statusRequest) quory.status = next;
}

/** An assistant message from a `quory_send` answer: the reply text and, when any, its tool calls. */
export function replyMessage(answer) {
  const message = { role: 'quory', text: typeof answer?.reply === 'string' ? answer.reply : '' };
  const calls = answer?.toolCalls;
  if (Array.isArray(calls) && calls.length > 0) {
    message.tools = calls.map((c) => ({
      name: typeof c?.name === 'string' ? c.name : '',
      input: c?.input ?? {},
    }));
  }
  return message;
}

const noScroll = () => {};

/** Sends the trimmed input; `scroll` brings the log's end into view (awaitable). */
export async function sendInput(scroll = noScroll) {
  const text = quory.input.trim();
  if (!isUsable() || quory.busy || text === '') return;
  quory.messages.push({ role: 'user', text });
  quory.input = '';
  quory.busy = true;
  scroll();
  try {
    quory.messages.push(replyMessage(await backend.quorySend({ message: text })));
  } catch (e) {
    logFailure('quory_send', e);
    quory.messages.push({ role: 'system', text: `Error: ${errorText(e)}` });
  }
  quory.busy = false;
  await scroll();
}

/** Has the named terminal's output summarized into a note. */
export async function summarizeTerminal(name, scroll = noScroll) {
  if (!isUsable() || quory.busy || !name) return;
  quory.busy = true;
  quory.messages.push({ role: 'user', text: `Summarize the terminal “${name}”.` });
  scroll();
  try {
    const answer = await backend.quorySummarize({ terminalName: name });
    quory.messages.push({
      role: 'quory',
      text: `Summary saved to the note “${answer?.note_name ?? ''}”.`,
      tools: [{ name: 'quory_summarize', input: { terminal: name } }],
    });
  } catch (e) {
    logFailure('quory_summarize', e);
    quory.messages.push({ role: 'system', text: `Error: ${errorText(e)}` });
  }
  quory.busy = false;
  await scroll();
}

/** Names of the canvas's terminal nodes, in node-list order. */
export const terminalNames = (list) => list.filter((n) => n.kind === 'terminal').map((n) => n.name);

/** Test hook: back to a fresh page's state. */
export function resetQuory() {
  quory.messages = [];
  quory.input = '';
  quory.busy = false;
  quory.status = null;
  statusRequest++;
}
