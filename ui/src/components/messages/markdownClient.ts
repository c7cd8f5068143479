// The page's side of the Markdown worker: each text's newest part goes to
// the worker, and what it parsed comes back to that text's view.
import type { FromWorker, ToWorker } from './markdownWire';

interface Port {
  post(msg: ToWorker): void;
}

const views = new Map<number, (msg: FromWorker) => void>();
/** What each text has sent, so that only what is new goes, and all of it again to a new worker. */
const sentTexts = new Map<number, { text: string; live: boolean; prefix: string }>();
let port: Port | null = null;
let nextId = 1;

const deliver = (msg: FromWorker) => views.get(msg.id)?.(msg);

/** Where the parse runs, on the root element for tests and a look in the inspector: "worker" or "page". */
function parsedIn(where: 'worker' | 'page') {
  if (typeof document !== 'undefined') document.documentElement.dataset.markdownParse = where;
}

/** The same loop beside the page, a task later: for pages without workers, and when the worker cannot start. */
function besideThePage(): Port {
  parsedIn('page');
  const queued: ToWorker[] = [];
  let handler: ((msg: ToWorker) => void) | null = null;
  void import('./markdownServe').then(async ({ serveMarkdown }) => {
    const { MarkdownDoc } = await import('./markdownParse');
    serveMarkdown(
      (h) => {
        handler = h;
      },
      (msg) => setTimeout(() => deliver(msg), 0),
      () => new MarkdownDoc(),
    );
    for (const msg of queued.splice(0)) handler!(msg);
  });
  return {
    post(msg) {
      if (handler) handler(msg);
      else queued.push(msg);
    },
  };
}

function resendAll(to: Port) {
  for (const [id, s] of sentTexts) to.post({ type: 'text', id, at: 0, text: s.text, live: s.live, prefix: s.prefix });
}

function connect(): Port {
  if (port) return port;
  const inTests = import.meta.env?.MODE === 'test';
  if (!inTests && typeof Worker === 'function') {
    try {
      const worker = new Worker(new URL('./markdownWorker.ts', import.meta.url), { type: 'module', name: 'markdown' });
      worker.onmessage = (e: MessageEvent<FromWorker>) => deliver(e.data);
      // A worker that cannot load (a policy, a missing file) hands its texts to the page itself.
      worker.onerror = (e) => {
        e.preventDefault?.();
        worker.terminate();
        port = besideThePage();
        resendAll(port);
      };
      port = { post: (msg) => worker.postMessage(msg) };
      parsedIn('worker');
      return port;
    } catch {
      // Below.
    }
  }
  port = besideThePage();
  return port;
}

export interface MarkdownText {
  /** Sends the text's newest part. */
  set(text: string, live: boolean, prefix: string): void;
  close(): void;
}

/** A text to be parsed; `onParsed` gets each reply for it. */
export function openText(onParsed: (msg: FromWorker) => void): MarkdownText {
  const id = nextId++;
  views.set(id, onParsed);
  return {
    set(text, live, prefix) {
      const to = connect();
      const last = sentTexts.get(id);
      if (last && last.text === text && last.live === live && last.prefix === prefix) return;
      const grows = last !== undefined && text.length >= last.text.length && text.startsWith(last.text);
      const at = grows ? last.text.length : 0;
      sentTexts.set(id, { text, live, prefix });
      to.post({ type: 'text', id, at, text: grows ? text.slice(at) : text, live, prefix });
    },
    close() {
      views.delete(id);
      if (sentTexts.delete(id)) port?.post({ type: 'close', id });
    },
  };
}
