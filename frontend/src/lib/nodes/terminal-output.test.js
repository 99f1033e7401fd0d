import { describe, expect, it } from 'vitest';
import { MAX_WRITE, TerminalOutput } from './terminal-output.js';

// A stand-in emulator whose writes are parsed when the test says so, and frames that run on demand.
function setup() {
  const writes = [];
  const acks = [];
  const frames = [];
  const timers = [];
  const out = new TerminalOutput({
    write: (text, done) => writes.push({ text, done }),
    ack: (n) => acks.push(n),
    requestFrame: (fn) => frames.push(fn),
    setTimeout: (fn) => timers.push(fn),
  });
  const frame = () => frames.splice(0).forEach((f) => f());
  const parse = () => writes.filter((w) => !w.parsed).forEach((w) => ((w.parsed = true), w.done()));
  return { out, writes, acks, frames, timers, frame, parse };
}

describe('TerminalOutput', () => {
  it('joins what arrives within a frame into one write and acknowledges it once parsed', () => {
    const t = setup();
    t.out.output('ab');
    t.out.output('cde');
    expect(t.writes).toHaveLength(0);
    t.frame();
    expect(t.writes.map((w) => w.text)).toEqual(['abcde']);
    expect(t.acks).toEqual([]);
    t.parse();
    expect(t.acks).toEqual([5]);
  });

  it('keeps one write in the emulator at a time, in order, and loses nothing', () => {
    const t = setup();
    t.out.output('one');
    t.frame();
    t.out.output('two');
    t.out.local('[end]');
    t.out.output('three');
    t.frame(); // the first write is still being parsed: nothing more goes in
    expect(t.writes.map((w) => w.text)).toEqual(['one']);
    t.parse(); // what waited goes in at once, as one piece
    expect(t.writes.map((w) => w.text)).toEqual(['one', 'two[end]three']);
    t.parse();
    // The page's own text is written in order but never acknowledged as output.
    expect(t.acks).toEqual([3, 8]);
  });

  it('cuts a flood into writes of at most MAX_WRITE, acknowledging only the output in each', () => {
    const t = setup();
    t.out.local('>');
    t.out.output('a'.repeat(MAX_WRITE));
    t.out.output('b'.repeat(10));
    t.frame();
    t.parse();
    t.parse();
    expect(t.writes.map((w) => w.text.length)).toEqual([MAX_WRITE, 11]);
    expect(t.writes.map((w) => w.text).join('')).toBe('>' + 'a'.repeat(MAX_WRITE) + 'b'.repeat(10));
    expect(t.acks).toEqual([MAX_WRITE - 1, 11]);
  });

  it('idle waits for everything queued; without frames (hidden window) a timer flushes', async () => {
    const t = setup();
    t.out.output('x');
    let idle = false;
    const waiting = t.out.idle().then(() => (idle = true));
    t.timers.splice(0).forEach((f) => f());
    expect(t.writes).toHaveLength(1);
    t.frame(); // the frame that comes late writes nothing twice
    expect(t.writes).toHaveLength(1);
    await Promise.resolve();
    expect(idle).toBe(false);
    t.parse();
    await waiting;
    expect(idle).toBe(true);
    expect(t.acks).toEqual([1]);
  });

  it('idle waits only for what was queued when asked, so steady output cannot hold it forever', async () => {
    const t = setup();
    t.out.output('a');
    t.frame();
    let idle = false;
    const waiting = t.out.idle().then(() => (idle = true));
    t.out.output('b'); // arrives while 'a' is parsed, and keeps coming
    t.parse();
    t.out.output('c');
    await waiting;
    expect(idle).toBe(true);
    expect(t.writes.map((w) => w.text)).toEqual(['a', 'b']);
    // Disposal releases every waiter.
    const late = t.out.idle();
    t.out.dispose();
    await late;
  });
});
