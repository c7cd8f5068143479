import { useCallback, useEffect, useRef, useState } from 'react';

export const COPY_FEEDBACK_MS = 2000;

/** Writes plain text; a refused write is ignored, the feedback shows anyway. */
export function writeClipboard(text: string): void {
  try {
    const p = navigator.clipboard?.writeText(text);
    if (p) p.catch(() => {});
  } catch {
    // refused by the system
  }
}

/** A copy action with its 2-second check mark; a new press restarts the time. */
export function useCopyFeedback<K = true>(): [K | null, (text: string, key: K) => void] {
  const [copied, setCopied] = useState<K | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  const copy = useCallback((text: string, key: K) => {
    writeClipboard(text);
    setCopied(() => key);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(null), COPY_FEEDBACK_MS);
  }, []);
  return [copied, copy];
}
