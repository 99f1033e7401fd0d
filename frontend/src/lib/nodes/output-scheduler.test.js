import { describe, expect, it } from 'vitest';
import { FLOOD_MS, FRAME_MS, INPUT_MS, OutputScheduler, SMALL_OUTPUT } from './output-scheduler.js';
import { MIN_PIECE, TerminalOutput } from './terminal-output.js';

// The end of the current task, the turns of the event loop and timers, each run when the test
// says so, on a manual clock.
function loop() {
  const soon = [];
  const turns = [];
  let timers = [];
  const l = {
    clock: 0,
    soon,
    turns,
    timers: () => timers,
    endTask: () => soon.splice(0).forEach((f) => f()),
    turn: () => {
      turns.shift()?.();
      l.endTask();
    },
    // Runs the timers due by then.
    advance: (ms) => {
      l.clock += ms;
      const due = timers.filter((t) => t.at <= l.clock);
      timers = timers.filter((t) => t.at > l.clock);
      due.forEach((t) => t.fn());
      l.endTask();
    },
  };
  l.deps = {
    later: (fn) => soon.push(fn),
    post: (fn) => turns.push(fn),
    setTimeout: (fn, ms) => timers.push({ fn, at: l.clock + ms }),
    clearTimeout: () => {},
    now: () => l.clock,
  };
  return l;
}

// A terminal that writes pieces of `piece` units costing `cost` ms each, and is ready again as
// soon as its piece is written (its emulator's parsing is not what is scheduled here).
function terminal(s, name, units, log, { piece = 64 << 10, cost = 6 } = {}) {
  const t = {
    name,
    left: units,
    pending: () => t.left,
    cost: () => cost,
    flush: () => {
      log.push(name);
      t.left -= Math.min(piece, t.left);
      if (t.left > 0) s.ready(t);
    },
  };
  return t;
}

describe('OutputScheduler', () => {
  it.each([
    ['an echo', 1],
    ['a status line', 200],
    ['a prompt after a screenful', SMALL_OUTPUT],
  ])('writes %s at the end of the task, ahead of a flood waiting for its turn', (_, size) => {
    const l = loop();
    const s = new OutputScheduler(l.deps);
    const log = [];
    const flood = terminal(s, 'flood', 8 << 20, log);
    const echo = terminal(s, 'echo', size, log);
    s.ready(flood);
    s.ready(echo);
    l.endTask();
    expect(log).toEqual(['echo']);
    l.turn();
    expect(log).toEqual(['echo', 'flood']);
  });

  it('gives floods one piece per turn of the event loop, each terminal in turn', () => {
    const l = loop();
    const s = new OutputScheduler({ ...l.deps, floodMs: Infinity });
    const log = [];
    const a = terminal(s, 'a', 3 * (64 << 10), log);
    const b = terminal(s, 'b', 2 * (64 << 10), log);
    s.ready(a);
    s.ready(b);
    l.endTask();
    expect(log).toEqual([]); // nothing large goes in the task that brought it
    for (let i = 0; i < 5; i++) {
      l.turn();
      expect(log).toHaveLength(i + 1); // between any two pieces, the loop takes its other tasks
    }
    expect(log).toEqual(['a', 'b', 'a', 'b', 'a']);
    expect(l.turns).toHaveLength(0);
  });

  it('lets a terminal typed into go ahead of the others for a while', () => {
    const l = loop();
    const s = new OutputScheduler({ ...l.deps, floodMs: Infinity });
    const log = [];
    const a = terminal(s, 'a', 8 << 20, log);
    const b = terminal(s, 'b', 8 << 20, log);
    s.ready(a);
    s.ready(b);
    s.typed(b);
    l.turn();
    l.turn();
    expect(log).toEqual(['b', 'b']);
    l.advance(INPUT_MS);
    l.turn();
    l.turn();
    expect(log).toEqual(['b', 'b', 'a', 'b']);
  });

  it('leaves each frame to drawing and input once the floods have taken their share, while the user types elsewhere', () => {
    const l = loop();
    const s = new OutputScheduler(l.deps);
    const log = [];
    const cost = 4;
    const perFrame = Math.ceil(FLOOD_MS / cost);
    const a = terminal(s, 'a', 8 << 20, log, { cost });
    s.ready(a);
    // Nobody typing, a flood goes on turn after turn.
    for (let i = 0; i < 3 * perFrame; i++) l.turn();
    expect(log).toHaveLength(3 * perFrame);
    expect(l.turns).toHaveLength(1);
    l.advance(FRAME_MS);
    s.typed(terminal(s, 'typist', 0, log));
    log.length = 0;
    for (let i = 0; i < perFrame; i++) l.turn();
    expect(log).toHaveLength(perFrame);
    expect(l.turns).toHaveLength(0); // no turn is taken for the rest of the frame
    l.advance(FRAME_MS - 1);
    expect(log).toHaveLength(perFrame);
    l.advance(1); // the next frame: the flood goes on
    for (let i = 0; i < perFrame; i++) l.turn();
    expect(log).toHaveLength(2 * perFrame);
    // A terminal typed into is not held to the floods' share.
    const b = terminal(s, 'b', 8 << 20, log, { cost });
    s.ready(b);
    s.typed(b);
    l.turn();
    expect(log.at(-1)).toBe('b');
    // Once the typing has stopped for a while, the flood has the frames again.
    l.advance(INPUT_MS);
    log.length = 0;
    for (let i = 0; i < 3 * perFrame; i++) l.turn();
    expect(log.filter((n) => n === 'a').length).toBeGreaterThan(perFrame);
  });

  it('writes nothing for a terminal once it is removed', () => {
    const l = loop();
    const s = new OutputScheduler(l.deps);
    const log = [];
    const small = terminal(s, 'small', 10, log);
    const large = terminal(s, 'large', 1 << 20, log);
    s.ready(small);
    s.ready(large);
    s.remove(small);
    s.remove(large);
    l.endTask();
    l.turn();
    expect(log).toEqual([]);
  });
});

// Terminals on one page: each TerminalOutput's emulator parses when the test says so, in a
// task of its own.
describe('TerminalOutput on a shared scheduler', () => {
  function page() {
    const l = loop();
    const s = new OutputScheduler(l.deps);
    const writes = [];
    const make = (name) => {
      const acks = [];
      const out = new TerminalOutput({
        ...l.deps,
        scheduler: s,
        ack: (n) => acks.push(n),
        write: (text, done) => writes.push({ name, text, done }),
      });
      return { out, acks };
    };
    // Parses what is in the emulators; the task ends after each callback.
    const parse = (ms = 1) => {
      for (const w of writes.filter((x) => !x.parsed)) {
        l.clock += ms;
        w.parsed = true;
        w.done();
        l.endTask();
      }
    };
    return { l, make, writes, parse };
  }

  it('keeps the flood of a terminal typed into going in its own time slice, until a neighbour waits', () => {
    const p = page();
    const a = p.make('a');
    const b = p.make('b');
    a.out.output(new Uint8Array(1 << 20));
    p.l.endTask();
    p.l.turn();
    // Its own echo is behind its flood: every piece in the callback gets it there sooner than
    // a turn, and a frame, per piece.
    a.out.typed();
    p.parse();
    p.parse();
    expect(p.writes.map((w) => w.name)).toEqual(['a', 'a', 'a']);
    expect(p.l.turns).toHaveLength(0);
    // A neighbour's flood waiting, a piece waits for a turn again (the one typed into first).
    b.out.output(new Uint8Array(1 << 20));
    p.l.endTask();
    p.parse();
    expect(p.writes).toHaveLength(3);
    p.l.turn();
    expect(p.writes.map((w) => w.name)).toEqual(['a', 'a', 'a', 'a']);
  });

  it('puts the echo of a key in the emulator before the next piece of a flood beside it, and loses nothing of either', () => {
    const p = page();
    const a = p.make('a');
    const b = p.make('b');
    const flood = new Uint8Array(1 << 20).map((_, i) => 33 + (i % 90));
    a.out.output(flood);
    p.l.endTask();
    p.l.turn();
    expect(p.writes.map((w) => w.name)).toEqual(['a']);
    // Nobody typing, the next piece follows at once, in the emulator's time slice.
    p.parse();
    expect(p.writes.map((w) => w.name)).toEqual(['a', 'a']);
    // The user types into b: a's next piece waits for a turn, it does not go in the callback.
    b.out.typed();
    p.parse();
    expect(p.writes).toHaveLength(2);
    b.out.output('x');
    p.l.endTask();
    expect(p.writes.map((w) => w.name)).toEqual(['a', 'a', 'b']);
    // The rest of the flood, as the frames allow, and another echo in between.
    for (let i = 0; i < 10000 && a.out.parsed < flood.length; i++) {
      p.parse();
      if (i === 3) b.out.output('y');
      if (p.l.turns.length > 0) p.l.turn();
      else p.l.advance(1);
    }
    p.parse();
    const of = (name) => p.writes.filter((w) => w.name === name).map((w) => w.text);
    const got = of('a');
    const all = new Uint8Array(got.reduce((n, w) => n + w.length, 0));
    got.reduce((at, w) => (all.set(w, at), at + w.length), 0);
    expect(all.length).toBe(flood.length);
    expect(all.findIndex((x, i) => x !== flood[i])).toBe(-1); // in order, nothing lost
    expect(of('b')).toEqual(['x', 'y']);
    expect(got.every((w) => w.length >= MIN_PIECE || w === got.at(-1))).toBe(true);
    // Acknowledged whole, the flood at once in large amounts, the echo after its delay.
    p.l.advance(1000);
    expect(a.acks.reduce((x, y) => x + y, 0)).toBe(flood.length);
    expect(b.acks.reduce((x, y) => x + y, 0)).toBe(2);
  });
});
