// Direction controls, control characters and characters that draw nothing
// are invisible, yet they reorder or hide what is shown: a command or a folder
// can read as something it is not ("exe.jpg" for "U+202E gpj.exe", a zero-width
// space inside a host name, bytes hidden as variation selectors after a
// letter). Wherever text from the engine, a tool or a file is drawn, each one
// is shown as a small mark naming its code point. Line feeds and tabs are
// layout, and so is a carriage return that ends a line.
//
// Two kinds of text. A name, path, branch, title or command marks every one.
// Prose (answer text, thinking, a summary) keeps those that real writing
// needs: a joiner inside an emoji sequence or between letters of a script
// that shapes with it (Persian, the Indic scripts), a soft hyphen inside a
// word, the tags of a subdivision flag, one text or emoji presentation
// selector after an emoji, one ideographic variation selector after an
// ideograph, Mongolian variation selectors after a Mongolian letter, and the
// visible number signs (Arabic, Kaithi) before their digits.
import type { ReactNode } from 'react';
import { cutText } from '../../common/cutText';

export type MarkKind = 'name' | 'prose';

// One list: the control characters, the line and paragraph separators, and
// Unicode's default-ignorable code points and format characters, which also
// covers those not assigned yet; and two that draw as a blank or nothing
// though they are neither: the blank Braille pattern (U+2800) and the object
// replacement character (U+FFFC). A run of tag characters (U+E0000-U+E007F)
// is one match, so a flag's tags are judged together.
const HIDDEN = /\r(?!\n)|[\u{E0000}-\u{E007F}]+|[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F-\u009F\u2028\u2029\u2800\uFFFC\p{Default_Ignorable_Code_Point}\p{Cf}]/gu;
const HAS_HIDDEN = new RegExp(HIDDEN.source, 'u');

export const hasControls = (text: string) => HAS_HIDDEN.test(text);

/** The text without any hidden character: what it reads as. */
export const withoutControls = (text: string) => (HAS_HIDDEN.test(text) ? text.replace(HIDDEN, '') : text);

/** The name a hidden character is shown by: "U+202E", "U+E0041". */
export const controlName = (c: string) => 'U+' + c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0');

const LETTER = /[\p{L}\p{M}]/u;
const LATIN = /\p{Script=Latin}/u;
const MARK = /\p{M}/u;
const EMOJI_BEFORE_JOINER = /[\p{Extended_Pictographic}\p{Emoji_Modifier}\uFE0F]/u;
const EMOJI = /\p{Extended_Pictographic}/u;
const EMOJI_BASE = /\p{Emoji}/u;
const IDEOGRAPH = /\p{Ideographic}/u;
const MONGOLIAN_LETTER = /(?=\p{Script=Mongolian})\p{L}/u;
const DIGIT = /\p{Nd}/u;
const BLACK_FLAG = '\u{1F3F4}';
const CANCEL_TAG = '\u{E007F}';
const isTag = (cp: number) => cp >= 0xe0000 && cp <= 0xe007f;
const isIdeographicSelector = (cp: number) => cp >= 0xe0100 && cp <= 0xe01ef;
// Format characters that draw a sign over the digits after them.
const NUMBER_SIGN = /[\u0600-\u0605\u06DD\u070F\u0890\u0891\u08E2\u{110BD}\u{110CD}]/u;

const isHigh = (c: string | undefined) => c !== undefined && c >= '\uD800' && c <= '\uDBFF';
const isLow = (c: string | undefined) => c !== undefined && c >= '\uDC00' && c <= '\uDFFF';
const pointBefore = (text: string, i: number) => (i <= 0 ? '' : String.fromCodePoint(text.codePointAt(isLow(text[i - 1]) && isHigh(text[i - 2]) ? i - 2 : i - 1)!));
const pointAt = (text: string, i: number) => (i >= text.length ? '' : String.fromCodePoint(text.codePointAt(i)!));

/** Whether the hidden text `m` at `at` is part of ordinary writing, in prose. */
function ordinaryInProse(text: string, m: string, at: number): boolean {
  const before = pointBefore(text, at);
  const after = pointAt(text, at + m.length);
  if (m === '\u200D' && EMOJI_BEFORE_JOINER.test(before) && EMOJI.test(after)) return true;
  if (m === '\u200C' || m === '\u200D' || m === '\u034F') {
    // Inside a word of a script that shapes with joiners; after a virama also at a word's end (a Malayalam chillu).
    if (!LETTER.test(before) || LATIN.test(before)) return false;
    return (LETTER.test(after) && !LATIN.test(after)) || MARK.test(before);
  }
  if (m === '\u00AD') return LETTER.test(before) && LETTER.test(after);
  const cp = m.codePointAt(0)!;
  // Tags: the letters of a subdivision flag after the black flag, closed by the cancel tag.
  if (isTag(cp)) return before === BLACK_FLAG && m.length >= 4 && m.endsWith(CANCEL_TAG) && !m.slice(0, -2).includes(CANCEL_TAG);
  // One selector only: the character before a second one is the first.
  if (m === '\uFE0E' || m === '\uFE0F') return EMOJI_BASE.test(before);
  if (isIdeographicSelector(cp)) return IDEOGRAPH.test(before);
  if (m === '\u180E') return MONGOLIAN_LETTER.test(before) && MONGOLIAN_LETTER.test(after);
  if (cp >= 0x180b && cp <= 0x180f) return MONGOLIAN_LETTER.test(before);
  if (NUMBER_SIGN.test(m)) return DIGIT.test(after);
  return false;
}

type Piece = string | { mark: string };

/** The text cut into plain runs and marks; null when nothing is marked. */
function hiddenPieces(text: string, kind: MarkKind): Piece[] | null {
  if (!HAS_HIDDEN.test(text)) return null;
  const out: Piece[] = [];
  let last = 0;
  for (const m of text.matchAll(HIDDEN)) {
    if (kind === 'prose' && ordinaryInProse(text, m[0], m.index)) continue;
    if (m.index > last) out.push(text.slice(last, m.index));
    for (const c of m[0]) out.push({ mark: controlName(c) });
    last = m.index + m[0].length;
  }
  if (out.length === 0) return null;
  if (last < text.length) out.push(text.slice(last));
  return out;
}

export function ControlMark({ name }: { name: string }) {
  return (
    <span className="control-mark" title={name} data-control={name}>
      {name}
    </span>
  );
}

/**
 * The text with every hidden character drawn as a mark; the text itself when
 * it has none. Names, paths and commands by default; `prose` for answer text.
 */
export function showControls(text: string, kind: MarkKind = 'name'): ReactNode {
  const pieces = hiddenPieces(text, kind);
  if (!pieces) return text;
  return pieces.map((p, i) => (typeof p === 'string' ? p : <ControlMark key={i} name={p.mark} />));
}

/** For attributes, which hold no elements: each hidden character written as "[U+202E]". */
export function markControls(text: string, kind: MarkKind = 'name'): string {
  const pieces = hiddenPieces(text, kind);
  return pieces ? pieces.map((p) => (typeof p === 'string' ? p : `[${p.mark}]`)).join('') : text;
}

// Single-line fields (a title, a folder, a branch) show a length a person can
// read; the tooltip holds more, and is bounded too: a title of a megabyte
// would otherwise be laid out whole on every drawing.
export const NAME_CHARS = 200;
export const TOOLTIP_CHARS = 1000;

export { cutMiddle, cutText } from '../../common/cutText';

/** A name, path, branch or title in a single-line field: cut, then marked. */
export const showName = (text: string, max = NAME_CHARS): ReactNode => showControls(cutText(text, max));

/** The same for its tooltip. */
export const nameTooltip = (text: string): string => markControls(cutText(text, TOOLTIP_CHARS));

interface HastText {
  type: 'text';
  value: string;
}
interface HastElement {
  type: 'element';
  tagName: string;
  properties: Record<string, unknown>;
  children: HastNode[];
}
type HastNode = HastText | HastElement | { type: string; children?: HastNode[] };

const markElement = (name: string): HastElement => ({
  type: 'element',
  tagName: 'span',
  properties: { className: ['control-mark'], title: name, dataControl: name },
  children: [{ type: 'text', value: name }],
});

/**
 * A rehype plugin for answer text: marks the hidden characters in its text,
 * as prose. Code is left to the code components, which mark their own text
 * as names. Ordinary right-to-left text has none and is left as it is.
 */
export function rehypeControlMarks() {
  const walk = (node: HastNode) => {
    const children = (node as { children?: HastNode[] }).children;
    if (!children) return;
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      const pieces = child.type === 'text' ? hiddenPieces((child as HastText).value, 'prose') : null;
      if (pieces) {
        const parts = pieces.map((p): HastNode => (typeof p === 'string' ? { type: 'text', value: p } : markElement(p.mark)));
        children.splice(i, 1, ...parts);
        i += parts.length - 1;
      } else if (child.type === 'element' && (child as HastElement).tagName !== 'code') {
        walk(child);
      }
    }
  };
  return (tree: HastNode) => walk(tree);
}
