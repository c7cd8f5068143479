import { useEffect, useState } from 'react';
import { whenNearParsed } from './parseOrder';

/** Messages drawn at once when a session is shown; the older ones follow in idle slices, once the texts near the view are parsed. */
export const FIRST_SHOWN = 12;
export const SLICE = 20;

interface Revealed {
  key: string | null;
  /** Index of the oldest message drawn. */
  start: number;
  length: number;
}

type Idle = (cb: () => void) => number;
const whenIdle: Idle = (cb) =>
  typeof requestIdleCallback === 'function' ? requestIdleCallback(cb, { timeout: 200 }) : (setTimeout(cb, 16) as unknown as number);
const cancelIdle = (id: number) => (typeof cancelIdleCallback === 'function' ? cancelIdleCallback(id) : clearTimeout(id));

/**
 * Where the drawn part of a long conversation begins. A session that is
 * shown (or whose messages just arrived) draws its newest messages first, so
 * the page shows them at once; older ones are drawn a slice at a time while
 * the page is idle, above what is on screen, until all are there. Messages
 * added at the end are always drawn.
 */
export function useRevealed(key: string | null, length: number): number {
  const [state, setState] = useState<Revealed>(() => ({ key, start: Math.max(0, length - FIRST_SHOWN), length }));
  let current = state;
  if (state.key !== key || (state.length === 0 && length > 0)) {
    current = { key, start: Math.max(0, length - FIRST_SHOWN), length };
    setState(current);
  } else if (state.length !== length) {
    current = { key, start: Math.min(state.start, length), length };
    setState(current);
  }

  const { start } = current;
  useEffect(() => {
    if (start === 0) return;
    // Not before the texts near the view are parsed: on a busy machine the
    // older messages' drawing held back the end of a long answer on screen.
    let id: number | null = null;
    const stop = whenNearParsed(() => {
      id = whenIdle(() => setState((s) => (s.key === key ? { ...s, start: Math.max(0, s.start - SLICE) } : s)));
    });
    return () => {
      stop();
      if (id !== null) cancelIdle(id);
    };
  }, [key, start]);

  return start;
}
