// act for the tests, as React's: an async scope is awaited, then the work it
// left is given a turn of the event loop (real, not faked timers) and drawn.
import { setImmediate as nextTurn } from 'node:timers';
import { act as flush } from 'preact/test-utils';

export * from 'preact/test-utils';

export function act(scope: () => unknown): Promise<void> {
  let async = false;
  const done = flush(() => {
    const out = scope();
    async = out != null && typeof (out as Promise<unknown>).then === 'function';
    return out as void;
  });
  if (!async) return done;
  return done.then(() => new Promise<void>((resolve) => nextTurn(resolve))).then(() => flush(() => {}));
}
