// The page's side of the Markdown worker: each text's newest part goes to
// the worker, and what it parsed comes back to that text's view.
//
// The worker is watched. One that fails (an error event, a start that
// fails) or that sends nothing for WATCHDOG_MS while a text waits for it is
// ended and a new one started; the texts it had are sent again whole. A text
// that was waiting in two such failures is the one that makes them: it is
// drawn as written, with the note used past a budget, and never sent again.
// When several texts were waiting, they go back one at a time, so that the
// one to blame is found alone. The page never parses a text itself.
import type { FromWorker, ToWorker, Unit } from '../../markdown/markdownWire';
import { plainUnit, READY } from '../../markdown/markdownWire';

/** What the page needs of a worker: the browser's, or a stand-in in tests. */
export interface MarkdownWorker {
  postMessage(msg: ToWorker): void;
  terminate(): void;
  onmessage: ((e: { data: FromWorker }) => void) | null;
  onerror: ((e: { preventDefault?: () => void }) => void) | null;
}

export type WorkerFactory = () => MarkdownWorker;

/** How long a worker may send nothing while a text waits for it: far above its longest slice of work. */
export const WATCHDOG_MS = 10_000;
/** Starts that fail one after another, with no answer between, before the page stops trying. */
const MAX_FAILED_STARTS = 5;
/** Failures of the worker while the same text waited for it: that text is drawn as written. */
const STRIKES = 2;

const browserWorker: WorkerFactory = () => new Worker(new URL('../../markdown/markdownWorker.ts', import.meta.url), { type: 'module', name: 'markdown' }) as unknown as MarkdownWorker;

let makeWorker: WorkerFactory = browserWorker;
let watchdogMs = WATCHDOG_MS;

interface Sent {
  text: string;
  live: boolean;
  prefix: string;
  /** The text as the current worker has it; null when it has none. */
  inWorker: string | null;
  /** Sent, and not yet parsed to its end. */
  pending: boolean;
  strikes: number;
  /** Drawn as written from now on. */
  failed: boolean;
  /** Waits for its turn to go back to the worker alone. */
  held: boolean;
}

const views = new Map<number, (msg: FromWorker) => void>();
const texts = new Map<number, Sent>();
let nextId = 1;

let worker: MarkdownWorker | null = null;
let starting: ReturnType<typeof setTimeout> | null = null;
/** The current worker runs: it has sent its first message. */
let answered = false;
let failedStarts = 0;
let gaveUp = false;
let heardAt = 0;
let watchdog: ReturnType<typeof setTimeout> | null = null;
/** Texts to send again one at a time, and the one sent. */
const suspects: number[] = [];
let onTrial: number | null = null;
/** How many workers were started: for tests and a look in the inspector. */
let starts = 0;

const now = () => performance.now();

/** Where the parse runs, on the root element for tests and a look in the inspector: "worker", or "none" once no worker would start. */
function parsedIn(where: 'worker' | 'none') {
  if (typeof document !== 'undefined') document.documentElement.dataset.markdownParse = where;
}

function deliver(id: number, msg: FromWorker) {
  views.get(id)?.(msg);
}

/** The text drawn as written, with the budget's note. */
function drawAsWritten(id: number, s: Sent) {
  s.failed = true;
  s.pending = false;
  s.held = false;
  const unit: Unit = plainUnit(s.text);
  const msg: FromWorker = { id, count: 1, blocks: [{ i: 0, units: [unit] }], busy: false, length: s.text.length };
  // A task later, as a worker's reply would come.
  setTimeout(() => texts.get(id) === s && deliver(id, msg), 0);
}

function start() {
  starting = null;
  let w: MarkdownWorker;
  try {
    w = makeWorker();
  } catch {
    failed(null);
    return;
  }
  starts++;
  worker = w;
  answered = false;
  heardAt = now();
  w.onmessage = (e) => {
    if (worker === w) heard(e.data);
  };
  w.onerror = (e) => {
    e.preventDefault?.();
    if (worker === w) failed(w);
  };
  // What waited for a worker goes to this one.
  for (const [id, s] of texts) if (s.pending && !s.held && !s.failed) post(id, s);
  nextTrial();
}

function ensureWorker(): boolean {
  if (gaveUp) return false;
  if (!worker && starting === null) start();
  return true;
}

function post(id: number, s: Sent) {
  if (!worker) return;
  const was = s.inWorker;
  const grows = was !== null && s.text.length >= was.length && s.text.startsWith(was);
  const at = grows ? was.length : 0;
  s.inWorker = s.text;
  s.pending = true;
  worker.postMessage({ type: 'text', id, at, text: grows ? s.text.slice(at) : s.text, live: s.live, prefix: s.prefix });
  armWatchdog();
}

function heard(msg: FromWorker) {
  heardAt = now();
  if (!answered) parsedIn('worker');
  answered = true;
  failedStarts = 0;
  if (msg.id === READY) return;
  const s = texts.get(msg.id);
  if (!s || s.failed) return;
  if (!msg.busy && s.inWorker === s.text && msg.length === s.text.length) {
    s.pending = false;
    s.strikes = 0;
    if (onTrial === msg.id) {
      onTrial = null;
      nextTrial();
    }
  }
  // A sign of life with nothing in it draws nothing.
  if (msg.count < 0 && msg.blocks.length === 0 && msg.busy) return;
  deliver(msg.id, msg);
}

function armWatchdog() {
  if (watchdog !== null) return;
  watchdog = setTimeout(checkWatchdog, watchdogMs);
}

function checkWatchdog() {
  watchdog = null;
  if (!worker) return;
  const waiting = [...texts.values()].some((s) => s.pending && !s.held && !s.failed);
  if (!waiting) return;
  const quiet = now() - heardAt;
  if (quiet >= watchdogMs) failed(worker);
  else watchdog = setTimeout(checkWatchdog, watchdogMs - quiet);
}

/** The worker failed (null: it could not be made): end it, blame what waited for it, start another. */
function failed(w: MarkdownWorker | null) {
  if (w) {
    w.onmessage = null;
    w.onerror = null;
    w.terminate();
  }
  worker = null;
  if (watchdog !== null) clearTimeout(watchdog);
  watchdog = null;
  const ran = answered;
  if (!ran) failedStarts++;
  answered = false;
  const waiting: number[] = [];
  for (const [id, s] of texts) {
    s.inWorker = null;
    if (!s.pending || s.held || s.failed) continue;
    // Only a worker that ran had the text: one that never started blames nothing.
    if (ran) s.strikes++;
    if (s.strikes >= STRIKES) drawAsWritten(id, s);
    else waiting.push(id);
  }
  if (onTrial !== null && !waiting.includes(onTrial)) onTrial = null;
  if (waiting.length > 1) {
    for (const id of waiting) texts.get(id)!.held = true;
    suspects.unshift(...waiting.filter((id) => !suspects.includes(id)));
    onTrial = null;
  }
  if (failedStarts >= MAX_FAILED_STARTS) {
    // No worker will start here: every text is drawn as written.
    gaveUp = true;
    parsedIn('none');
    for (const [id, s] of texts) if (!s.failed) drawAsWritten(id, s);
    return;
  }
  // A worker that will not start is tried again a little later each time.
  starting = setTimeout(start, failedStarts * 200);
}

function nextTrial() {
  if (onTrial !== null || !worker) return;
  for (let id = suspects.shift(); id !== undefined; id = suspects.shift()) {
    const s = texts.get(id);
    if (!s || s.failed) continue;
    s.held = false;
    onTrial = id;
    post(id, s);
    return;
  }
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
      let s = texts.get(id);
      if (s && s.text === text && s.live === live && s.prefix === prefix) return;
      if (!s) texts.set(id, (s = { text, live, prefix, inWorker: null, pending: false, strikes: 0, failed: false, held: false }));
      s.text = text;
      s.live = live;
      s.prefix = prefix;
      if (s.failed || !ensureWorker()) {
        drawAsWritten(id, s);
        return;
      }
      s.pending = true;
      if (!s.held) post(id, s);
    },
    close() {
      views.delete(id);
      const s = texts.get(id);
      texts.delete(id);
      if (s?.inWorker != null) worker?.postMessage({ type: 'close', id });
      const at = suspects.indexOf(id);
      if (at >= 0) suspects.splice(at, 1);
      if (onTrial === id) {
        onTrial = null;
        nextTrial();
      }
    },
  };
}

/**
 * Makes the page's workers with `factory` from now on (tests: the worker
 * module run in the page, or one that fails), and `watchdog` ms of silence
 * end one. The current worker is ended; open texts go to the next.
 */
export function setWorkerFactory(factory: WorkerFactory = browserWorker, watchdog = WATCHDOG_MS) {
  if (worker) {
    worker.onmessage = null;
    worker.onerror = null;
    worker.terminate();
  }
  worker = null;
  if (starting !== null) clearTimeout(starting);
  starting = null;
  makeWorker = factory;
  watchdogMs = watchdog;
  failedStarts = 0;
  gaveUp = false;
  suspects.length = 0;
  onTrial = null;
  for (const s of texts.values()) {
    s.inWorker = null;
    s.strikes = 0;
    s.held = false;
  }
}

/** How many workers the page has started. */
export const workersStarted = () => starts;
