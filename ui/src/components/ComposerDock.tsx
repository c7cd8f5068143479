import { useLayoutEffect, useRef, type ReactNode } from 'react';

/**
 * The foot of the centre column, out of the column's layout: it stands over a
 * spacer of its own height at the bottom, so a key typed into the composer
 * lays out the dock alone, not the column and the list above it. The spacer
 * follows the dock's height when it grows or shrinks, before that frame is
 * drawn.
 */
export function ComposerDock({ children }: { children: ReactNode }) {
  const dock = useRef<HTMLDivElement>(null);
  const spacer = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const d = dock.current;
    const s = spacer.current;
    if (!d || !s) return;
    const follow = () => s.style.setProperty('height', `${d.offsetHeight}px`);
    follow();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(follow);
    watch.observe(d);
    return () => watch.disconnect();
  }, []);
  return (
    <>
      <div ref={spacer} className="composer-spacer" aria-hidden="true" />
      <div ref={dock} className="composer-dock">
        {children}
      </div>
    </>
  );
}
