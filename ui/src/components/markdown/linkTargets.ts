// Where a link goes, as the user is shown it before it opens. An answer can
// name one address and link another ("[https://docs.good.example](https://evil.example)"),
// or link a host that only looks like a known one, so the target is shown as
// the address parser reads it: the host in its ASCII form (a Cyrillic "а" in
// "pаypal.com" shows as "xn--pypal-4ve.com"), the rest decoded where that is
// safe to read, hidden characters left to the marks. A label of the host, or a
// word of the rest, that mixes scripts ("vsсode" with a Cyrillic "с") is
// shown as the parser gives it (in ASCII) and marked. The host comes first
// and whole: a long name before an "@" is only credentials, and a long target
// is cut in its path, never in its host.
import { toUnicode } from 'punycode.js';
import { cutMiddle, withoutControls } from '../common/controlMarks';
import { middleCut, partAt } from '../../common/cutText';

const SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const WEB = /^https?:\/\//i;
const EMAIL = /^[^\s@/:]+@[^\s@/:]+\.[^\s@/:.]+$/u;
// A host name with a dot and a top-level label of letters, then a port, path, query or fragment.
const HOST = /^(?:[\p{L}\p{N}_-]+\.)+\p{L}{2,}\.?(?::\d+)?(?:[/?#]\S*)?$/u;

function parsed(address: string): URL | null {
  try {
    return new URL(address);
  } catch {
    return null;
  }
}

/** Escapes decoded where they stand for a character that shows or that a mark shows; white space stays escaped. */
function decoded(part: string): string {
  try {
    return decodeURI(part).replace(/\s/gu, encodeURIComponent);
  } catch {
    return part;
  }
}

export interface LinkTarget {
  /** The scheme and the host the link opens, with its port: never cut. */
  head: string;
  /** Path, query and fragment; the whole text when it is no web address. Cut in its middle. */
  rest: string;
  /** A label of the host mixes scripts: a Cyrillic "і" among Latin letters. */
  hostMixed: boolean;
  /** Where in `rest` a word that mixes scripts ends: a mark follows it there. */
  restMarks: number[];
  /** Some part of the target mixes scripts, the host or the rest. */
  mixedScripts: boolean;
}

// Scripts whose letters a host name may use; a letter of none of them counts as a script of its own.
const SCRIPTS = [
  'Latin', 'Greek', 'Cyrillic', 'Armenian', 'Hebrew', 'Arabic', 'Syriac', 'Thaana', 'Nko', 'Devanagari', 'Bengali',
  'Gurmukhi', 'Gujarati', 'Oriya', 'Tamil', 'Telugu', 'Kannada', 'Malayalam', 'Sinhala', 'Thai', 'Lao', 'Tibetan',
  'Myanmar', 'Georgian', 'Hangul', 'Ethiopic', 'Cherokee', 'Canadian_Aboriginal', 'Khmer', 'Mongolian', 'Hiragana',
  'Katakana', 'Bopomofo', 'Han', 'Yi', 'Coptic', 'Tifinagh', 'Vai', 'Lisu', 'Adlam', 'Osage', 'Runic', 'Ogham',
].map((name) => [name, new RegExp(`\\p{Script=${name}}`, 'u')] as const);
// Writing that mixes these by nature (Japanese, Chinese with Bopomofo, Korean), with Latin.
const MIXED_BY_NATURE = [
  ['Latin', 'Han', 'Hiragana', 'Katakana'],
  ['Latin', 'Han', 'Bopomofo'],
  ['Latin', 'Han', 'Hangul'],
].map((names) => new Set(names));

function scriptOf(letter: string): string {
  for (const [name, re] of SCRIPTS) if (re.test(letter)) return name;
  return 'U+' + letter.codePointAt(0)!.toString(16);
}

/** Whether a label or a word has letters of scripts that ordinary writing does not mix. */
function wordMixesScripts(word: string): boolean {
  const scripts = new Set<string>();
  for (const c of word) if (/\p{L}/u.test(c)) scripts.add(scriptOf(c));
  return scripts.size > 1 && !MIXED_BY_NATURE.some((ok) => [...scripts].every((s) => ok.has(s)));
}

/** Whether one label of the host (in its Unicode form) mixes scripts. */
export function mixesScripts(hostname: string): boolean {
  for (const ascii of hostname.split('.')) {
    let label = ascii;
    if (/^xn--/i.test(label)) {
      try {
        label = toUnicode(label);
      } catch {
        continue;
      }
    }
    if (wordMixesScripts(label)) return true;
  }
  return false;
}

/**
 * The rest of a target as shown, by the host's rule: a word (letters, marks
 * and digits between any other characters) that mixes scripts stays escaped
 * as the parser gives it, so that it no longer reads as the word it imitates,
 * and a mark follows it.
 */
function shownRest(part: string): { rest: string; marks: number[] } {
  const text = decoded(part);
  const marks: number[] = [];
  let rest = '';
  let from = 0;
  for (const m of text.matchAll(/[\p{L}\p{M}\p{N}]+/gu)) {
    if (!wordMixesScripts(m[0])) continue;
    rest += text.slice(from, m.index) + encodeURIComponent(m[0]);
    marks.push(rest.length);
    from = m.index + m[0].length;
  }
  return { rest: rest + text.slice(from), marks };
}

/** The target of `href` as the user is shown it, in its parts. */
export function linkTarget(href: string): LinkTarget {
  const url = WEB.test(href) ? parsed(href) : null;
  if (!url) {
    const { rest, marks } = shownRest(href);
    return { head: '', rest, hostMixed: false, restMarks: marks, mixedScripts: marks.length > 0 };
  }
  // What stands before an "@" only signs in; it is left out, and "…@" says that something was there.
  const auth = url.username || url.password ? '…@' : '';
  const hostMixed = mixesScripts(url.hostname);
  const { rest, marks } = shownRest(url.pathname + url.search + url.hash);
  return { head: `${url.protocol}//${auth}${url.host}`, rest, hostMixed, restMarks: marks, mixedScripts: hostMixed || marks.length > 0 };
}

/** The whole target of `href` as shown to the user. */
export function shownTarget(href: string): string {
  const t = linkTarget(href);
  return t.head + t.rest;
}

// No host a name server answers for is longer than 253 characters: only a longer one is cut, in its middle.
const HOST_CHARS = 300;
// The part after the host keeps at least this much when the host is long.
const REST_CHARS = 40;

/**
 * The target at most about `max` characters long: the host whole, the rest
 * cut in its middle. The rest's marks move with it; one of a word left out
 * stands after the "…".
 */
export function cutTarget(t: LinkTarget, max: number): { head: string; rest: string; restMarks: number[] } {
  const head = cutMiddle(t.head, HOST_CHARS);
  const cut = middleCut(t.rest, Math.max(max - head.length, REST_CHARS));
  if (!cut) return { head, rest: t.rest, restMarks: t.restMarks };
  const rest = t.rest.slice(0, cut.head) + '…' + t.rest.slice(cut.tail);
  const moved = t.restMarks.map((at) => (at <= cut.head ? at : at > cut.tail ? at - cut.tail + cut.head + 1 : cut.head + 1));
  return { head, rest, restMarks: [...new Set(moved)] };
}

/** The rest in pieces, each followed by a mark but the last. */
export const restPieces = (rest: string, marks: number[]): string[] => partAt(rest, marks);

/** The address a link's text reads as, in the parser's form; null when the text is not an address. */
function addressOfText(text: string): { href: string; schemeless: boolean } | null {
  // Judged as it reads, parsed as written: the parser keeps a hidden character of a path, escaped, as the target does.
  const raw = text.trim();
  const t = withoutControls(raw);
  if (!t || /\s/.test(t)) return null;
  const address = (prefix: string, schemeless: boolean) => {
    const url = parsed(prefix + raw) ?? parsed(prefix + t);
    return url ? { href: url.href, schemeless } : null;
  };
  if (WEB.test(t) || /^mailto:/i.test(t)) return address('', false);
  if (SCHEME.test(t) && !HOST.test(t)) return null;
  if (EMAIL.test(t)) return address('mailto:', false);
  return HOST.test(t) ? address('https://', true) : null;
}

/**
 * Whether a link's text reads as an address other than its target: then the
 * target is shown beside it. An address written without its scheme matches
 * its target over http and https alike ("www.example.com" links to
 * "http://www.example.com").
 */
export function textHidesTarget(text: string, href: string): boolean {
  const shown = addressOfText(text);
  if (!shown) return false;
  const target = parsed(href);
  if (!target) return true;
  if (target.href === shown.href) return false;
  return !(shown.schemeless && target.protocol === 'http:' && 'https:' + target.href.slice('http:'.length) === shown.href);
}
