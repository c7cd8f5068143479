// Web-storage plumbing shared by the saved stores: tolerant reading, debounced
// writing, and the full-storage report.

import type { StorageArea } from './types';
import { isRecord } from '../common/values';
import { readText, storage } from '../common/storage';

export { isFiniteNumber, isRecord } from '../common/values';
export { readText, storage } from '../common/storage';

/** The stored JSON object under `key`; anything else reads as {}. */
export function readStoredObject(key: string): Record<string, unknown> {
  const text = readText(key);
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return isRecord(value) ? value : {};
  } catch {
    return {};
  }
}

export function isQuotaError(e: unknown): boolean {
  if (!e || typeof e !== 'object') return false;
  const { name, code } = e as { name?: unknown; code?: unknown };
  return (
    name === 'QuotaExceededError' ||
    name === 'NS_ERROR_DOM_QUOTA_REACHED' ||
    code === 22 ||
    code === 1014
  );
}

type QuotaListener = (area: StorageArea) => void;
const quotaListeners = new Set<QuotaListener>();

/** Told whenever a save is refused for lack of space (the UI store shows a notice). */
export function onStorageFull(listener: QuotaListener): () => void {
  quotaListeners.add(listener);
  return () => quotaListeners.delete(listener);
}

/**
 * Writes `text` under `key`. setItem either replaces the whole value or leaves
 * the old one, so a refused write keeps the previous copy readable.
 */
export function writeText(key: string, text: string, area: StorageArea, quotaWarning: string | null): boolean {
  const s = storage();
  if (!s) return false;
  try {
    s.setItem(key, text);
    return true;
  } catch (e) {
    if (isQuotaError(e)) {
      if (quotaWarning) console.warn(quotaWarning);
      for (const l of [...quotaListeners]) {
        try {
          l(area);
        } catch {
          /* a notice must never break saving */
        }
      }
    }
    return false;
  }
}

interface Saver {
  schedule(): void;
  flush(): void;
  cancel(): void;
}

const savers = new Set<Saver>();

/** A debounced writer: each schedule() restarts the wait; `build` runs when it fires. */
export function createSaver(delayMs: number, write: () => void): Saver {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const saver: Saver = {
    schedule() {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        write();
      }, delayMs);
    },
    flush() {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      write();
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
  savers.add(saver);
  return saver;
}

/** Writes every waiting save now (tests, and a page about to close). */
export function flushSaves(): void {
  for (const s of savers) s.flush();
}

export function cancelSaves(): void {
  for (const s of savers) s.cancel();
}
