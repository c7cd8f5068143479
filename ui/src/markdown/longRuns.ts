// Break opportunities in long runs of text with no break of their own. A
// web view lays out a word of hundreds of thousands of characters slowly:
// in the GTK window three such answers held the page for seconds, since
// every line of it is found by measuring the word again. Where a run has no
// white space for LONG_RUN characters, a break opportunity (a <wbr>, which
// holds no character, so a copy of the text is the text as it came) stands
// every RUN_STEP characters; the line breaker then takes the run a piece at
// a time. Code is left as it is: it scrolls sideways instead. Text drawn as
// written needs none: it stands in pieces of 16 KiB laid out only near the
// view, and thousands of elements for its breaks held the GTK window longer
// than its layout did.

import { partAt } from '../common/cutText';

/** A run without white space this long is given break opportunities: far longer than any word or address. */
export const LONG_RUN = 256;
/** Characters between two of them: shorter than a line, so each line is found without measuring past it. */
export const RUN_STEP = 64;
/** A text with break opportunities longer than this is drawn in pieces of about this length. */
export const RUN_PIECE = 16_384;

const LONG = new RegExp(`[^\\s]{${LONG_RUN},}`, 'g');
// What must not be parted from the character before it: the second half of a
// surrogate pair, combining marks, joiners and what follows them, variation
// selectors, skin tones, tag characters, and the second of two regional
// indicators.
const JOINED = /^(?:[\uDC00-\uDFFF]|\p{M}|\u200D|[\uFE00-\uFE0F]|[\u{1F3FB}-\u{1F3FF}]|\u{E0001}|[\u{E0020}-\u{E007F}]|[\u{E0100}-\u{E01EF}])/u;
const isIndicator = (text: string, at: number) => {
  const c = text.codePointAt(at) ?? 0;
  return c >= 0x1f1e6 && c <= 0x1f1ff;
};
/** Regional indicators just before `at`, up to a bound: an odd count leaves the last one waiting for its pair. */
const indicatorsBefore = (text: string, at: number) => {
  let n = 0;
  while (n < LONG_RUN && isIndicator(text, at - 2 * (n + 1))) n++;
  return n;
};
/** Whether a break before `p` would part what belongs together. */
const joined = (text: string, p: number) =>
  JOINED.test(text.slice(p, p + 2)) || text.charCodeAt(p - 1) === 0x200d || (isIndicator(text, p) && indicatorsBefore(text, p) % 2 === 1);

/** Where the text takes a break opportunity: positions within its long runs, in order; empty for ordinary text. */
export function breakPoints(text: string): number[] {
  if (text.length < LONG_RUN) return [];
  const at: number[] = [];
  for (const m of text.matchAll(LONG)) {
    const end = m.index + m[0].length;
    for (let p = m.index + RUN_STEP; p < end; p += RUN_STEP) {
      while (p < end && joined(text, p)) p++;
      if (p < end) at.push(p);
    }
  }
  return at;
}

// What \s matches, by its code unit.
const isSpace = (c: number) =>
  c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff;

/**
 * Whether the text holds a run without a break longer than a piece, so that
 * it stands in pieces (rehypeLongRuns). Such a run holds a multiple of the
 * piece's length, so only the runs through those are measured: a text of
 * megabytes in words is read at a few hundred places.
 */
export function standsInPieces(text: string): boolean {
  for (let at = RUN_PIECE; at < text.length; at += RUN_PIECE) {
    if (isSpace(text.charCodeAt(at))) continue;
    let from = at;
    while (from > 0 && !isSpace(text.charCodeAt(from - 1))) from--;
    let to = at + 1;
    while (to < text.length && !isSpace(text.charCodeAt(to))) to++;
    if (to - from > RUN_PIECE) return true;
  }
  return false;
}

/** The text in the pieces its break opportunities part it into: the text itself alone when it has none. */
export function runPieces(text: string): string[] {
  return partAt(text, breakPoints(text));
}

interface HastText {
  type: 'text';
  value: string;
}
type HastNode = HastText | { type: string; tagName?: string; properties?: Record<string, unknown>; children?: HastNode[] };

const WBR = () => ({ type: 'element', tagName: 'wbr', properties: {}, children: [] });

/** The text's pieces between its break opportunities, a <wbr> between two. */
function withBreaks(pieces: string[]): HastNode[] {
  const parts: HastNode[] = [];
  pieces.forEach((value, k) => {
    if (k > 0) parts.push(WBR());
    parts.push({ type: 'text', value });
  });
  return parts;
}

// A long text is laid out by the web view as one, whatever breaks it has: a
// run of 700,000 characters held a frame for 200 ms. In pieces that are
// boxes of their own, each laid out only near the view (md-run-piece), the
// line breaker takes one piece at a time. A piece is a box inside the line,
// not a block: a copy of the text stays the text, with no line end added
// between two pieces.
function inPieces(pieces: string[]): HastNode[] {
  const out: HastNode[] = [];
  let from = 0;
  let chars = 0;
  const close = (to: number) => {
    out.push({ type: 'element', tagName: 'span', properties: { className: ['md-run-piece'] }, children: withBreaks(pieces.slice(from, to)) });
    from = to;
    chars = 0;
  };
  for (let k = 0; k < pieces.length; k++) {
    chars += pieces[k].length;
    if (chars >= RUN_PIECE) close(k + 1);
  }
  if (from < pieces.length) close(pieces.length);
  return out;
}

/** A rehype plugin: break opportunities in the long runs of answer text, code left out. */
export function rehypeLongRuns() {
  const walk = (node: HastNode) => {
    const children = 'children' in node ? node.children : undefined;
    if (!children) return;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === 'text') {
        const value = (child as HastText).value;
        const pieces = runPieces(value);
        if (pieces.length < 2) continue;
        const parts = value.length > RUN_PIECE ? inPieces(pieces) : withBreaks(pieces);
        children.splice(i, 1, ...parts);
        i += parts.length - 1;
      } else if (!('tagName' in child) || (child.tagName !== 'code' && child.tagName !== 'pre')) {
        walk(child);
      }
    }
  };
  return (tree: HastNode) => walk(tree);
}
