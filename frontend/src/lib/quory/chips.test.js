import { describe, expect, it } from 'vitest';
import { chipLabel } from './chips.js';

describe('tool chip short form', () => {
  const long = 'x'.repeat(50);
  it.each([
    [{ name: 'read_note', input: { note_name: 'Plan', limit: 5 } }, 'read_note(Plan)'],
    [{ name: 'ask', input: { message: 'hi', terminal: 'Build' } }, 'ask(Build)'],
    [{ name: 'f', input: { terminal: '', name: 'N', note: 'M' } }, 'f(N)'],
    [{ name: 'write', input: { limit: 3, body: '', text: 'hello' } }, 'write(hello)'],
    [{ name: 'list_terminals', input: {} }, 'list_terminals()'],
    [{ name: 'list', input: { n: 4, flag: true } }, 'list()'],
    [{ name: 'odd', input: 'text' }, 'odd()'],
    [{ name: 'odd', input: null }, 'odd()'],
    [{ name: 'quory_summarize', input: { terminal: long } }, `quory_summarize(${'x'.repeat(39)}…)`],
    [{ name: 't', input: { name: 'y'.repeat(40) } }, `t(${'y'.repeat(40)})`],
  ])('%j → %s', (call, label) => {
    expect(chipLabel(call)).toBe(label);
  });

  it('cuts by characters, not UTF-16 units', () => {
    const label = chipLabel({ name: 'n', input: { name: '😀'.repeat(41) } });
    expect(label).toBe(`n(${'😀'.repeat(39)}…)`);
  });
});
