// The room the saved stores have in web storage, and the cuts that keep each
// saved copy inside it. WebKit gives an origin 5 MiB for all its keys together
// and counts a text as one byte per character while every character is
// Latin-1, else two bytes per character; a write past that is refused whole,
// and from then on nothing of that store is saved. So a copy is measured as
// WebKit measures it and cut before it is written, never after a refusal.
import type { FileChange } from './types';

/** Change texts are kept up to this many characters in every saved copy. */
export const SAVED_CHANGE_TEXT = 10000;

export const ORIGIN_ROOM = 5 * 1024 * 1024;
/** The sessions and the changes each get a share; the rest is left to the small keys (settings, sign-in, to-dos). */
export const SESSIONS_ROOM = 3 * 1024 * 1024;
export const CHANGES_ROOM = 1.5 * 1024 * 1024;

/**
 * Texts longer than this (no change text is, after its usual cut) are cut
 * first: to the one length that makes the copy fit, the longest ones only.
 */
const LONG_TEXT = SAVED_CHANGE_TEXT;
/** Shorter heads for the bulky texts of the oldest entries, tried in turn while a copy is still too large. */
const TIGHTER_HEADS = [2000, 200];
/** What a cut mark adds to the copy: `,"beforeCut":true`. */
const MARK_CHARS = 20;

export const WIDE = /[^\u0000-\u00ff]/;

/** The bytes WebKit counts for a stored text. */
export function storedBytes(text: string): number {
  return WIDE.test(text) ? text.length * 2 : text.length;
}

/**
 * The change as a saved copy holds it: `before` and `after` cut to `head`
 * characters, each cut text marked, so that after a restart nothing takes the
 * cut text for the whole file. A mark already there stays.
 */
export function cutChangeTexts(change: FileChange, head = SAVED_CHANGE_TEXT): FileChange {
  const cutBefore = typeof change.before === 'string' && change.before.length > head;
  const cutAfter = typeof change.after === 'string' && change.after.length > head;
  if (!cutBefore && !cutAfter) return change;
  const out: FileChange = { ...change };
  if (cutBefore) {
    out.before = (change.before as string).slice(0, head);
    out.beforeCut = true;
  }
  if (cutAfter) {
    out.after = change.after.slice(0, head);
    out.afterCut = true;
  }
  return out;
}

/** True when Undo would write back a `before` that is only the beginning of the file. */
export function undoWouldCut(change: Pick<FileChange, 'type' | 'before' | 'beforeCut'>): boolean {
  return change.type !== 'create' && typeof change.before === 'string' && change.beforeCut === true;
}

/** A long text inside a copy about to be saved, which may be cut to a head. */
export interface BulkyText {
  /** Older entries are cut first. */
  age: number;
  length(): number;
  /** Cuts the text to `head` characters; returns how many characters of JSON text that saves, its mark counted. */
  cut(head: number): number;
}

/** An entry of a copy that may be left out as a last resort. */
export interface Droppable {
  age: number;
  /** Left out only when no other entry is left to leave out (the user's own messages). */
  keptLonger?: boolean;
  drop(): void;
}

/** A copy made to fit, and how many entries it had to leave out. */
export interface Fitted {
  text: string;
  leftOut: number;
}

/**
 * Cuts the texts longer than `LONG_TEXT` to the longest common length that
 * saves `over` characters, or to `LONG_TEXT` when none does. A long answer is
 * cut before anything shorter is touched, and keeps as much as there is room for.
 */
function cutLongest(texts: BulkyText[], over: number): void {
  const long = texts.map((b) => ({ b, n: b.length() })).filter((x) => x.n > LONG_TEXT).sort((x, y) => y.n - x.n);
  let cap = LONG_TEXT;
  let sum = 0;
  for (let i = 0; i < long.length; i++) {
    sum += long[i].n;
    // Cutting the i + 1 longest to `c` saves sum - (i + 1) * c characters, less their marks; escapes only save more.
    const c = Math.floor((sum - over - (i + 1) * MARK_CHARS) / (i + 1));
    const next = i + 1 < long.length ? long[i + 1].n : LONG_TEXT;
    if (c >= next && c >= LONG_TEXT) {
      cap = c;
      break;
    }
  }
  for (const { b, n } of long) if (n > cap) b.cut(cap);
}

/**
 * The JSON text of `copy`, made to fit `room` bytes: while it does not, the
 * longest texts are cut to what fits, then the bulky texts of the oldest
 * entries to shorter heads, then the oldest entries are left out, those kept
 * longer last. `copy` is the saver's own copy and is changed in place. The
 * newest work is what is kept whole longest, and no entry is left out while
 * a text could still be cut.
 */
export function fitToRoom(copy: unknown, room: number, bulky: () => BulkyText[], droppable: () => Droppable[]): Fitted {
  let text = JSON.stringify(copy);
  if (storedBytes(text) <= room) return { text, leftOut: 0 };
  const perChar = storedBytes(text) / Math.max(1, text.length);
  const roomChars = Math.floor(room / perChar);
  const texts = bulky().sort((a, b) => a.age - b.age);
  cutLongest(texts, text.length - roomChars);
  text = JSON.stringify(copy);
  if (text.length <= roomChars) return { text, leftOut: 0 };
  for (const head of TIGHTER_HEADS) {
    let over = text.length - roomChars;
    for (const b of texts) {
      if (over <= 0) break;
      if (b.length() > head) over -= b.cut(head);
    }
    text = JSON.stringify(copy);
    if (text.length <= roomChars) return { text, leftOut: 0 };
  }
  const entries = droppable().sort((a, b) => Number(a.keptLonger === true) - Number(b.keptLonger === true) || a.age - b.age);
  // Left out in shares as large as the part that is too much, measured again each time: entries differ in size.
  let from = 0;
  while (text.length > roomChars && from < entries.length) {
    const share = Math.max(1, Math.ceil(((entries.length - from) * (text.length - roomChars)) / text.length));
    for (const e of entries.slice(from, from + share)) e.drop();
    from += share;
    text = JSON.stringify(copy);
  }
  return { text, leftOut: from };
}

/** The characters of JSON text that cutting `t` to `head` saves: escapes count. */
const saved = (t: string, head: number) => JSON.stringify(t).length - JSON.stringify(t.slice(0, head)).length;

/** The bulky texts of a change in a saved copy: `before` and `after`, marked when cut. */
export function changeTexts(change: FileChange, age: number): BulkyText[] {
  const out: BulkyText[] = [];
  for (const side of ['before', 'after'] as const) {
    const mark = side === 'before' ? 'beforeCut' : 'afterCut';
    out.push({
      age,
      length: () => (typeof change[side] === 'string' ? (change[side] as string).length : 0),
      cut: (head) => {
        const t = change[side];
        if (typeof t !== 'string' || t.length <= head) return 0;
        change[side] = t.slice(0, head);
        const added = change[mark] === true ? 0 : MARK_CHARS;
        change[mark] = true;
        return saved(t, head) - added;
      },
    });
  }
  return out;
}

/** A text cut to `head` characters, never between the halves of a surrogate pair. */
const headOf = (t: string, head: number) => t.slice(0, head - (/[\uD800-\uDBFF]/.test(t[head - 1] ?? '') ? 1 : 0));

/** A message's own text in a saved copy, marked `contentCut` when cut, as change texts are. */
export function contentText(message: { content: unknown; contentCut?: boolean }, age: number): BulkyText {
  return {
    age,
    length: () => (typeof message.content === 'string' ? message.content.length : 0),
    cut: (head) => {
      const t = message.content;
      if (typeof t !== 'string' || t.length <= head) return 0;
      const kept = headOf(t, head);
      message.content = kept;
      const added = message.contentCut === true ? 0 : MARK_CHARS;
      message.contentCut = true;
      return saved(t, kept.length) - added;
    },
  };
}

/** A long text member of a record in a saved copy, cut without a mark (tool output, an argument, an attached file). */
export function plainText(record: Record<string, unknown>, key: string, age: number): BulkyText {
  return {
    age,
    length: () => (typeof record[key] === 'string' ? (record[key] as string).length : 0),
    cut: (head) => {
      const t = record[key];
      if (typeof t !== 'string' || t.length <= head) return 0;
      record[key] = t.slice(0, head);
      return saved(t, head);
    },
  };
}
