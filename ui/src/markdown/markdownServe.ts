// The worker's loop. Texts with work left take turns: each gets one slice of
// work (WORKER_SLICE_MS, at least one block or chunk), then goes to the back
// of the line, and messages that came meanwhile are taken between slices.
// A slice never stops inside a block, so before one begins on a text the
// page is told which: a worker silent past its slice is held by that text
// alone, and the page gives the others to a second worker.
import type { FromWorker, ToWorker } from './markdownWire';
import type { MarkdownDoc } from './markdownParse';
import { WORKER_SLICE_MS } from './markdownLimits';

/** How often a busy worker says it is alive when it has nothing new to send: well within the page's LATE_MS. */
const ALIVE_MS = 100;

export function serveMarkdown(listen: (handler: (msg: ToWorker) => void) => void, post: (msg: FromWorker) => void, makeDoc: () => MarkdownDoc) {
  const docs = new Map<number, MarkdownDoc>();
  // Texts with work left, in their turn.
  const queue: number[] = [];
  let scheduled = false;
  let postedAt = 0;
  // The text the last message was about.
  let postedFor = -1;

  const schedule = () => {
    if (scheduled) return;
    scheduled = true;
    // A task of its own, so that messages already queued are taken before the next slice.
    setTimeout(run, 0);
  };

  const send = (msg: FromWorker) => {
    postedAt = performance.now();
    postedFor = msg.id;
    post(msg);
  };

  const run = () => {
    scheduled = false;
    const id = queue.shift();
    if (id === undefined) return;
    const doc = docs.get(id);
    if (doc) {
      if (id !== postedFor) send({ id, count: -1, blocks: [], busy: true, length: doc.length, working: true });
      try {
        doc.work(performance.now() + WORKER_SLICE_MS);
      } catch {
        // A parse that throws (a stack it overflows): the text is drawn as written.
        doc.fail();
      }
      const out = doc.take();
      // Rows held back for the next message keep the text in line.
      const busy = doc.busy || doc.left;
      if (out || !busy || performance.now() - postedAt > ALIVE_MS) send({ id, count: out?.count ?? -1, blocks: out?.blocks ?? [], busy, length: doc.length });
      if (busy) queue.push(id);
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
    // New work goes first: it is most likely the text being read. A text already in line keeps its turn.
    if (!queue.includes(msg.id)) queue.unshift(msg.id);
    schedule();
  });
}
