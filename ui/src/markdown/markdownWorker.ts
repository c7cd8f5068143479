// The Markdown worker: parses the page's answers off its thread. Each text
// is worked on in slices; between slices newer text is taken first, so a
// streaming answer is parsed from its newest text, never from each frame.
import { MarkdownDoc } from './markdownParse';
import { serveMarkdown } from './markdownServe';
import { READY, type FromWorker, type ToWorker } from './markdownWire';

/** Where the worker runs: its own global scope, or a stand-in for it in tests. */
export interface WorkerScope {
  onmessage: ((e: { data: ToWorker }) => void) | null;
  postMessage(msg: FromWorker): void;
}

export function serveIn(scope: WorkerScope) {
  serveMarkdown(
    (handler) => {
      scope.onmessage = (e) => handler(e.data);
    },
    (msg) => scope.postMessage(msg),
    () => new MarkdownDoc(),
  );
  // It runs: from now on a failure is the parse's, not the start's.
  scope.postMessage({ id: READY, count: -1, blocks: [], busy: false, length: 0 });
}

// In a worker of its own, it serves its own scope.
const workerScope = (globalThis as { WorkerGlobalScope?: abstract new () => unknown }).WorkerGlobalScope;
if (workerScope && globalThis instanceof workerScope) serveIn(globalThis as unknown as WorkerScope);
