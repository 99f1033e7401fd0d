// Terminal emulators open in tasks of their own. Opening one measures its font and fits it to
// its node (forced layouts of the whole page), and a restored workspace opens many at once:
// in one task the window would not answer until the last was open. Between tasks it handles
// input and draws. A message channel, not a timer: timers are clamped and slowed in a busy page.
//
// Those in view open together, in one task: every frame drawn between two of them paints the
// whole page again with each terminal opened so far, which costs more than the opens (30
// terminals in view, software-drawn: one by one 2.8-4.1 s from the first open to the last
// prompt, 35-45 frames; together 1.6-2.2 s). The rest open behind them in tasks of up to
// 100 ms: nothing of theirs is painted, and one per task left each behind the frames and
// output of those in view (10 out of view after 20 in view: 2.5-2.8 s from the first open to
// the last prompt one per task, 2.1-2.3 s so).

const BUDGET_MS = 100;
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
    if (!queue[0]?.soon && performance.now() - began >= BUDGET_MS) break;
  }
  post();
}

/**
 * Runs `fn` in a later task, after the starts queued before it; `soon`: before every queued one
 * that is not, and in the same task as the other `soon` ones queued by then (a terminal in view
 * opens with those in view, before those beside it). Returns a cancel function.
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
