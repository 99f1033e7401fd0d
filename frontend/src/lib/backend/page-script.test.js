import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// The transport the program injects into the page, run against a stand-in window: its event
// pump fetches answers of frames (u32 header length, u32 data length or 0xffffffff, header
// JSON [name, payload], data bytes, little-endian), which the test hands out one by one.
const source = readFileSync(
  new URL('../../../../src/framework/page_script.hpp', import.meta.url),
  'utf8',
);
const script = source.slice(source.indexOf('R"JS(') + 5, source.lastIndexOf(')JS"'));

const NO_DATA = 0xffffffff;
const utf8 = new TextEncoder();

function frame(event, payload, data) {
  const head = utf8.encode(JSON.stringify([event, payload]));
  const bytes =
    data === undefined ? new Uint8Array() : typeof data === 'string' ? utf8.encode(data) : data;
  const out = new Uint8Array(8 + head.length + bytes.length);
  const view = new DataView(out.buffer);
  view.setUint32(0, head.length, true);
  view.setUint32(4, data === undefined ? NO_DATA : bytes.length, true);
  out.set(head, 8);
  out.set(bytes, 8 + head.length);
  return out;
}

const concat = (...parts) => new Uint8Array(Buffer.concat(parts));

function setup() {
  const fetches = []; // { url, answer(bytes), fail() }
  const waiting = [];
  const window = {
    webkit: {
      messageHandlers: { quorvane: { postMessage: async () => JSON.stringify({ ok: null }) } },
    },
    addEventListener() {},
  };
  window.top = window;
  const fetch = (url) =>
    new Promise((resolve, reject) => {
      const f = {
        url,
        answer: (bytes) =>
          resolve({ ok: true, status: 200, arrayBuffer: async () => bytes.slice().buffer }),
        fail: () => reject(new TypeError('load failed')),
      };
      fetches.push(f);
      for (const w of waiting.splice(0)) w();
    });
  new Function('window', 'document', 'fetch', script)(window, { readyState: 'complete' }, fetch);
  const ipc = window.__quorvane_ipc;
  // The n-th fetch of the pump, once it has been made.
  const nth = async (n) => {
    while (fetches.length < n) await new Promise((r) => waiting.push(r));
    return fetches[n - 1];
  };
  return { ipc, fetches, nth };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('the page transport', () => {
  it('delivers every event of an answer in order, raw data as bytes, and asks again', async () => {
    const t = setup();
    const got = [];
    for (const e of ['pty:output', 'pty:exit', 'pty:replay'])
      await t.ipc.listen(e, ({ event, payload }) => got.push([event, payload]));
    const cut = utf8.encode('ä─').subarray(0, 3); // a character cut between two answers
    (await t.nth(1)).answer(
      concat(
        frame('pty:replay', { terminalId: 'a' }, 'earlier\r\n'),
        frame('pty:output', { terminalId: 'a' }, cut),
        frame('pty:output', { terminalId: 'a' }, ''),
        frame('pty:exit', { terminalId: 'a' }),
      ),
    );
    await t.nth(2);
    expect(got.map(([e]) => e)).toEqual(['pty:replay', 'pty:output', 'pty:output', 'pty:exit']);
    expect(got[0][1].data).toBeInstanceOf(Uint8Array);
    expect(new TextDecoder().decode(got[0][1].data)).toBe('earlier\r\n');
    expect([...got[1][1].data]).toEqual([...cut]);
    expect(got[2][1].data).toHaveLength(0);
    expect(got[3][1]).toEqual({ terminalId: 'a' });
    expect(t.fetches[0].url).not.toBe(t.fetches[1].url); // never answered from a cache
  });

  it('keeps going after a failed fetch, and stops an answer at a frame cut short', async () => {
    const t = setup();
    const got = [];
    await t.ipc.listen('e', ({ payload }) => got.push(payload.n));
    (await t.nth(1)).fail();
    const whole = concat(frame('e', { n: 1 }), frame('e', { n: 2 }, 'xyz'));
    (await t.nth(2)).answer(concat(whole, frame('e', { n: 3 }, 'cut').subarray(0, 20)));
    (await t.nth(3)).answer(frame('e', { n: 4 }));
    await t.nth(4);
    await settle();
    expect(got).toEqual([1, 2, 4]);
  });
});
