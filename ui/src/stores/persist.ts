// Web-storage plumbing shared by the saved stores: tolerant reading, debounced
// writing, and the full-storage report.

import type { StorageArea } from './types';
import { isRecord } from '../common/values';
import { readText, storage } from '../common/storage';
import { onBeforeLeaving } from '../host/commands';

export { isFiniteNumber, isRecord } from '../common/values';
export { readText, storage } from '../common/storage';

/** The stored JSON object under `key`; anything else reads as {}. */
export function readStoredObject(key: string): Record<string, unknown> {
  return storedObjectOf(readText(key));
}

/** A stored text as the JSON object it holds; anything else reads as {}. */
export function storedObjectOf(text: string | null): Record<string, unknown> {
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
      tellStorageFull(area);
    }
    return false;
  }
}

/** Tells the listeners that a save of `area` was refused for lack of space. */
export function tellStorageFull(area: StorageArea): void {
  for (const l of [...quotaListeners]) {
    try {
      l(area);
    } catch {
      /* a notice must never break saving */
    }
  }
}

interface Saver {
  /** Writes after `delayMs` of quiet: each call restarts the wait, unless a write is due sooner. */
  schedule(): void;
  /** Writes at the next turn of the page's loop (what the user must not lose). */
  soon(): void;
  /** Writes within `ms`, however often asked meanwhile (a turn coming in). */
  atMost(ms: number): void;
  /** Writes a waiting save now; settles when it is written (a save may finish after the call). */
  flush(): Promise<void>;
  cancel(): void;
}

const savers = new Set<Saver>();

/**
 * A debounced writer: each schedule() restarts the wait; `write` runs when it
 * fires, or at once, told `leaving`, when the page is about to go.
 */
export function createSaver(delayMs: number, write: (leaving: boolean) => void | Promise<void>): Saver {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let due = 0;
  /** The waiting write was asked to come by `due`: no later ask puts it off. */
  let firm = false;
  const arm = (ms: number, isFirm: boolean) => {
    if (timer !== null) clearTimeout(timer);
    due = Date.now() + ms;
    firm = isFirm;
    timer = setTimeout(() => {
      timer = null;
      void write(false);
    }, ms);
  };
  const saver: Saver = {
    schedule() {
      if (timer !== null && firm) return;
      arm(delayMs, false);
    },
    soon() {
      if (timer !== null && firm && due <= Date.now()) return;
      arm(0, true);
    },
    atMost(ms) {
      if (timer === null || due > Date.now() + ms) arm(ms, true);
      else firm = true;
    },
    flush() {
      if (timer === null) return Promise.resolve();
      clearTimeout(timer);
      timer = null;
      return Promise.resolve(write(true));
    },
    cancel() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
  savers.add(saver);
  return saver;
}

/**
 * Writes every waiting save now (tests, and a page about to close): what web
 * storage takes is written before this returns; the promise settles when
 * the rest is written too.
 */
export function flushSaves(): Promise<void> {
  return Promise.all([...savers].map((s) => s.flush())).then(() => undefined);
}

/**
 * Writes what waits to be saved when the page is hidden or closed, and before
 * the program is restarted, so a turn finished just before quitting is kept.
 */
export function installSaveOnLeave(): () => void {
  const onHidden = () => {
    if (document.visibilityState === 'hidden') void flushSaves();
  };
  document.addEventListener('visibilitychange', onHidden);
  const flush = () => void flushSaves();
  window.addEventListener('pagehide', flush);
  window.addEventListener('beforeunload', flush);
  const stopLeaving = onBeforeLeaving(flushSaves);
  return () => {
    document.removeEventListener('visibilitychange', onHidden);
    window.removeEventListener('pagehide', flush);
    window.removeEventListener('beforeunload', flush);
    stopLeaving();
  };
}

export function cancelSaves(): void {
  for (const s of savers) s.cancel();
}
