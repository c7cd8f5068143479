import { useEffect, useRef, useState } from 'react';
import { streamPace } from '../markdown/renderPace';

interface Source<T> {
  getState(): T;
  subscribe(listener: () => void): () => void;
}

/**
 * Reads a store value at most once per animation frame, so that a burst of
 * tokens draws once. `key` names what the selector looks at; a new key is
 * read at once. A change `paced` tells apart from the value shown (a stream
 * growing) also waits for the page's stream pace, asked again when its frame
 * comes, since a key may have come in between; any other change is read at
 * the next frame, and cuts short such a wait.
 */
export function useFrameSelector<T, U>(
  store: Source<T>,
  key: string,
  selector: (s: T) => U,
  equal: (a: U, b: U) => boolean = Object.is,
  paced?: (shown: U, next: U) => boolean,
): U {
  const selectorRef = useRef(selector);
  selectorRef.current = selector;
  const pacedRef = useRef(paced);
  pacedRef.current = paced;
  const [held, setHeld] = useState(() => ({ key, value: selector(store.getState()) }));
  useEffect(() => {
    const pace = streamPace();
    let frame = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let shown: { value: U } | null = null;
    const isPaced = (value: U) => (shown && pacedRef.current?.(shown.value, value)) ?? false;
    const holdFor = (wait: number) => {
      timer = setTimeout(() => {
        timer = undefined;
        if (!frame) frame = requestAnimationFrame(flush);
      }, wait);
    };
    const flush = () => {
      frame = 0;
      const value = selectorRef.current(store.getState());
      if (isPaced(value)) {
        // A key since the draw was asked for: it waits for the pace again.
        const start = performance.now();
        const wait = pace.delay(start);
        if (wait > 0) return holdFor(wait);
        // The draw's cost: from here to the end of the frame that shows it.
        requestAnimationFrame(() => setTimeout(() => pace.drawn(start, performance.now()), 0));
      }
      shown = { value };
      setHeld((prev) => (prev.key === key && equal(prev.value, value) ? prev : { key, value }));
    };
    const schedule = () => {
      const later = isPaced(selectorRef.current(store.getState()));
      if (timer !== undefined) {
        if (later) return;
        clearTimeout(timer);
        timer = undefined;
      }
      if (frame) return;
      const wait = later ? pace.delay(performance.now()) : 0;
      if (wait <= 0) {
        frame = requestAnimationFrame(flush);
        return;
      }
      holdFor(wait);
    };
    flush();
    const unsubscribe = store.subscribe(schedule);
    return () => {
      unsubscribe();
      if (frame) cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [store, key, equal]);
  return held.key === key ? held.value : selector(store.getState());
}
