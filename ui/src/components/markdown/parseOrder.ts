// In which order texts go to the parse. The worker takes the text written
// to last first, so a restored conversation that sent all its messages as
// they were shown had the newest answer, the one on screen, parsed last of
// all. A text near the view (or growing) goes at once; the others wait,
// and go one at a time while no text sent is still being parsed, the one
// nearest the end of the page first.
import { drawsByView, watchNear } from './nearView';

export interface ParseTurn {
  /** The text changed: sent at once if its turn has come, else when it comes. */
  changed(): void;
  /** A reply came; `done` when the text has no parse left. */
  replied(done: boolean): void;
  close(): void;
}

interface Entry {
  el: Element;
  send: () => boolean;
  sent: boolean;
  busy: boolean;
  /** Sent because it is near the view or growing. */
  near: boolean;
  stopWatching: () => void;
}

const waiting = new Set<Entry>();
const busy = new Set<Entry>();
let scheduled = false;
const afterNear = new Set<() => void>();

/** Whether a text near the view (or growing) is waiting for its parse. */
export const nearBusy = () => {
  for (const e of busy) if (e.near) return true;
  return false;
};

function nearDone() {
  if (nearBusy()) return;
  const calls = [...afterNear];
  afterNear.clear();
  for (const f of calls) f();
}

/**
 * Calls `f` once no text near the view is waiting for its parse: work that
 * can wait (older messages drawn above) leaves the machine to what the user
 * looks at. Gives the call that cancels it.
 */
export function whenNearParsed(f: () => void): () => void {
  if (!drawsByView() || !nearBusy()) {
    f();
    return () => {};
  }
  afterNear.add(f);
  return () => afterNear.delete(f);
}

// The others go from both ends of the list towards its middle, the end
// first: where Home and End take the user.
let fromEnd = true;

function next() {
  scheduled = false;
  if (busy.size > 0 || waiting.size === 0) return;
  let pick: Entry | null = null;
  for (const e of waiting) {
    if (!e.el.isConnected) continue;
    const after = !!pick && (pick.el.compareDocumentPosition(e.el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
    if (!pick || after === fromEnd) pick = e;
  }
  fromEnd = !fromEnd;
  if (pick) go(pick, false);
}

function schedule() {
  if (scheduled) return;
  scheduled = true;
  setTimeout(next, 0);
}

function go(e: Entry, near: boolean) {
  waiting.delete(e);
  e.stopWatching();
  e.sent = true;
  e.near = near;
  if (e.send()) {
    e.busy = true;
    busy.add(e);
  }
}

/**
 * The parse turn of the text drawn in `el`: `send` sends its newest text
 * and says whether there was anything new to send. `urgent` texts (growing
 * ones) go at once.
 */
export function parseTurn(el: Element, send: () => boolean, urgent: () => boolean): ParseTurn {
  const e: Entry = { el, send, sent: !drawsByView(), busy: false, near: true, stopWatching: () => {} };
  return {
    changed() {
      if (e.sent) {
        if (send() && !e.busy) {
          e.busy = true;
          busy.add(e);
        }
        return;
      }
      if (urgent()) return go(e, true);
      if (!waiting.has(e)) {
        waiting.add(e);
        e.stopWatching = watchNear(el, () => waiting.has(e) && go(e, true));
      }
      schedule();
    },
    replied(done) {
      if (!done || !e.busy) return;
      e.busy = false;
      busy.delete(e);
      nearDone();
      schedule();
    },
    close() {
      e.stopWatching();
      waiting.delete(e);
      busy.delete(e);
      nearDone();
      schedule();
    },
  };
}
