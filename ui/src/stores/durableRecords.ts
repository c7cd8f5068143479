// The settings', changes' and tools' records: in web storage under their own
// names and shapes, as an older version reads them, and each also as a copy
// in the page's database, written with it. Web storage reaches the disk a
// moment after the page sets it, the database's transaction before it is
// done, so a program ended hard in between starts with web storage's record
// before. Each copy carries a generation, kept in web storage beside the
// record; at start the newer of the two is read, and web storage catches up.
import { getMany, promisifyRequest } from 'idb-keyval';
import { readText, storedObjectOf, writeText } from './persist';
import { durableDatabase } from './durableDatabase';
import type { StorageArea } from './types';

export const RECORDS_DATABASE = 'nalvo-saved-records';
const copies = durableDatabase(RECORDS_DATABASE, 'records');
const available = () => typeof indexedDB !== 'undefined';

/** Where a record's generation is kept in web storage, beside it. */
export const generationKey = (key: string) => `${key}-generation`;

/** The newest generation known of each record. */
const generations = new Map<string, number>();
/** Records this page has written: their state is newer than any copy read after. */
const written = new Set<string>();
/** Each record's copy being written, and the newest one waiting for it. */
const writing = new Map<string, Promise<void>>();
const next = new Map<string, { generation: number; text: string }>();
let restores: Promise<void>[] = [];

function webGeneration(key: string): number | null {
  const n = Number(readText(generationKey(key)) ?? NaN);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

function putCopy(key: string): void {
  if (writing.has(key)) return;
  const copy = next.get(key);
  if (!copy) return;
  next.delete(key);
  const done = copies
    .use()('readwrite', (store) => {
      store.put(copy, key);
      return promisifyRequest(store.transaction);
    })
    .catch((e: unknown) => console.warn(`[Saved] the copy of ${key} in the page's database was refused`, e))
    .finally(() => {
      writing.delete(key);
      putCopy(key);
    });
  writing.set(key, done);
}

/**
 * Writes a record to web storage, as `writeText` does, with its next
 * generation beside it, and its copy to the database. Only the newest copy
 * waiting is written once the one before is done.
 */
export function writeDurable(key: string, text: string, area: StorageArea, quotaWarning: string | null): boolean {
  const generation = Math.max(generations.get(key) ?? 0, webGeneration(key) ?? 0) + 1;
  generations.set(key, generation);
  written.add(key);
  const ok = writeText(key, text, area, quotaWarning);
  writeText(generationKey(key), String(generation), area, null);
  if (available()) {
    next.set(key, { generation, text });
    putCopy(key);
  }
  return ok;
}

/**
 * Reads the record's copy in the database, and when it is newer than web
 * storage's, gives it to `take` and writes it to web storage. Newer: of a
 * higher generation; or any copy, when web storage holds neither the record
 * nor a generation. A record without a generation is an older version's
 * and stands. A record this page wrote meanwhile stands too.
 */
export function restoreDurable(key: string, area: StorageArea, take: (stored: Record<string, unknown>) => void): Promise<void> {
  if (!available()) return Promise.resolve();
  const read = getMany([key], copies.use())
    .then(([copy]: unknown[]) => {
      if (!copy || typeof copy !== 'object') return;
      const { generation, text } = copy as { generation?: unknown; text?: unknown };
      if (!Number.isSafeInteger(generation) || typeof text !== 'string') return;
      const web = webGeneration(key);
      generations.set(key, Math.max(generations.get(key) ?? 0, generation as number));
      if (written.has(key)) return;
      const newer = web === null ? readText(key) === null : (generation as number) > web;
      if (!newer) return;
      take(storedObjectOf(text));
      writeText(key, text, area, null);
      writeText(generationKey(key), String(generation), area, null);
    })
    .catch((e: unknown) => console.warn(`[Saved] the copy of ${key} in the page's database could not be read`, e));
  restores.push(read);
  return read;
}

/** Settles once every record's copy is read (the first drawing waits for it). */
export const recordsRestored = (): Promise<void> => Promise.all(restores).then(() => undefined);

/** Settles once no copy is being written (tests). */
export const recordsWritten = (): Promise<void> => Promise.all([...writing.values()]).then(() => undefined);

/** Forgets what this page knows of the database and gives it a new one (tests: a page started afresh). */
export function forgetDurableRecords(): void {
  copies.forget();
  generations.clear();
  written.clear();
  writing.clear();
  next.clear();
  restores = [];
}
