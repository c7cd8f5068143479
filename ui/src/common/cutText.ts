// Every text cut for display (a card's summary, a title, a description, a
// name, a tool's output) is cut here: between whole characters (grapheme
// clusters where the platform segments them), never inside an emoji, a flag,
// a letter with its marks or a surrogate pair, and always with "…" where the
// text was cut. Only the few characters around a cut are segmented, so a cut
// costs the same in a line of a megabyte as in a short name.

let graphemes: Intl.Segmenter | null | undefined;
const segmenter = () =>
  (graphemes ??= typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null);

const isHigh = (c: string | undefined) => c !== undefined && c >= '\uD800' && c <= '\uDBFF';
const isLow = (c: string | undefined) => c !== undefined && c >= '\uDC00' && c <= '\uDFFF';

// Engine records are checked where they come in, but a field may still arrive as another type.
const asText = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''));

// A character that may belong to the cluster before it: marks, joiners and
// other format characters, emoji modifiers and tags, spacing vowels written
// as letters, Hangul jamo, the halves of a flag.
const JOINS_BACK = /[\p{M}\p{Cf}\p{Emoji_Modifier}\p{Regional_Indicator}\p{Script=Hangul}\u0E33\u0EB3\uFF9E\uFF9F]/u;
// A character that may hold the next one in its cluster: a carriage return
// (before its line feed), joiners, viramas and other marks, signs written
// before their letter, Hangul, the first half of a flag.
const HOLDS_NEXT = /[\r\p{M}\p{Cf}\p{Regional_Indicator}\p{Script=Hangul}\u0D4E\u{111C2}\u{111C3}\u{1193F}\u{11941}\u{11A3A}\u{11A84}-\u{11A89}\u{11D46}\u{11F02}]/u;

// How far a cut looks back for a sure start of a cluster, in code points.
const LOOK_BACK = 64;
// How far past a cut the segmenter reads: every rule looks one character ahead.
const LOOK_AHEAD = 32;

const RI_HIGH = 0xd83c;
/** Whether a regional indicator (half of a flag) stands at `i`. */
const isIndicator = (text: string, i: number) => {
  if (text.charCodeAt(i) !== RI_HIGH) return false;
  const low = text.charCodeAt(i + 1);
  return low >= 0xdde6 && low <= 0xddff;
};

const codePointBefore = (text: string, at: number) => (isLow(text[at - 1]) && isHigh(text[at - 2]) ? text.slice(at - 2, at) : text[at - 1]);
const codePointAt = (text: string, at: number) => String.fromCodePoint(text.codePointAt(at)!);

/**
 * A position at or before `at` where a cluster begins whatever comes before
 * it, so that segmenting from there finds the same clusters as segmenting
 * the whole text. Flags pair from the start of their run, so a run of them
 * is passed whole. In a run of joining characters longer than the look (no
 * real writing has one) the position reached is taken.
 */
function sureStart(text: string, at: number): number {
  let p = at;
  if (isLow(text[p]) && isHigh(text[p - 1])) p -= 1;
  for (let steps = 0; p > 0 && steps < LOOK_BACK; steps++) {
    if (isIndicator(text, p) && p >= 2 && isIndicator(text, p - 2)) {
      while (p >= 2 && isIndicator(text, p - 2)) p -= 2;
      continue;
    }
    const before = codePointBefore(text, p);
    if (!HOLDS_NEXT.test(before) && (isIndicator(text, p) || !JOINS_BACK.test(codePointAt(text, p)))) return p;
    p -= before.length;
  }
  return p;
}

/**
 * Where the clusters of `text` end from `from` (a sure start) on, up to the
 * first end at or past `to`, read no further than LOOK_AHEAD past it. The
 * last end given is not a real one when the text goes on past what was read:
 * a cluster that long is cut inside.
 */
function clusterEnds(text: string, from: number, to: number, g: Intl.Segmenter): { ends: number[]; read: number } {
  const read = Math.min(text.length, to + LOOK_AHEAD);
  const ends: number[] = [];
  let at = from;
  for (const { segment } of g.segment(text.slice(from, read))) {
    at += segment.length;
    ends.push(at);
    if (at >= to) break;
  }
  return { ends, read };
}

/** The end of the longest run of whole characters from the start that is at most `max` long. */
function headEnd(text: string, max: number): number {
  const g = segmenter();
  let end = max;
  if (g) {
    const from = sureStart(text, max);
    const { ends, read } = clusterEnds(text, from, max, g);
    end = from;
    for (const e of ends) if (e <= max) end = e;
    // A run of joining characters past what was read (no real writing has one): cut inside it.
    if (end === 0 && ends[ends.length - 1] >= read && read < text.length) end = max;
  }
  if (isHigh(text[end - 1])) end -= 1;
  return end;
}

/** The start of the longest run of whole characters up to the end that is at most `max` long. */
function tailStart(text: string, max: number): number {
  let start = text.length - max;
  const g = segmenter();
  if (g) {
    const from = sureStart(text, start);
    if (from < start) {
      const { ends, read } = clusterEnds(text, from, start, g);
      const at = ends[ends.length - 1];
      // The cluster the budget starts in goes whole; one longer than what was read is cut inside.
      if (at < read || read === text.length) start = at;
    } else start = from;
  }
  if (isLow(text[start])) start += 1;
  return start;
}

/**
 * The text's first `max` characters or fewer, never splitting a character,
 * with "…" when cut (or `mark`, for a view that says so in its own words).
 */
export function cutText(value: unknown, max: number, mark = '…'): string {
  const text = asText(value);
  if (text.length <= max) return text;
  return text.slice(0, headEnd(text, max)) + mark;
}

/**
 * The text at most `max` characters long, its middle left out for "…": the
 * start and the end (a file name, an address's last part) stay, and no
 * character is split.
 */
export function cutMiddle(value: unknown, max: number): string {
  const text = asText(value);
  const cut = middleCut(text, max);
  return cut ? text.slice(0, cut.head) + '…' + text.slice(cut.tail) : text;
}

/** Where cutMiddle cuts: the text up to `head` and from `tail` stays; null when the text fits. */
export function middleCut(text: string, max: number): { head: number; tail: number } | null {
  if (text.length <= max) return null;
  const room = Math.max(max - 1, 2);
  const head = headEnd(text, Math.ceil(room / 2));
  return { head, tail: Math.max(tailStart(text, room - head), head) };
}

/** The text parted at the positions `at`, in order: one piece more than there are positions. */
export function partAt(text: string, at: readonly number[]): string[] {
  const out: string[] = [];
  let from = 0;
  for (const p of at) {
    out.push(text.slice(from, p));
    from = p;
  }
  out.push(text.slice(from));
  return out;
}
