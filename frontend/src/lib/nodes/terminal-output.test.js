import { describe, expect, it } from 'vitest';
import {
  ACK_DELAY_MS,
  ACK_EAGER,
  FIRST_PIECE,
  MAX_PIECE,
  MIN_PIECE,
  PIECE_MS,
  TerminalOutput,
} from './terminal-output.js';

// A stand-in emulator whose writes are parsed when the test says so (taking `ms` of a manual
// clock), each in a task of its own whose end follows; the end of the current task, the turns
// of the event loop and timers come when the test says so.
function setup() {
  const writes = [];
  const acks = [];
  const turns = [];
  let timers = [];
  let clock = 0;
  const out = new TerminalOutput({
    write: (text, done) => writes.push({ text, done }),
    ack: (n) => acks.push(n),
    later: (fn) => turns.push(fn),
    post: (fn) => turns.push(fn),
    setTimeout: (fn, ms) => {
      const t = { fn, ms };
      timers.push(t);
      return t;
    },
    clearTimeout: (t) => (timers = timers.filter((x) => x !== t)),
    now: () => clock,
  });
  // The end of the task that brought the output.
  const turn = () => turns.splice(0).forEach((f) => f());
  const parse = (ms = 1) => {
    for (const w of writes.filter((x) => !x.parsed)) {
      clock += ms;
      w.parsed = true;
      w.done();
      turn();
    }
  };
  const runTimers = (ms) => {
    const due = timers.filter((t) => t.ms === ms);
    timers = timers.filter((t) => t.ms !== ms);
    due.forEach((t) => t.fn());
  };
  return { out, writes, acks, turn, parse, runTimers, timers: () => timers };
}

describe('TerminalOutput', () => {
  it('joins what arrives within a task into one write; a small amount is acknowledged after a delay', () => {
    const t = setup();
    // The first is acknowledged at once: only then does the back end hold a flood to the page.
    t.out.output('$ ');
    t.turn();
    t.parse();
    expect(t.acks).toEqual([2]);
    t.acks.length = 0;
    t.out.output('ab');
    t.out.output('cde');
    expect(t.writes).toHaveLength(1);
    t.turn();
    expect(t.writes.map((w) => w.text)).toEqual(['$ ', 'abcde']);
    expect(t.timers()).toHaveLength(0); // nothing wakes the page but the output itself
    t.parse();
    t.out.output('f');
    t.turn();
    t.parse();
    expect(t.acks).toEqual([]);
    t.runTimers(ACK_DELAY_MS);
    expect(t.acks).toEqual([6]);
  });

  it('keeps one write in the emulator at a time, in order, and loses nothing', () => {
    const t = setup();
    t.out.output('one');
    t.turn();
    t.out.output('two');
    t.out.local('[end]');
    t.out.output('three');
    t.turn(); // the first write is still being parsed: nothing more goes in
    expect(t.writes.map((w) => w.text)).toEqual(['one']);
    t.parse(); // what waited goes in at once, as one piece
    expect(t.writes.map((w) => w.text)).toEqual(['one', 'two[end]three']);
    t.parse();
    t.runTimers(ACK_DELAY_MS);
    // The page's own text is written in order but never acknowledged as output (the first
    // output at once, the rest after the delay).
    expect(t.acks).toEqual([3, 8]);
  });

  it('cuts a flood into pieces of about PIECE_MS of parsing at the measured rate, within bounds', () => {
    const t = setup();
    const text = 'x'.repeat(8 << 20);
    t.out.local('>');
    t.out.output(text);
    t.turn();
    expect(t.writes[0].text.length).toBe(FIRST_PIECE);
    // A slow emulator (a flood of tiny lines): pieces shrink, never below MIN_PIECE.
    for (let i = 0; i < 12; i++) t.parse(100);
    const slow = t.writes.at(-1).text.length;
    expect(slow).toBe(MIN_PIECE);
    // A fast one: they grow, never past MAX_PIECE.
    for (let i = 0; i < 10; i++) t.parse(0.01);
    expect(t.writes.at(-1).text.length).toBe(MAX_PIECE);
    while (t.writes.some((w) => !w.parsed)) t.parse(PIECE_MS);
    expect(t.writes.map((w) => w.text).join('')).toBe('>' + text);
    // Large amounts are acknowledged at once, each piece's output only.
    expect(t.acks.every((n) => n >= ACK_EAGER - 1)).toBe(true);
    t.runTimers(ACK_DELAY_MS);
    expect(t.acks.reduce((a, b) => a + b, 0)).toBe(text.length);
  });

  it("keeps a reader held at the back end's smallest bound going without waiting for the acknowledgement timer", () => {
    // The back end reads the pty while no more than its bound is unacknowledged; its smallest
    // bound is 64 KiB.
    const t = setup();
    const BOUND = 64 << 10;
    const READ = 4096;
    let sent = 0;
    const acked = () => t.acks.reduce((a, b) => a + b, 0);
    for (let round = 0; round < 400 && sent < 4 << 20; round++) {
      while (sent - acked() + READ <= BOUND) {
        t.out.output(new Uint8Array(READ).fill(121));
        sent += READ;
      }
      t.turn();
      t.parse(1);
    }
    expect(sent).toBeGreaterThanOrEqual(4 << 20);
  });

  it("takes bytes as they come: views cut at the piece size, joined with the page's own text as UTF-8, acknowledged in bytes", () => {
    const t = setup();
    const enc = new TextEncoder();
    const flood = enc.encode('ä─y\r\n'.repeat(30000)); // characters of two and three bytes
    t.out.output(flood.subarray(0, 5));
    t.out.local('[end]');
    t.out.output(flood.subarray(5));
    t.turn();
    while (t.writes.some((w) => !w.parsed)) t.parse(PIECE_MS);
    const written = t.writes.map((w) => w.text);
    expect(written.length).toBeGreaterThan(1);
    expect(written.every((w) => w instanceof Uint8Array)).toBe(true);
    // Pieces end wherever the size falls, inside a character too: only their sum counts.
    const all = new Uint8Array(written.reduce((n, w) => n + w.length, 0));
    written.reduce((at, w) => (all.set(w, at), at + w.length), 0);
    expect(new TextDecoder().decode(all)).toBe(
      new TextDecoder().decode(flood.subarray(0, 5)) +
        '[end]' +
        new TextDecoder().decode(flood.subarray(5)),
    );
    t.runTimers(ACK_DELAY_MS);
    expect(t.acks.reduce((a, b) => a + b, 0)).toBe(flood.length);
  });

  it('idle waits for everything queued', async () => {
    const t = setup();
    t.out.output('x');
    let idle = false;
    const waiting = t.out.idle().then(() => (idle = true));
    t.turn();
    t.turn(); // a second turn writes nothing twice
    expect(t.writes).toHaveLength(1);
    await Promise.resolve();
    expect(idle).toBe(false);
    t.parse();
    await waiting;
    expect(idle).toBe(true);
  });

  it('idle waits only for what was queued when asked, so steady output cannot hold it forever', async () => {
    const t = setup();
    t.out.output('a');
    t.turn();
    let idle = false;
    const waiting = t.out.idle().then(() => (idle = true));
    t.out.output('b'); // arrives while 'a' is parsed, and keeps coming
    t.parse();
    t.out.output('c');
    await waiting;
    expect(idle).toBe(true);
    expect(t.writes.map((w) => w.text)).toEqual(['a', 'b']);
    // Disposal releases every waiter and drops the pending acknowledgement with the terminal.
    const late = t.out.idle();
    t.out.dispose();
    await late;
    expect(t.timers()).toHaveLength(0);
  });
});
