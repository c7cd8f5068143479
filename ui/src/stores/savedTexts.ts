// The long texts of the saved conversation (answers, thinking, change texts,
// tool output and arguments, attached files), kept whole in the page's
// IndexedDB. The web storage record keeps the beginning of each, marked as
// cut where a mark exists, and a reference to the whole text in the
// message's `savedTexts`: an older version, or a start whose database cannot
// be read, gets the record as it always was, beginnings marked as cut.
//
// A text is written once, under a key of its own, before any record names
// it; the record is then written naming it. Texts no record names any more
// are deleted at the next start, once the record web storage really kept is
// read. A write that fails leaves the last record and the texts it names as
// they were, and the new texts go into the record itself as far as its room
// allows. Each text is kept in chunks of at most TEXT_CHUNK characters, so
// that no value is too large to read back.
import { createStore, delMany, getMany, keys, setMany, type UseStore } from 'idb-keyval';
import { isRecord } from '../common/values';
import type { BySession, Message } from './types';

export const TEXTS_DATABASE = 'nalvo-saved-texts';
const TEXTS_STORE = 'texts';
/** Texts longer than this are kept in the database; shorter ones stay in the record. */
export const LONG_SAVED_TEXT = 2000;
/** The beginning of a long text that the record keeps. */
export const SAVED_HEAD = 500;
/** Characters per stored value: at most 512 KiB whatever the characters. */
export const TEXT_CHUNK = 256 * 1024;
/** How long a save waits for the database before it writes the record without it. */
const WRITE_WAIT_MS = 20_000;
/** How long a save waits for the texts of the last start to be read back. */
const RESTORE_WAIT_MS = 10_000;

/** Where a whole text is, as a message's `savedTexts` names it. */
export interface TextRef {
  /** The member's path in the message: ["content"], ["changes", 0, "before"], ["toolCalls", 1, "args", "command"]. */
  at: (string | number)[];
  key: string;
  chunks: number;
  length: number;
  /** The text was marked as cut before it was saved (a cut copy of an older version). */
  marked?: true;
}

type Mark = 'contentCut' | 'beforeCut' | 'afterCut';
type Holder = Record<string, unknown>;

const markOf = (at: TextRef['at']): Mark | undefined =>
  at.length === 1 && at[0] === 'content'
    ? 'contentCut'
    : at[0] === 'changes' && at.length === 3
      ? at[2] === 'before'
        ? 'beforeCut'
        : at[2] === 'after'
          ? 'afterCut'
          : undefined
      : undefined;

/** The paths of a message's texts that may be long. */
function paths(m: Message): TextRef['at'][] {
  const out: TextRef['at'][] = [['content'], ['thinking']];
  m.changes?.forEach((_, i) => out.push(['changes', i, 'before'], ['changes', i, 'after']));
  m.toolResults?.forEach((_, i) => out.push(['toolResults', i, 'output']));
  m.toolCalls?.forEach((c, i) => {
    if (isRecord(c.args)) for (const k of Object.keys(c.args)) out.push(['toolCalls', i, 'args', k]);
  });
  m.attachments?.forEach((_, i) => out.push(['attachments', i, 'content']));
  return out;
}

/** The record holding the member at `at`, and the member's name. */
function holderAt(m: Message, at: TextRef['at']): [Holder, string] | null {
  let h: unknown = m;
  for (const step of at.slice(0, -1)) {
    h = isRecord(h) || Array.isArray(h) ? (h as Holder)[step as string] : undefined;
  }
  const field = at[at.length - 1];
  return isRecord(h) && typeof field === 'string' ? [h, field] : null;
}

const textAt = (m: Message, at: TextRef['at']): string | null => {
  const place = holderAt(m, at);
  const v = place ? place[0][place[1]] : undefined;
  return typeof v === 'string' ? v : null;
};

/** A copy of the message with its own copy of every record on a text's path. */
function ownCopy(m: Message): Message {
  const out: Message = { ...m };
  if (m.changes) out.changes = m.changes.map((c) => ({ ...c }));
  if (m.toolResults) out.toolResults = m.toolResults.map((r) => ({ ...r }));
  if (m.toolCalls) out.toolCalls = m.toolCalls.map((c) => (isRecord(c.args) ? { ...c, args: { ...c.args } } : { ...c }));
  if (m.attachments) out.attachments = m.attachments.map((a) => ({ ...a }));
  return out;
}

/** A text's beginning, never between the halves of a surrogate pair. */
const headOf = (t: string, n: number) => t.slice(0, n - (/[\uD800-\uDBFF]/.test(t[n - 1] ?? '') ? 1 : 0));

function chunksOf(text: string): string[] {
  const out: string[] = [];
  for (let at = 0; at < text.length || out.length === 0; ) {
    const piece = headOf(text.slice(at, at + TEXT_CHUNK), Math.min(TEXT_CHUNK, text.length - at));
    // A pair longer than the chunk cannot be: a piece is never empty.
    const taken = piece.length > 0 ? piece : text.slice(at, at + 2);
    out.push(taken);
    at += taken.length;
  }
  return out;
}

const chunkKey = (key: string, i: number) => `${key}#${i}`;
const chunkKeys = (key: string, chunks: number) => Array.from({ length: chunks }, (_, i) => chunkKey(key, i));
const randomPart = () => Math.random().toString(36).slice(2, 10);

// ---- What this page knows of the database ----

let database: UseStore | null = null;
const db = () => (database ??= createStore(TEXTS_DATABASE, TEXTS_STORE));
const available = () => typeof indexedDB !== 'undefined';

/** Whole texts known to be in the database, and their keys. */
const keyOfText = new Map<string, string>();
/** Every key this page believes the database holds, with its chunk count. */
const stored = new Map<string, number>();
/** References of loaded messages whose texts are not read back (yet): named again while the message is unchanged. */
const unread = new WeakMap<Message, Map<string, TextRef>>();
let generation = 0;
let restoring: Promise<void> = Promise.resolve();
let saving: Promise<void> | null = null;
let savingAgain = false;
/** This page has written texts of its own. */
let savedSinceStart = false;
/** The keys the record in web storage names, when known: nothing else is needed. */
let named: Set<string> | null = null;

function remember(key: string, text: string | null, chunks: number): void {
  stored.set(key, chunks);
  if (text !== null) keyOfText.set(text, key);
}

// ---- The record's side ----

/**
 * The references a loaded message carries, taken out of it: the message
 * keeps the beginnings (and marks) the record holds until the texts are read
 * back, and its references are named again by every save meanwhile.
 */
export function takeTextRefs(m: Message): Message {
  const raw = (m as unknown as Holder).savedTexts;
  delete (m as unknown as Holder).savedTexts;
  if (!Array.isArray(raw)) return m;
  const refs = new Map<string, TextRef>();
  for (const r of raw) {
    if (!isRecord(r) || !Array.isArray(r.at) || r.at.length === 0 || typeof r.key !== 'string' || r.key === '') continue;
    if (!Number.isInteger(r.chunks) || (r.chunks as number) < 1 || !Number.isInteger(r.length)) continue;
    if (!r.at.every((s) => typeof s === 'string' || Number.isInteger(s))) continue;
    const ref: TextRef = { at: r.at as TextRef['at'], key: r.key, chunks: r.chunks as number, length: r.length as number };
    if (r.marked === true) ref.marked = true;
    if (textAt(m, ref.at) !== null) refs.set(JSON.stringify(ref.at), ref);
  }
  if (refs.size > 0) unread.set(m, refs);
  return m;
}

/**
 * The message as the record keeps it: every text that the database holds
 * whole cut to its beginning, marked, and named in `savedTexts`. `saved` is
 * the message's saved form (images as placeholders) made from `live`, the
 * message in the store. A text the database does not hold yet stays whole.
 */
export function withTextRefs(live: Message, saved: Message): Message {
  const waiting = unread.get(live);
  let copy: Message | null = null;
  const refs: TextRef[] = [];
  for (const at of paths(saved)) {
    const text = textAt(saved, at);
    if (text === null) continue;
    const old = waiting?.get(JSON.stringify(at));
    let ref: TextRef;
    if (old && textAt(live, at) === text) {
      // Not read back, and unchanged: it stays as loaded, beginning and mark.
      ref = old;
    } else {
      const key = text.length > LONG_SAVED_TEXT ? keyOfText.get(text) : undefined;
      if (key === undefined) continue;
      ref = { at, key, chunks: stored.get(key) ?? 1, length: text.length };
      copy ??= ownCopy(saved);
      const [h, field] = holderAt(copy, at)!;
      const mark = markOf(at);
      if (mark && h[mark] === true) ref.marked = true;
      h[field] = headOf(text, SAVED_HEAD);
      if (mark) h[mark] = true;
    }
    copy ??= ownCopy(saved);
    refs.push(ref);
  }
  if (!copy) return saved;
  (copy as unknown as Holder).savedTexts = refs;
  return copy;
}

/** The keys a record's text names. */
function keysNamed(recordText: string): Set<string> {
  const out = new Set<string>();
  try {
    const record: unknown = JSON.parse(recordText);
    const messages = isRecord(record) && isRecord(record.messages) ? record.messages : {};
    for (const list of Object.values(messages)) {
      if (!Array.isArray(list)) continue;
      for (const m of list) {
        if (isRecord(m) && Array.isArray(m.savedTexts)) for (const r of m.savedTexts) if (isRecord(r) && typeof r.key === 'string') out.add(r.key);
      }
    }
  } catch {
    /* a record that does not parse names nothing */
  }
  return out;
}

// ---- Saving ----

export interface RecordWriter {
  /** The saved forms of the messages the record keeps: their long texts are the ones to store. */
  savedForms(): Message[];
  /** Builds the record from the store's state now (texts the database holds as references) and writes it; the text written, or null when refused. */
  writeRecord(): string | null;
  /** Told that the database refused the texts: the newest of them are kept only as far as the record's room allows. */
  refused(error: unknown): void;
}

function newTexts(forms: Message[]): string[] {
  const out = new Set<string>();
  for (const m of forms) {
    for (const at of paths(m)) {
      const t = textAt(m, at);
      if (t !== null && t.length > LONG_SAVED_TEXT && !keyOfText.has(t)) out.add(t);
    }
  }
  return [...out];
}

function withDeadline<T>(p: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error('the saved texts\' database did not answer')), ms);
  });
  return Promise.race([p, late]).finally(() => clearTimeout(timer));
}

async function writeTexts(texts: string[], gen: number): Promise<void> {
  const batch = texts.map((text) => ({ key: `${Date.now().toString(36)}.${randomPart()}`, text, chunks: chunksOf(text) }));
  const entries: [string, string][] = batch.flatMap((b) => b.chunks.map((c, i): [string, string] => [chunkKey(b.key, i), c]));
  let gaveUp = false;
  // Keys of this page's own: the start's clean-up must not take them for a save cut short.
  savedSinceStart = true;
  // One transaction: all of them or none.
  const put = setMany(entries, db()).then(() => {
    if (gen !== generation) return;
    // Written after the save gave up on them: named by no record, deleted at the next start.
    for (const b of batch) remember(b.key, gaveUp ? null : b.text, b.chunks.length);
  });
  try {
    await withDeadline(put, WRITE_WAIT_MS);
  } catch (e) {
    gaveUp = true;
    throw e;
  }
}

/** Writes the record now; the keys it names are the ones kept from then on. */
export function writeRecordNow(w: Pick<RecordWriter, 'writeRecord'>): string | null {
  const text = w.writeRecord();
  if (text !== null) named = keysNamed(text);
  return text;
}

/**
 * Lets go of the texts the record in web storage does not name: they stay in
 * the database until the next start deletes them, as web storage writes a
 * record to disk a moment after the page sets it, and a program ended hard
 * before that starts again with the record before, which names them.
 */
function letGoUnnamed(): void {
  const keep = named;
  if (keep === null) return;
  for (const k of stored.keys()) if (!keep.has(k)) stored.delete(k);
  for (const [text, k] of keyOfText) if (!keep.has(k)) keyOfText.delete(text);
}

/**
 * Saves: the long texts the database does not hold yet first, then the
 * record that names them. A save asked for while one runs runs again after
 * it, with the state then.
 */
export function saveWithTexts(w: RecordWriter): Promise<void> {
  if (saving) {
    savingAgain = true;
    return saving;
  }
  const gen = generation;
  const self: { run: Promise<void> | null } = { run: null };
  const run: Promise<void> = (async () => {
    try {
      do {
        savingAgain = false;
        await withDeadline(restoring, RESTORE_WAIT_MS).catch(() => {});
        if (gen !== generation) return;
        if (available()) {
          const texts = newTexts(w.savedForms());
          if (texts.length > 0) {
            try {
              await writeTexts(texts, gen);
            } catch (e) {
              if (gen !== generation) return;
              w.refused(e);
            }
          }
        }
        if (gen !== generation) return;
        // Refused, the last record stands: what the new one would have named is let go.
        writeRecordNow(w);
        letGoUnnamed();
      } while (savingAgain && gen === generation);
    } finally {
      if (saving === self.run) saving = null;
    }
  })();
  self.run = run;
  saving = run;
  return run;
}

/** Settles when no save runs (tests; a page about to be restarted). */
export function textsSaved(): Promise<void> {
  return saving ?? Promise.resolve();
}

// ---- Reading back ----

/**
 * Reads back the whole texts of the loaded messages and puts them in place
 * of their beginnings, with the marks they had before they were saved. A
 * text that is missing or not whole stays as the record keeps it: cut, and
 * marked where a mark exists. Keys no record names (a save cut short) are
 * deleted.
 */
export function restoreTexts(get: () => BySession<Message[]>, apply: (messages: BySession<Message[]>) => void): Promise<void> {
  if (!available()) return (restoring = Promise.resolve());
  const gen = generation;
  const run = async () => {
    const loaded = get();
    const waiting: { m: Message; refs: Map<string, TextRef> }[] = [];
    const refKeys = new Map<string, number>();
    for (const list of Object.values(loaded)) {
      for (const m of list) {
        const refs = unread.get(m);
        if (!refs) continue;
        waiting.push({ m, refs });
        for (const r of refs.values()) refKeys.set(r.key, Math.max(refKeys.get(r.key) ?? 0, r.chunks));
      }
    }
    const texts = new Map<string, string>();
    if (refKeys.size > 0) {
      const wanted = [...refKeys].flatMap(([k, n]) => chunkKeys(k, n).map((c) => [k, c] as const));
      const values = await getMany(wanted.map(([, c]) => c), db());
      const parts = new Map<string, unknown[]>();
      wanted.forEach(([k], i) => {
        if (!parts.has(k)) parts.set(k, []);
        parts.get(k)!.push(values[i]);
      });
      for (const [k, p] of parts) if (p.every((v) => typeof v === 'string')) texts.set(k, p.join(''));
    }
    if (gen !== generation) return;
    for (const [k, n] of refKeys) remember(k, null, n);
    if (!savedSinceStart) named = new Set(refKeys.keys());
    const replaced = new Map<Message, Message>();
    for (const { m, refs } of waiting) {
      const copy = ownCopy(m);
      const left = new Map<string, TextRef>();
      for (const [path, ref] of refs) {
        const text = texts.get(ref.key);
        const place = holderAt(copy, ref.at);
        const head = place ? place[0][place[1]] : undefined;
        if (!place || text === undefined || text.length !== ref.length || typeof head !== 'string' || !text.startsWith(head)) {
          left.set(path, ref);
          continue;
        }
        const [h, field] = place;
        h[field] = text;
        const mark = markOf(ref.at);
        if (mark) {
          if (ref.marked) h[mark] = true;
          else delete h[mark];
        }
        keyOfText.set(text, ref.key);
      }
      if (left.size === refs.size) continue;
      if (left.size > 0) unread.set(copy, left);
      replaced.set(m, copy);
    }
    if (replaced.size > 0) {
      // Messages changed meanwhile keep what they have.
      const now = get();
      const next: BySession<Message[]> = {};
      for (const [id, list] of Object.entries(now)) next[id] = list.map((m) => replaced.get(m) ?? m);
      apply(next);
    }
    // Texts the record does not name (let go of, or of a save cut short): gone, unless this page has saved since.
    if (!savedSinceStart) {
      const unnamed = new Set<string>();
      for (const k of await keys(db())) if (typeof k === 'string' && !refKeys.has(k.split('#')[0])) unnamed.add(k);
      if (unnamed.size > 0 && !savedSinceStart && gen === generation) await delMany([...unnamed], db());
    }
  };
  restoring = run().catch((e: unknown) => {
    console.warn('[Session] saved texts could not be read back:', e);
  });
  return restoring;
}

/** Forgets what this page knows of the database and gives it a new one (tests: a page started afresh). */
export function forgetSavedTexts(): void {
  generation++;
  database = null;
  keyOfText.clear();
  stored.clear();
  restoring = Promise.resolve();
  saving = null;
  savingAgain = false;
  savedSinceStart = false;
  named = null;
}
