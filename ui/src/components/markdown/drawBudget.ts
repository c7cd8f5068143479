// How much the page draws of parsed Markdown in one frame, for every text
// together: a message of a hundred thousand blocks, or a restored session of
// long answers, is drawn a frame's worth at a time.
import { FRAME_NODES } from '../../markdown/markdownLimits';
import { streamPace } from './renderPace';

let left = FRAME_NODES;
let frameAsked = false;
const waiting = new Set<() => void>();
// Views draw in the page's order, so the first one could take every frame:
// a short answer below a long one would wait for all of the long one. Half
// of a frame is kept for the views that have drawn nothing yet and got
// nothing in the frame before.
let hungry = new Set<() => void>();
let hungryNext = new Set<() => void>();
let reserve = 0;

const frame = (f: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(f) : setTimeout(f, 16));

// A frame that draws follows the page's stream pace: the web view serves
// the keys queued behind a long frame one per task, so drawing frames back
// to back starve the composer. After one, the page stays idle as long as it
// took, and while the user types, it draws no more often than the stream.
function nextFrame() {
  if (frameAsked) return;
  frameAsked = true;
  const pace = streamPace();
  const run = () => {
    const now = performance.now();
    const wait = pace.delay(now);
    if (wait > 0) return void setTimeout(() => frame(run), wait);
    frameAsked = false;
    left = FRAME_NODES;
    hungry = hungryNext;
    hungryNext = new Set();
    reserve = hungry.size > 0 ? FRAME_NODES / 2 : 0;
    const views = [...waiting];
    waiting.clear();
    if (!views.length) return;
    // Its start counts at once: the next frame may come before its cost is known.
    pace.drawn(now, now);
    frame(() => setTimeout(() => pace.drawn(now, performance.now()), 0));
    for (const f of views) f();
  };
  frame(run);
}

/**
 * Takes up to `want` nodes of this frame's drawing; what it could not have
 * waits for a later frame, when `retry` is called. The first request of a
 * frame always gets something, so a single huge piece is still drawn.
 * `fresh`: the view has drawn nothing yet.
 */
export function takeDrawing(want: number, retry: () => void, fresh = false): number {
  if (want <= 0) return 0;
  const fed = hungry.delete(retry);
  const room = fed ? left : Math.max(0, left - reserve);
  const got = left === FRAME_NODES && reserve === 0 ? Math.max(1, Math.min(want, left)) : Math.min(want, room);
  left -= got;
  if (fed) reserve = Math.max(0, reserve - got);
  if (hungry.size === 0) reserve = 0;
  if (got === 0 && fresh) hungryNext.add(retry);
  if (left <= 0 || got < want) {
    if (got < want) waiting.add(retry);
    nextFrame();
  }
  // A frame drawn later gives the budget back.
  if (left < FRAME_NODES && !frameAsked) nextFrame();
  return got;
}

/** Forgets a view that no longer waits. */
export function stopWaiting(retry: () => void) {
  waiting.delete(retry);
  hungry.delete(retry);
  hungryNext.delete(retry);
}
