// Terminal emulators open one task at a time. Opening one measures its font and fits it to its
// node (forced layouts of the whole page), and a restored workspace opens many at once: in one
// task the window would not answer until the last was open. Between tasks it handles input and
// draws. A message channel, not a timer: timers are clamped and slowed in a busy page.

const BUDGET_MS = 8;
const queue = [];
let channel = null;
let posted = false;

function post() {
  if (posted || queue.length === 0) return;
  posted = true;
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = run;
  }
  channel.port2.postMessage(0);
}

function run() {
  posted = false;
  const began = performance.now();
  while (queue.length) {
    const job = queue.shift();
    if (job.cancelled) continue;
    try {
      job.fn();
    } catch (e) {
      console.error('[Quorvane] terminal start failed:', e);
    }
    if (performance.now() - began >= BUDGET_MS) break;
  }
  post();
}

/**
 * Runs `fn` in a later task, after the starts queued before it; `soon`: before every queued one
 * that is not (a terminal in view opens before those beside it). Returns a cancel function.
 */
export function queueStart(fn, { soon = false } = {}) {
  const job = { fn, soon, cancelled: false };
  const at = soon ? queue.findIndex((j) => !j.soon) : -1;
  if (at < 0) queue.push(job);
  else queue.splice(at, 0, job);
  post();
  return () => {
    job.cancelled = true;
  };
}
