import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/backend', () => ({ invoke: vi.fn() }));
const invoke = vi.mocked((await import('$lib/backend')).invoke);
const {
  canSend,
  quory,
  refreshStatus,
  replyMessage,
  resetQuory,
  sendInput,
  summarizeTerminal,
  terminalNames,
} = await import('./quory.svelte.js');

const available = { provider: 'claude', available: true };
let errors;

beforeEach(() => {
  resetQuory();
  invoke.mockReset();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => errors.mockRestore());

const plain = () => JSON.parse(JSON.stringify(quory.messages));

describe('status', () => {
  it('takes the answer, or "none" after a logged failure', async () => {
    invoke.mockResolvedValueOnce(available);
    await refreshStatus();
    expect(invoke).toHaveBeenCalledWith('quory_status', {});
    expect(quory.status).toEqual(available);

    invoke.mockRejectedValueOnce('boom');
    await refreshStatus();
    expect(quory.status).toEqual({ provider: 'none', available: false });
    expect(errors).toHaveBeenCalledWith('[Quorvane] quory_status failed:', 'boom');
  });

  it('keeps only the newest answer when two requests overlap', async () => {
    /** @type {(value: unknown) => void} */
    let first = () => expect.unreachable('answered before it was asked');
    invoke.mockReturnValueOnce(new Promise((r) => (first = r)));
    invoke.mockResolvedValueOnce({ provider: 'ollama', available: true });
    const a = refreshStatus();
    await refreshStatus();
    first({ provider: 'none', available: false });
    await a;
    expect(quory.status).toEqual({ provider: 'ollama', available: true });
  });
});

describe('sending', () => {
  beforeEach(() => (quory.status = { ...available }));

  it('sends the trimmed input and appends the reply with its tool calls', async () => {
    const calls = [
      { name: 'list_terminals', input: {} },
      { name: 'read_note', input: { note_name: 'Plan' } },
    ];
    invoke.mockResolvedValueOnce({ reply: '', toolCalls: calls });
    quory.input = '  hello\nthere  ';
    const scroll = vi.fn();
    const done = sendInput(scroll);
    expect(quory.busy).toBe(true);
    expect(quory.input).toBe('');
    expect(canSend()).toBe(false);
    await done;
    expect(invoke).toHaveBeenCalledWith('quory_send', { message: 'hello\nthere' });
    expect(plain()).toEqual([
      { role: 'user', text: 'hello\nthere' },
      { role: 'quory', text: '', tools: calls },
    ]);
    expect(quory.busy).toBe(false);
    expect(scroll).toHaveBeenCalledTimes(2);
  });

  it('turns a failure into an error line and carries on', async () => {
    invoke.mockRejectedValueOnce('rate limited');
    quory.input = 'hi';
    await sendInput();
    expect(plain()[1]).toEqual({ role: 'system', text: 'Error: rate limited' });
    expect(errors).toHaveBeenCalledWith('[Quorvane] quory_send failed:', 'rate limited');
    expect(quory.busy).toBe(false);
  });

  it.each([
    ['blank input', () => (quory.input = '  \n '), '  \n '],
    [
      'no provider',
      () => ((quory.input = 'hi'), (quory.status = { provider: 'none', available: false })),
      'hi',
    ],
    ['unknown status', () => ((quory.input = 'hi'), (quory.status = null)), 'hi'],
    ['busy', () => ((quory.input = 'hi'), (quory.busy = true)), 'hi'],
  ])('does nothing with %s', async (_, arrange, inputAfter) => {
    arrange();
    expect(canSend()).toBe(false);
    await sendInput();
    expect(invoke).not.toHaveBeenCalled();
    expect(quory.messages).toEqual([]);
    expect(quory.input).toBe(inputAfter);
  });

  it.each([
    [
      { reply: 'ok', toolCalls: [] },
      { role: 'quory', text: 'ok' },
    ],
    [{}, { role: 'quory', text: '' }],
    [null, { role: 'quory', text: '' }],
    [
      { reply: 5, toolCalls: 'x' },
      { role: 'quory', text: '' },
    ],
  ])('reads the answer %j', (answer, message) => {
    expect(replyMessage(answer)).toEqual(message);
  });
});

describe('summarizing', () => {
  beforeEach(() => (quory.status = { ...available }));

  it('asks for the terminal and reports the note with one chip', async () => {
    invoke.mockResolvedValueOnce({ note_name: 'Build summary' });
    await summarizeTerminal('Build');
    expect(invoke).toHaveBeenCalledWith('quory_summarize', { terminalName: 'Build' });
    expect(plain()).toEqual([
      { role: 'user', text: 'Summarize the terminal “Build”.' },
      {
        role: 'quory',
        text: 'Summary saved to the note “Build summary”.',
        tools: [{ name: 'quory_summarize', input: { terminal: 'Build' } }],
      },
    ]);
  });

  it('shows a failure as an error line', async () => {
    invoke.mockRejectedValueOnce(new Error('no terminal'));
    await summarizeTerminal('Build');
    expect(plain()[1]).toEqual({ role: 'system', text: 'Error: no terminal' });
    expect(errors.mock.calls[0][0]).toBe('[Quorvane] quory_summarize failed:');
  });

  it('does nothing while busy or without a provider', async () => {
    quory.busy = true;
    await summarizeTerminal('Build');
    quory.busy = false;
    quory.status = { provider: 'none', available: false };
    await summarizeTerminal('Build');
    expect(invoke).not.toHaveBeenCalled();
    expect(quory.messages).toEqual([]);
  });
});

it('lists terminal names in node order', () => {
  const list = [
    { kind: 'terminal', name: 'A' },
    { kind: 'note', name: 'N' },
    { kind: 'terminal', name: 'B' },
  ];
  expect(terminalNames(list)).toEqual(['A', 'B']);
});
