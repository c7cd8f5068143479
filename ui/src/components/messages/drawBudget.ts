// How much the page draws of parsed Markdown in one frame, for every text
// together: a message of a hundred thousand blocks, or a restored session of
// long answers, is drawn a frame's worth at a time.
import { FRAME_NODES } from './markdownLimits';

let left = FRAME_NODES;
let frameAsked = false;
const waiting = new Set<() => void>();

const frame = (f: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(f) : setTimeout(f, 16));

function nextFrame() {
  if (frameAsked) return;
  frameAsked = true;
  frame(() => {
    frameAsked = false;
    left = FRAME_NODES;
    const now = [...waiting];
    waiting.clear();
    for (const f of now) f();
  });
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

/** Forgets a view that no longer waits. */
export function stopWaiting(retry: () => void) {
  waiting.delete(retry);
}
