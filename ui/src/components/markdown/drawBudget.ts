// How much the page draws of parsed Markdown in one frame, for every text
// together: what comes near the view at once (a jump into a long answer, a
// long table streaming) is drawn a frame's worth at a time.
import { FRAME_NODES } from '../../markdown/markdownLimits';
import { streamPace } from './renderPace';

let left = FRAME_NODES;
let frameAsked = false;
const waiting = new Set<() => void>();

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
 */
export function takeDrawing(want: number, retry: () => void): number {
  if (want <= 0) return 0;
  const got = left === FRAME_NODES ? Math.max(1, Math.min(want, left)) : Math.min(want, left);
  left -= got;
  if (left <= 0 || got < want) {
    if (got < want) waiting.add(retry);
    nextFrame();
  }
  // A frame drawn later gives the budget back.
  if (left < FRAME_NODES && !frameAsked) nextFrame();
  return got;
}

/**
 * Takes `want` nodes of this frame's drawing whole, or none: then `retry`
 * is called at a later frame. The first request of a frame always gets them.
 */
export function takeWhole(want: number, retry: () => void): boolean {
  if (want <= 0) return true;
  if (left < want && left < FRAME_NODES) {
    waiting.add(retry);
    nextFrame();
    return false;
  }
  left -= want;
  if (!frameAsked) nextFrame();
  return true;
}

/** Forgets a view that no longer waits. */
export function stopWaiting(retry: () => void) {
  waiting.delete(retry);
}

/** Whether drawing asked for by the view still waits for a frame. */
export const drawingWaits = () => waiting.size > 0;
