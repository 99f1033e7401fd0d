import { describe, expect, it } from 'vitest';
import { REPLIES } from './api.js';
import { emptyOf, mismatch } from './shapes.js';

const SESSION = REPLIES.ptySessions;

/** @import { Shape } from './reply-types' */

describe('reply shapes', () => {
  it.each(
    /** @type {[Shape, unknown, string | null][]} */ ([
      // shape, value, where it leaves the shape (null: it fits)
      ['text', '', null],
      ['text', 3, 'reply: not a text'],
      ['number', '3', 'reply: not a number'],
      ['null', undefined, 'reply: not null'],
      ['object', [], null],
      ['object', null, 'reply: not an object'],
      [REPLIES.noteList, [{ name: 'plan' }], null],
      [REPLIES.noteList, ['plan'], 'reply[0]: not a record'],
      [REPLIES.updaterCheck, null, null],
      [REPLIES.updaterCheck, { rid: 1 }, 'reply.version: not a text'],
      [SESSION, [{ terminalId: 'T', name: 'n', attached: true, serial: 1 }], null],
      [
        SESSION,
        [{ terminalId: 'T', name: 'n', attached: true, serial: 1, command: 7 }],
        'reply[0].command: not a text',
      ],
      [REPLIES.quoryStatus, { provider: 'ollama' }, 'reply.available: not true or false'],
      [
        { record: { camera: { record: { zoom: 'number' } } } },
        { camera: { x: 0 } },
        'reply.camera.zoom: not a number',
      ],
    ]),
  )('%j holding %j: %s', (shape, value, wrong) => {
    expect(mismatch(shape, value)).toBe(wrong);
  });

  it("every command's empty answer fits its reply, and leaves out the fields that may be left out", () => {
    for (const [command, shape] of Object.entries(REPLIES))
      expect(mismatch(shape, emptyOf(shape)), command).toBe(null);
    expect(emptyOf(REPLIES.quoryStatus)).toEqual({ provider: '', available: false });
    expect(emptyOf(SESSION.list)).toEqual({ terminalId: '', name: '', attached: false, serial: 0 });
  });
});
