import { useEffect } from 'react';
import { loadShellApi } from '../host/bridge';
import { startSidecarBridge } from '../stores/sidecarBridge';

/** The page's receiving end of the engine; mounted once by the root. */
export function useSidecar(): void {
  useEffect(() => {
    const api = loadShellApi();
    if (!api) return;
    let cancelled = false;
    let stop: (() => void) | null = null;
    startSidecarBridge(api, () => cancelled).then((s) => {
      if (cancelled) s();
      else stop = s;
    });
    return () => {
      cancelled = true;
      stop?.();
    };
  }, []);
}
