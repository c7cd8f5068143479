// Stand-ins for the Markdown worker in tests: the worker module itself, run
// in the page a task away, and the same with a fault.
import { serveIn, type WorkerScope } from '../markdown/markdownWorker';
import type { MarkdownWorker, WorkerFactory } from '../components/markdown/markdownClient';
import type { FromWorker, ToWorker } from '../markdown/markdownWire';

export interface Faults {
  /** Fails as it starts: an error event and nothing else. */
  failsToStart?: boolean;
  /** Dies (an error event, nothing more) when it takes this from the page. */
  diesOn?: (msg: ToWorker) => boolean;
  /** Holds its replies until `release` is called: a worker that answers late. */
  holds?: boolean;
  /** Says it works on this text, then goes silent: a worker held by one long slice. */
  stallsOn?: (msg: ToWorker) => boolean;
}

export interface FakeWorker extends MarkdownWorker {
  /** Messages the page sent it. */
  received: ToWorker[];
  terminated: boolean;
  /** Fails now, as a worker that dies mid-stream. */
  die(): void;
  /** Sends the replies it held. */
  release(): void;
}

/** The worker module run in the page: messages go each way a task later. */
export function fakeWorker(faults: Faults = {}): FakeWorker {
  let dead = false;
  let stalled = false;
  const held: FromWorker[] = [];
  const scope: WorkerScope = {
    onmessage: null,
    postMessage(msg) {
      if (dead || stalled) return;
      if (faults.holds) held.push(msg);
      else setTimeout(() => !dead && w.onmessage?.({ data: msg }), 0);
    },
  };
  serveIn(scope);
  const fail = () => {
    if (dead) return;
    dead = true;
    setTimeout(() => w.onerror?.({ preventDefault() {} }), 0);
  };
  const w: FakeWorker = {
    onmessage: null,
    onerror: null,
    received: [],
    terminated: false,
    postMessage(msg) {
      if (dead) return;
      w.received.push(msg);
      setTimeout(() => {
        if (dead) return;
        if (faults.diesOn?.(msg)) fail();
        else if (msg.type === 'text' && faults.stallsOn?.(msg)) {
          w.onmessage?.({ data: { id: msg.id, count: -1, blocks: [], busy: true, length: msg.text.length, working: true } });
          stalled = true;
        } else if (!stalled) scope.onmessage?.({ data: msg });
      }, 0);
    },
    terminate() {
      dead = true;
      w.terminated = true;
    },
    die: fail,
    release() {
      // A worker that was ended still sends what it had: the page must not take it.
      for (const msg of held.splice(0)) w.onmessage?.({ data: msg });
    },
  };
  if (faults.failsToStart) fail();
  return w;
}

/** Makes workers with the faults of `plan`, one entry per worker in turn, then sound ones; each one made is kept in `made`. */
export function workerPlan(plan: Faults[] = []): { factory: WorkerFactory; made: FakeWorker[] } {
  const made: FakeWorker[] = [];
  let n = 0;
  return {
    made,
    factory: () => {
      const w = fakeWorker(plan[n++] ?? {});
      made.push(w);
      return w;
    },
  };
}
