// The long texts of the saved conversation (answers, thinking, change texts,
// tool output and arguments, attached files), kept whole in the page's
// IndexedDB. The web storage record keeps the beginning of each, marked as
// cut where a mark exists, and a reference to the whole text in the
// message's `savedTexts`: an older version, or a start whose database cannot
// be read, gets the record as it always was, beginnings marked as cut.
//
// The record and the texts it does not name yet are written in one
// transaction, which also deletes the texts it names no more; the same record
// then goes to web storage, as its generation. Web storage reaches the disk a
// moment after the page sets it, the database's transaction before it is
// done: at start the copy of the higher generation is read. A write that
// fails leaves the last copies and the texts they name as they were, and the
// new texts go into web storage's record itself as far as its room allows.
// Each text is kept in chunks of at most TEXT_CHUNK characters, so that no
// value is too large to read back.
import { delMany, get, getMany, keys, promisifyRequest } from 'idb-keyval';
import { durableDatabase } from './durableDatabase';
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

/**
 * The record's own copy in the database, written with its new texts in one
 * transaction: {generation, chunks} under this key, its text in chunks under
 * the key, "#" and the chunk's number, as a text's. No text's key has this form.
 */
export const RECORD_KEY = 'record';
/** The chunks of the record's copy in the database, as last written or read. */
let recordChunks = 0;

const texts = durableDatabase(TEXTS_DATABASE, TEXTS_STORE);
const db = () => texts.use();
const available = () => typeof indexedDB !== 'undefined';

/** Whole texts known to be in the database, and their keys. */
const keyOfText = new Map<string, string>();
/** Every key this page believes the database holds, with its chunk count. */
const stored = new Map<string, number>();
/** The new texts of the save being built, named by the record written with them. */
let pending: Map<string, { key: string; chunks: number }> | null = null;
/** References of loaded messages whose texts are not read back (yet): named again while the message is unchanged. */
const unread = new WeakMap<Message, Map<string, TextRef>>();
/** This page's start: work of an earlier one (tests) ends where it is. */
let pageRun = 0;
/** Changes whenever what a message's saved form names may change. */
let version = 0;
/** The newest generation of the record known to this page: each record written gets the next. */
let lastGeneration = 0;
/** What web storage held when this page started, as a fingerprint written with each of the database's copies. */
let startedFrom = '';
let restoring: Promise<void> = Promise.resolve();
let saving: Promise<void> | null = null;
let savingAgain = false;
/** This page has written texts of its own. */
let savedSinceStart = false;

function remember(key: string, text: string | null, chunks: number): void {
  stored.set(key, chunks);
  if (text !== null) keyOfText.set(text, key);
  version++;
}

function forget(keys: Set<string>): void {
  if (keys.size === 0) return;
  for (const k of keys) stored.delete(k);
  for (const [text, k] of keyOfText) if (keys.has(k)) keyOfText.delete(text);
  version++;
}

/** Changes whenever a message's saved form may name other texts than before. */
export const savedFormsVersion = () => version;

/** Whether a message's saved form depends on which texts the database holds. */
export function namesTexts(m: Message): boolean {
  return unread.has(m) || paths(m).some((at) => (textAt(m, at)?.length ?? 0) > LONG_SAVED_TEXT);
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
 * whole, or gets in the same transaction as the record, cut to its
 * beginning, marked, and named in `savedTexts`. `saved` is the message's
 * saved form (images as placeholders) made from `live`, the message in the
 * store. A text the database does not hold stays whole.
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
      if (text.length <= LONG_SAVED_TEXT) continue;
      const known = keyOfText.get(text);
      const fresh = known === undefined ? pending?.get(text) : undefined;
      const key = known ?? fresh?.key;
      if (key === undefined) continue;
      ref = { at, key, chunks: (known !== undefined ? stored.get(key) : fresh?.chunks) ?? 1, length: text.length };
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

export interface RecordWriter<R extends { text: string }> {
  /** The saved forms of the messages the record keeps: their long texts are the ones to store. */
  savedForms(): Message[];
  /** The record from the store's state now, naming the texts the database holds or gets with it. */
  build(): R;
  /** Writes the record to web storage as the given generation; false when refused. */
  write(record: R, generation: number): boolean;
  /** Told that the database refused the record and its texts: the newest texts are kept only as far as web storage has room. */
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

interface NewText {
  key: string;
  text: string;
  chunks: string[];
}

/** One transaction, all of it or nothing: the texts no longer named go, the new ones and the record come. */
function commit(texts: NewText[], gone: [string, number][], record: { generation: number; text: string }): Promise<void> {
  const chunks = chunksOf(record.text);
  const before = recordChunks;
  return db()('readwrite', (store) => {
    for (const [k, n] of gone) for (const c of chunkKeys(k, n)) store.delete(c);
    for (let i = chunks.length; i < before; i++) store.delete(chunkKey(RECORD_KEY, i));
    for (const t of texts) t.chunks.forEach((c, i) => store.put(c, chunkKey(t.key, i)));
    chunks.forEach((c, i) => store.put(c, chunkKey(RECORD_KEY, i)));
    store.put({ generation: record.generation, chunks: chunks.length, startedFrom }, RECORD_KEY);
    return promisifyRequest(store.transaction);
  }).then(() => {
    recordChunks = chunks.length;
  });
}

/** The database's copy of the record, when it is there whole. */
async function readRecordCopy(): Promise<{ generation: number; text: string; startedFrom: unknown } | null> {
  const head: unknown = await get(RECORD_KEY, db());
  if (!isRecord(head) || !Number.isSafeInteger(head.generation) || !Number.isSafeInteger(head.chunks) || (head.chunks as number) < 1) return null;
  const parts = await getMany(chunkKeys(RECORD_KEY, head.chunks as number), db());
  recordChunks = Math.max(recordChunks, head.chunks as number);
  if (!parts.every((p) => typeof p === 'string')) return null;
  return { generation: head.generation as number, text: parts.join(''), startedFrom: head.startedFrom };
}

/** Writes the record to web storage now, naming only texts already in the database (a page about to go). */
export function writeRecordNow<R extends { text: string }>(w: Pick<RecordWriter<R>, 'build' | 'write'>): string | null {
  const r = w.build();
  return w.write(r, ++lastGeneration) ? r.text : null;
}

/**
 * Saves: the record and the long texts the database does not hold yet, in
 * one transaction, then the same record in web storage, where an older
 * version reads it. A save asked for while one runs runs again after it,
 * with the state then.
 */
export function saveWithTexts<R extends { text: string }>(w: RecordWriter<R>): Promise<void> {
  if (saving) {
    savingAgain = true;
    return saving;
  }
  const run = pageRun;
  const self: { run: Promise<void> | null } = { run: null };
  const job: Promise<void> = (async () => {
    try {
      do {
        savingAgain = false;
        await withDeadline(restoring, RESTORE_WAIT_MS).catch(() => {});
        if (run !== pageRun) return;
        if (!available()) {
          writeRecordNow(w);
          continue;
        }
        // Keys of this page's own: the start's clean-up must not take them for a save cut short.
        savedSinceStart = true;
        const candidates = newTexts(w.savedForms()).map((text): NewText => ({ key: `${Date.now().toString(36)}.${randomPart()}`, text, chunks: chunksOf(text) }));
        pending = new Map(candidates.map((t) => [t.text, { key: t.key, chunks: t.chunks.length }]));
        version++;
        let record: R;
        try {
          record = w.build();
        } finally {
          pending = null;
          version++;
        }
        const generation = ++lastGeneration;
        const named = keysNamed(record.text);
        const texts = candidates.filter((t) => named.has(t.key));
        const gone = [...stored].filter(([k]) => !named.has(k));
        // No record from this one on names them: a record written meanwhile must not either.
        forget(new Set(gone.map(([k]) => k)));
        let gaveUp = false;
        const put = commit(texts, gone, { generation, text: record.text }).then(() => {
          if (run !== pageRun || gaveUp) return;
          for (const t of texts) remember(t.key, t.text, t.chunks.length);
        });
        try {
          await withDeadline(put, WRITE_WAIT_MS);
        } catch (e) {
          gaveUp = true;
          if (run !== pageRun) return;
          w.refused(e);
          // Refused, the database keeps its last copy; the new texts go into the record as far as its room allows.
          w.write(w.build(), generation);
          continue;
        }
        if (run !== pageRun) return;
        w.write(record, generation);
      } while (savingAgain && run === pageRun);
    } finally {
      if (saving === self.run) saving = null;
    }
  })();
  self.run = job;
  saving = job;
  return job;
}

/** Settles when no save runs (tests; a page about to be restarted). */
export function textsSaved(): Promise<void> {
  return saving ?? Promise.resolve();
}

// ---- Reading back ----

export interface SavedReader {
  /** The loaded messages now. */
  get(): BySession<Message[]>;
  apply(messages: BySession<Message[]>): void;
  /** The generation of the record web storage holds; null for one without (none, or an older version's). */
  webGeneration: number | null;
  /** A fingerprint of web storage's record text as it is now. */
  webFingerprint: string;
  /** Takes the database's copy of the record, newer than web storage's, in place of it; false when the state changed since. */
  takeNewer(recordText: string): boolean;
  /** The loaded messages whose texts are gone or could not be read: they came back only in part. Told once per start. */
  inPart(messages: Message[]): void;
}

const withUnread = (all: BySession<Message[]>) => Object.values(all).flatMap((list) => list.filter((m) => unread.has(m)));

/**
 * Reads the saved conversation's newer copy and the long texts it names.
 * Web storage reaches the disk a moment after the page sets it, the
 * database's transaction before it is done: a program ended hard in between
 * starts again with web storage's record before, and the database's copy,
 * of a higher generation, is the one read. Then the whole texts are put in
 * place of their beginnings, with the marks they had before they were
 * saved. A text that is missing or not whole stays as the record keeps it:
 * cut, and marked where a mark exists; the record names it no more. Keys no
 * record names (a save cut short) are deleted.
 */
export function restoreSaved(io: SavedReader): Promise<void> {
  lastGeneration = Math.max(lastGeneration, io.webGeneration ?? 0);
  startedFrom = io.webFingerprint;
  if (!available()) {
    const inPart = withUnread(io.get());
    if (inPart.length > 0) io.inPart(inPart);
    return (restoring = Promise.resolve());
  }
  const run = pageRun;
  const readBack = async () => {
    const copy = await readRecordCopy();
    if (run !== pageRun) return;
    if (copy) {
      // A record without a generation is an older version's, or one set from outside: the
      // database's copy is newer only when it was written by a page started from that very record.
      const comparable = io.webGeneration !== null || copy.startedFrom === io.webFingerprint;
      if (comparable && copy.generation > (io.webGeneration ?? 0)) io.takeNewer(copy.text);
      lastGeneration = Math.max(lastGeneration, copy.generation);
    }
    const loaded = io.get();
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
    if (run !== pageRun) return;
    for (const [k, n] of refKeys) if (texts.has(k)) remember(k, null, n);
    const replaced = new Map<Message, Message>();
    const inPart: Message[] = [];
    for (const { m, refs } of waiting) {
      const copy = ownCopy(m);
      let back = 0;
      for (const ref of refs.values()) {
        const text = texts.get(ref.key);
        const place = holderAt(copy, ref.at);
        const head = place ? place[0][place[1]] : undefined;
        if (!place || text === undefined || text.length !== ref.length || typeof head !== 'string' || !text.startsWith(head)) continue;
        const [h, field] = place;
        h[field] = text;
        const mark = markOf(ref.at);
        if (mark) {
          if (ref.marked) h[mark] = true;
          else delete h[mark];
        }
        keyOfText.set(text, ref.key);
        back++;
      }
      // What is not back is gone: the message stays as the record keeps it, and no record names it again.
      unread.delete(m);
      version++;
      if (back < refs.size) inPart.push(m);
      if (back > 0) replaced.set(m, copy);
    }
    if (replaced.size > 0) {
      // Messages changed meanwhile keep what they have.
      const now = io.get();
      const next: BySession<Message[]> = {};
      for (const [id, list] of Object.entries(now)) next[id] = list.map((m) => replaced.get(m) ?? m);
      io.apply(next);
    }
    if (inPart.length > 0) io.inPart(inPart.map((m) => replaced.get(m) ?? m));
    // Texts the record does not name (of a save cut short, or of a copy older than the one read): gone, unless this page has saved since.
    if (!savedSinceStart) {
      const unnamed = new Set<string>();
      for (const k of await keys(db())) {
        if (typeof k !== 'string') continue;
        const key = k.split('#')[0];
        if (key !== RECORD_KEY && !texts.has(key)) unnamed.add(k);
      }
      if (unnamed.size > 0 && !savedSinceStart && run === pageRun) await delMany([...unnamed], db());
    }
  };
  restoring = readBack().catch((e: unknown) => {
    console.warn('[Session] saved texts could not be read back:', e);
    if (run !== pageRun) return;
    // Named again by every save: they may be readable at the next start.
    const inPart = withUnread(io.get());
    if (inPart.length > 0) io.inPart(inPart);
  });
  return restoring;
}

/** Forgets what this page knows of the database and gives it a new one (tests: a page started afresh). */
export function forgetSavedTexts(): void {
  pageRun++;
  texts.forget();
  keyOfText.clear();
  stored.clear();
  pending = null;
  version++;
  lastGeneration = 0;
  startedFrom = '';
  recordChunks = 0;
  restoring = Promise.resolve();
  saving = null;
  savingAgain = false;
  savedSinceStart = false;
}
