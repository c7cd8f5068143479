// The page's side of the Markdown workers: each text's newest part goes to
// a worker, and what it parsed comes back to that text's view.
//
// Texts go to the first worker. A worker says which text each slice of its
// work is for, and a slice never stops inside a block: one silent for
// LATE_MS while texts wait is held by that text alone, and the others go to
// a second worker (never more than two), so that a slow text holds only
// itself.
//
// Each worker is watched. One that fails (an error event, a start that
// fails) or that sends nothing for WATCHDOG_MS while a text waits for it is
// ended and a new one started; the texts it had are sent again whole. A
// text that held it silent all that while is given up: it is drawn as
// written, with the note used past a budget, and never sent again. So is a
// text that was waiting in two failures that no text is known to have made;
// when several were waiting, they go back one at a time, so that the one to
// blame is found alone. The page never parses a text itself.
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
/** Silence of a worker with texts waiting past which one text holds it: several slices and signs of life. */
export const LATE_MS = 250;
/** Starts that fail one after another, with no answer between, before the page stops trying. */
const MAX_FAILED_STARTS = 5;
/** Failures of the worker while the same text waited for it: that text is drawn as written. */
const STRIKES = 2;
/** Workers at most: the first, and the one that takes the other texts while a text holds it. */
const LANES = 2;

const browserWorker: WorkerFactory = () => new Worker(new URL('../../markdown/markdownWorker.ts', import.meta.url), { type: 'module', name: 'markdown' }) as unknown as MarkdownWorker;

let makeWorker: WorkerFactory = browserWorker;
let watchdogMs = WATCHDOG_MS;
let lateMs = LATE_MS;

interface Sent {
  text: string;
  live: boolean;
  prefix: string;
  /** The worker that has it, or will. */
  lane: Lane;
  /** The text as that worker has it; null when it has none. */
  inWorker: string | null;
  /** Sent, and not yet parsed to its end. */
  pending: boolean;
  strikes: number;
  /** Drawn as written from now on. */
  failed: boolean;
  /** Waits for its turn to go back to the worker alone. */
  held: boolean;
}

/** One worker and its watch. */
interface Lane {
  worker: MarkdownWorker | null;
  starting: ReturnType<typeof setTimeout> | null;
  /** The current worker runs: it has sent its first message. */
  answered: boolean;
  heardAt: number;
  watchdog: ReturnType<typeof setTimeout> | null;
  late: ReturnType<typeof setTimeout> | null;
  /** The text the worker's last message was about: the one its work is on. */
  working: number | null;
}

const newLane = (): Lane => ({ worker: null, starting: null, answered: false, heardAt: 0, watchdog: null, late: null, working: null });
const lanes: Lane[] = Array.from({ length: LANES }, newLane);

const views = new Map<number, (msg: FromWorker) => void>();
const texts = new Map<number, Sent>();
let nextId = 1;

let failedStarts = 0;
let gaveUp = false;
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

/** Texts the lane's worker has still to parse. */
function* waitingIn(lane: Lane) {
  for (const [id, s] of texts) if (s.lane === lane && s.pending && !s.held && !s.failed) yield [id, s] as const;
}

const waits = (lane: Lane) => !waitingIn(lane).next().done;

/** Silent past its slices while texts wait: one text holds it. */
const isLate = (lane: Lane) => lane.worker !== null && lane.answered && now() - lane.heardAt >= lateMs && waits(lane);

function start(lane: Lane) {
  lane.starting = null;
  let w: MarkdownWorker;
  try {
    w = makeWorker();
  } catch {
    failed(lane, null);
    return;
  }
  starts++;
  lane.worker = w;
  lane.answered = false;
  lane.heardAt = now();
  lane.working = null;
  w.onmessage = (e) => {
    if (lane.worker === w) heard(lane, e.data);
  };
  w.onerror = (e) => {
    e.preventDefault?.();
    if (lane.worker === w) failed(lane, w);
  };
  // What waited for a worker goes to this one.
  for (const [id, s] of texts) if (s.lane === lane && s.pending && !s.held && !s.failed) post(id, s);
  nextTrial();
}

function ensureWorker(lane: Lane): boolean {
  if (gaveUp) return false;
  if (!lane.worker && lane.starting === null) start(lane);
  return true;
}

/** The worker a text goes to when it has none: the first one not held by another text. */
function laneFor(): Lane {
  return lanes.find((l) => !isLate(l)) ?? lanes[0];
}

function post(id: number, s: Sent) {
  const worker = s.lane.worker;
  if (!worker) return;
  const was = s.inWorker;
  const grows = was !== null && s.text.length >= was.length && s.text.startsWith(was);
  const at = grows ? was.length : 0;
  s.inWorker = s.text;
  s.pending = true;
  worker.postMessage({ type: 'text', id, at, text: grows ? s.text.slice(at) : s.text, live: s.live, prefix: s.prefix });
  arm(s.lane);
}

/** Sends a text to another worker: the one it was in is held by another text. */
function move(id: number, s: Sent, to: Lane) {
  if (s.inWorker !== null) s.lane.worker?.postMessage({ type: 'close', id });
  s.lane = to;
  s.inWorker = null;
  if (ensureWorker(to)) post(id, s);
}

function heard(lane: Lane, msg: FromWorker) {
  lane.heardAt = now();
  if (!lane.answered) parsedIn('worker');
  lane.answered = true;
  failedStarts = 0;
  if (msg.id === READY) return;
  lane.working = msg.id;
  const s = texts.get(msg.id);
  if (!s || s.failed || s.lane !== lane) return;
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

function arm(lane: Lane) {
  if (lane.watchdog === null) lane.watchdog = setTimeout(() => checkWatchdog(lane), watchdogMs);
  if (lane.late === null) lane.late = setTimeout(() => checkLate(lane), lateMs);
}

function checkWatchdog(lane: Lane) {
  lane.watchdog = null;
  if (!lane.worker || !waits(lane)) return;
  const quiet = now() - lane.heardAt;
  if (quiet >= watchdogMs) failed(lane, lane.worker);
  else lane.watchdog = setTimeout(() => checkWatchdog(lane), watchdogMs - quiet);
}

/** A worker held by one text: the others that wait for it go to a worker that is not. */
function checkLate(lane: Lane) {
  lane.late = null;
  if (!lane.worker || !waits(lane)) return;
  const quiet = now() - lane.heardAt;
  if (quiet < lateMs) {
    lane.late = setTimeout(() => checkLate(lane), lateMs - quiet);
    return;
  }
  const to = lanes.find((l) => l !== lane && !isLate(l));
  if (!to) return;
  for (const [id, s] of [...waitingIn(lane)]) if (id !== lane.working) move(id, s, to);
}

/** The lane's worker failed (null: it could not be made): end it, blame what waited for it, start another. */
function failed(lane: Lane, w: MarkdownWorker | null) {
  if (w) {
    w.onmessage = null;
    w.onerror = null;
    w.terminate();
  }
  lane.worker = null;
  if (lane.watchdog !== null) clearTimeout(lane.watchdog);
  if (lane.late !== null) clearTimeout(lane.late);
  lane.watchdog = lane.late = null;
  const ran = lane.answered;
  if (!ran) failedStarts++;
  lane.answered = false;
  // Silent all that while on one text's slice: that text held it alone.
  const holder = w && ran && now() - lane.heardAt >= watchdogMs ? lane.working : null;
  lane.working = null;
  const waiting: number[] = [];
  for (const [id, s] of texts) {
    if (s.lane !== lane) continue;
    s.inWorker = null;
    if (!s.pending || s.held || s.failed) continue;
    if (id === holder) {
      drawAsWritten(id, s);
      continue;
    }
    // Only a worker that ran had the text: one that never started blames nothing. A hang that one text made blames no other.
    if (ran && holder === null) s.strikes++;
    if (s.strikes >= STRIKES) drawAsWritten(id, s);
    else waiting.push(id);
  }
  if (onTrial !== null && !waiting.includes(onTrial)) onTrial = null;
  if (waiting.length > 1 && holder === null) {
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
  lane.starting = setTimeout(() => start(lane), failedStarts * 200);
}

function nextTrial() {
  if (onTrial !== null) return;
  for (let id = suspects.shift(); id !== undefined; id = suspects.shift()) {
    const s = texts.get(id);
    if (!s || s.failed) continue;
    s.held = false;
    onTrial = id;
    if (ensureWorker(s.lane)) post(id, s);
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
      if (!s) texts.set(id, (s = { text, live, prefix, lane: laneFor(), inWorker: null, pending: false, strikes: 0, failed: false, held: false }));
      s.text = text;
      s.live = live;
      s.prefix = prefix;
      if (s.failed || !ensureWorker(s.lane)) {
        drawAsWritten(id, s);
        return;
      }
      s.pending = true;
      if (s.held) return;
      // Its worker is held by another text: this one goes to the other worker.
      const to = isLate(s.lane) && s.lane.working !== id ? lanes.find((l) => l !== s.lane && !isLate(l)) : undefined;
      if (to) move(id, s, to);
      else post(id, s);
    },
    close() {
      views.delete(id);
      const s = texts.get(id);
      texts.delete(id);
      if (s?.inWorker != null) s.lane.worker?.postMessage({ type: 'close', id });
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
 * end one, `late` ms of it send the other texts to the other worker. The
 * current workers are ended; open texts go to the next first one.
 */
export function setWorkerFactory(factory: WorkerFactory = browserWorker, watchdog = WATCHDOG_MS, late = LATE_MS) {
  for (const lane of lanes) {
    if (lane.worker) {
      lane.worker.onmessage = null;
      lane.worker.onerror = null;
      lane.worker.terminate();
    }
    for (const t of [lane.starting, lane.watchdog, lane.late]) if (t !== null) clearTimeout(t);
    Object.assign(lane, newLane());
  }
  makeWorker = factory;
  watchdogMs = watchdog;
  lateMs = late;
  failedStarts = 0;
  gaveUp = false;
  suspects.length = 0;
  onTrial = null;
  for (const s of texts.values()) {
    s.lane = lanes[0];
    s.inWorker = null;
    s.strikes = 0;
    s.held = false;
  }
}

/** How many workers the page has started. */
export const workersStarted = () => starts;

/** How many workers run now. */
export const workersRunning = () => lanes.filter((l) => l.worker !== null).length;
