// The worker's loop, also run beside the page where it has no workers.
import type { FromWorker, ToWorker } from './markdownWire';
import type { MarkdownDoc } from './markdownParse';
import { WORKER_SLICE_MS } from './markdownLimits';

export function serveMarkdown(listen: (handler: (msg: ToWorker) => void) => void, post: (msg: FromWorker) => void, makeDoc: () => MarkdownDoc) {
  const docs = new Map<number, MarkdownDoc>();
  // Texts with work left, the one last written to first: it is the one streaming.
  const queue: number[] = [];
  let scheduled = false;

  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    // A task of its own, so that messages already queued are taken before the next slice.
    setTimeout(run, 0);
  };

  const run = () => {
    scheduled = false;
    const deadline = performance.now() + WORKER_SLICE_MS;
    while (queue.length && performance.now() < deadline) {
      const id = queue[0];
      const doc = docs.get(id);
      if (!doc) {
        queue.shift();
        continue;
      }
      doc.work(deadline);
      const busy = doc.busy;
      const out = doc.take();
      if (out || !busy) post({ id, count: out?.count ?? -1, blocks: out?.blocks ?? [], busy, length: doc.length });
      if (!busy) queue.shift();
    }
    if (queue.length) schedule();
  };

  listen((msg) => {
    if (msg.type === 'close') {
      docs.delete(msg.id);
      return;
    }
    let doc = docs.get(msg.id);
    if (!doc) docs.set(msg.id, (doc = makeDoc()));
    doc.update(msg.at, msg.text, msg.live, msg.prefix);
    const at = queue.indexOf(msg.id);
    if (at > 0) queue.splice(at, 1);
    if (at !== 0) queue.unshift(msg.id);
    schedule();
  });
}
