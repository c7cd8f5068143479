import { useEffect, useSyncExternalStore } from 'react';

/**
 * Runs f once the next frame is drawn, so that work started from the first
 * render does not hold back the first screen. A page that draws no frames
 * (hidden) runs it after a while all the same.
 */
export function afterPaint(f: () => void, latestMs = 500): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    f();
  };
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, latestMs);
}

/**
 * A part of the page kept out of the first script: fetched on the first
 * `load()`, or after the first frame that shows a view using it, then held
 * for the page's life. A failed fetch is
 * forgotten, so the next `load()` tries again; until a load succeeds, views
 * show what they show without the module, never an empty window.
 */
export interface LazyModule<M> {
  /** The module once loaded, else null. */
  get(): M | null;
  /** Fetches the module; one fetch at a time. Rejects when the fetch fails. */
  load(): Promise<M>;
  /** The module in a view: null until loaded, then a render with it. */
  use(): M | null;
}

export function lazyModule<M>(fetch: () => Promise<M>, retryMs = 1000): LazyModule<M> {
  let loaded: M | null = null;
  let pending: Promise<M> | null = null;
  const views = new Set<() => void>();
  const subscribe = (f: () => void) => {
    views.add(f);
    return () => views.delete(f);
  };
  const get = () => loaded;
  const load = () => {
    if (loaded) return Promise.resolve(loaded);
    pending ??= fetch().then(
      (m) => {
        loaded = m;
        pending = null;
        for (const f of [...views]) f();
        return m;
      },
      (e: unknown) => {
        pending = null;
        throw e;
      },
    );
    return pending;
  };
  // Views that wait keep asking, ever further apart (up to a minute), until
  // the module comes.
  let retry: ReturnType<typeof setTimeout> | null = null;
  let delay = retryMs;
  const loadForViews = () => {
    load().catch((e: unknown) => {
      console.error('[lazyModule] load failed:', e);
      if (retry !== null) return;
      retry = setTimeout(() => {
        retry = null;
        if (views.size > 0 && !loaded) loadForViews();
      }, delay);
      delay = Math.min(delay * 2, 60_000);
    });
  };
  function use(): M | null {
    const m = useSyncExternalStore(subscribe, get, get);
    useEffect(() => {
      if (!m) afterPaint(() => !loaded && loadForViews());
    }, [m]);
    return m;
  }
  return { get, load, use };
}
