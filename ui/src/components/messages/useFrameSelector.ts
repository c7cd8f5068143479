import { useEffect, useRef, useState } from 'react';

interface Source<T> {
  getState(): T;
  subscribe(listener: () => void): () => void;
}

/**
 * Reads a store value at most once per animation frame, so that a burst of
 * tokens draws once. `key` names what the selector looks at; a new key is
 * read at once.
 */
export function useFrameSelector<T, U>(store: Source<T>, key: string, selector: (s: T) => U, equal: (a: U, b: U) => boolean = Object.is): U {
  const selectorRef = useRef(selector);
  selectorRef.current = selector;
  const [held, setHeld] = useState(() => ({ key, value: selector(store.getState()) }));
  useEffect(() => {
    let frame = 0;
    const flush = () => {
      frame = 0;
      const value = selectorRef.current(store.getState());
      setHeld((prev) => (prev.key === key && equal(prev.value, value) ? prev : { key, value }));
    };
    flush();
    const unsubscribe = store.subscribe(() => {
      if (!frame) frame = requestAnimationFrame(flush);
    });
    return () => {
      unsubscribe();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [store, key, equal]);
  return held.key === key ? held.value : selector(store.getState());
}
