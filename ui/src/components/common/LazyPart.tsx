import type { ReactNode } from 'react';
import type { LazyModule } from '../../hooks/lazyModule';

/** Draws nothing until the part's module is loaded, then children with it. */
export function LazyPart<M>({ part, children }: { part: LazyModule<M>; children: (m: M) => ReactNode }) {
  const m = part.use();
  return m ? children(m) : null;
}
