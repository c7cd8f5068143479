// Connects the engine's events to their handlers and re-synchronises the engine.
import type { HostBridge, Unlisten } from '../host/bridge';
import { SIDECAR_EVENTS, handleSidecarEvent, watchStopTimeouts } from './sidecarEvents';
import { syncSidecarState } from './connection';

/**
 * Registers every engine and life-cycle listener, waits for all of them, then
 * re-synchronises the engine. Answers the function that removes them again.
 */
export async function startSidecarBridge(api: HostBridge, isCancelled: () => boolean = () => false): Promise<() => void> {
  const results = await Promise.allSettled(
    SIDECAR_EVENTS.map((name) => api.listen(name, (e) => handleSidecarEvent(name, e.payload))),
  );
  const unlisteners: Unlisten[] = [];
  results.forEach((r, i) => {
    if (r.status === 'fulfilled') unlisteners.push(r.value);
    else console.warn(`[useSidecar] listen ${SIDECAR_EVENTS[i]} failed:`, r.reason);
  });
  const stopWatching = watchStopTimeouts();
  const stop = () => {
    stopWatching();
    for (const u of unlisteners) void u();
  };
  if (isCancelled()) {
    stop();
    return () => {};
  }
  syncSidecarState('init').catch((err) => console.warn('[useSidecar] initial sidecar sync failed:', err));
  return stop;
}
