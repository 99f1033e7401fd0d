#pragma once

namespace qv {

// Injected at document start into our own origin's main frame: the page's transport
// (`window.__quorvane_ipc`), the event pump that fetches the page's events from our scheme
// (frames as event_frames.hpp describes them), the close hook, and the opener's link handling.
// Messages and replies travel as JSON text, so no payload is ever spliced into script source.
inline constexpr const char* kPageScript = R"JS((() => {
  if (window.__quorvane_ipc || window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quorvane;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const EVENTS = '/__events__';
  const NO_DATA = 0xffffffff;
  const utf8 = new TextDecoder();
  // Channels a command reports through: the layer announces new messages, the page fetches
  // them, one fetch at a time per channel so they arrive in order.
  const channels = new Map();
  const isChannel = Symbol('channel');
  const invoke = (cmd, args) =>
    post(JSON.stringify({ cmd: String(cmd), args: args ?? {} })).then(async (text) => {
      // What a command sent through its channels before it answered is delivered first.
      for (const v of Object.values(args ?? {})) if (v && v[isChannel]) await channels.get(v.id)?.settled();
      const r = JSON.parse(text);
      // A plain failure is its text; a conflict an Error whose kind and detail say how the
      // back end resolved it.
      if ('err' in r) throw 'kind' in r ? Object.assign(new Error(r.err), { kind: r.kind, detail: r.detail }) : r.err;
      return r.ok;
    });
  const listeners = new Map();
  const closeHooks = new Set();
  let nextId = 1;
  const ipc = {
    invoke,
    async listen(event, handler) {
      const id = nextId++;
      listeners.set(id, { event, handler });
      try {
        await invoke('plugin:event|listen', { event, handler: id });
      } catch (e) {
        listeners.delete(id);
        throw e;
      }
      return () => {
        if (listeners.delete(id)) invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
      };
    },
    channel(onmessage) {
      const id = nextId++;
      const c = { onmessage, fetching: false, again: false, waiters: [] };
      c.settled = () => (c.fetching ? new Promise((resolve) => c.waiters.push(resolve)) : Promise.resolve());
      channels.set(id, c);
      return { id, [isChannel]: true, close: () => channels.delete(id), toJSON: () => `__CHANNEL__:${id}` };
    },
    async _channelReady(id) {
      const c = channels.get(id);
      // A closed channel's messages are fetched and dropped: the layer holds them until then.
      if (!c) return void invoke('plugin:__channel__|fetch', { channel: id }).catch(() => {});
      if (c.fetching) {
        c.again = true;
        return;
      }
      c.fetching = true;
      do {
        c.again = false;
        let messages = [];
        try {
          messages = await invoke('plugin:__channel__|fetch', { channel: id });
        } catch (e) {
          console.error(e);
        }
        for (const m of messages) {
          try {
            c.onmessage(m);
          } catch (e) {
            console.error(e);
          }
        }
      } while (c.again);
      c.fetching = false;
      for (const resolve of c.waiters.splice(0)) resolve();
    },
    onCloseRequested(fn) {
      closeHooks.add(fn);
      return () => closeHooks.delete(fn);
    },
    // Delivers every event of one answer of the event pump, in order. Raw data is a view on
    // the answer's bytes; a frame cut short ends it.
    _dispatchFrames(buffer) {
      const bytes = new Uint8Array(buffer);
      const view = new DataView(buffer);
      for (let at = 0; at + 8 <= bytes.length; ) {
        const head = view.getUint32(at, true);
        const size = view.getUint32(at + 4, true);
        const data = at + 8 + head;
        if (data > bytes.length || (size !== NO_DATA && data + size > bytes.length)) break;
        let event, payload;
        try {
          [event, payload] = JSON.parse(utf8.decode(bytes.subarray(at + 8, data)));
        } catch (e) {
          console.error(e);
          break;
        }
        if (size !== NO_DATA && payload && typeof payload === 'object') payload.data = bytes.subarray(data, data + size);
        at = data + (size === NO_DATA ? 0 : size);
        ipc._deliver(event, payload);
      }
    },
    _deliver(event, payload) {
      for (const [id, l] of [...listeners]) {
        if (l.event !== event) continue;
        try {
          l.handler({ event, id, payload });
        } catch (e) {
          console.error(e);
        }
      }
    },
    async _beforeClose() {
      await Promise.allSettled([...closeHooks].map(async (fn) => fn()));
      return true;
    },
  };
  Object.defineProperty(window, '__quorvane_ipc', { value: Object.freeze(ipc) });

  // The event pump: one fetch at a time, answered once there are events, asked again as soon as
  // its answer is delivered. A fetch that fails (the program closing, a load cut short) is
  // tried again, later each time.
  const pump = async () => {
    let backoff = 0;
    for (let n = 1; ; n++) {
      try {
        const r = await fetch(`${EVENTS}?n=${n}`, { cache: 'no-store' });
        const buffer = await r.arrayBuffer();
        if (!r.ok) throw new Error(`event fetch answered ${r.status}`);
        backoff = 0;
        ipc._dispatchFrames(buffer);
      } catch (e) {
        backoff = Math.min(1000, backoff * 2 || 10);
        await new Promise((resolve) => setTimeout(resolve, backoff));
      }
    }
  };
  pump();

  // Links that ask for a new window (target _blank, or Ctrl/Shift held) open in the user's
  // default application for these four schemes; everything else stays with the webview.
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement || el instanceof SVGAElement);
    if (!a) return;
    const href = a instanceof SVGAElement ? a.href.baseVal : a.href;
    if (!href) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    const target = a instanceof SVGAElement ? a.target.baseVal : a.target;
    if ((target === '_blank' || e.ctrlKey || e.shiftKey) && schemes.includes(url.protocol)) {
      e.preventDefault();
      invoke('plugin:opener|open_url', { url: href }).catch((err) => console.error(err));
    }
  });
})();
)JS";

} // namespace qv
