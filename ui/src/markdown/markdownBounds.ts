// The Markdown parser's cost grows faster than the text for long paragraphs,
// long runs and many unmatched delimiters, for some line syntaxes it grows
// with the square of the lines, and it recurses once per level of nesting: a
// single hostile block could hold the page for minutes or overflow the
// stack. Each block is scanned once, line by line, with an estimate of what
// the parser will spend on it, and only the lines that fit these budgets are
// parsed; from the first line that would exceed one, the rest of the block is
// shown as written. Fenced code is never parsed for emphasis or structure: its
// lines only count for their length.

import { MARKDOWN_CHARS, MARKDOWN_COST, MARKDOWN_DELIMITERS, MARKDOWN_DEPTH, MARKDOWN_SQUARE_COST } from './markdownLimits';
import { closesFence, fenceOpened, TABLE_DELIMITER_ROW } from './markdownBlocks';

export { MARKDOWN_CHARS, MARKDOWN_COST };

// What the parser spends per unit, measured with it on the development
// machine; ui/bench/huge.mjs shows the page's time for the texts these
// budgets stop.
/** Per character of text. */
const COST_CHAR = 1;
/** Per line of text that is not a table row. */
const COST_LINE = 40;
/** Per character of fenced code inside a list or quote, which the parser reads. */
const COST_CODE_CHAR = 0.25;
/** Per "|": a table's cells cost far more than their text. */
const COST_PIPE = 35;
/** Per list item. */
const COST_ITEM = 100;
/** Per emphasis, strikethrough or bracket character. */
const COST_DELIMITER = 12;
/** Per character inside a pair of emphasis runs or brackets, for each pair it is in. */
const COST_SPAN = 0.3;
/**
 * Per square of a table row's cells: a row is resolved against its head's
 * columns, and one row of 20,000 cells held a web view's worker for many
 * seconds where 5,000 rows of 4 did not.
 */
const COST_CELL_SQUARE = 0.01;
// Setext underlines and lazy continuation lines each make the parser go over
// the events of the block so far: per line before them.
const COST_SETEXT_PER_LINE = 0.5;
const COST_LAZY_PER_LINE = 0.25;
// An inline HTML comment, processing instruction, declaration or CDATA opener
// makes the parser look for its end through the rest of the paragraph: per
// character looked through.
const COST_HTML_SCAN = 0.6;

export interface Bounded {
  /** The part parsed as Markdown. */
  markdown: string;
  /** The rest, drawn as plain text (empty when the whole block fits). */
  rest: string;
  /** The estimated parse cost of `markdown`, in the units of MARKDOWN_COST. */
  cost: number;
}

const LIST_MARKER = /^[ \t]*(?:>[ \t]*)*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const QUOTE = /^ {0,3}>/;
const SETEXT = /^ {0,3}(?:=+|-+)[ \t]*$/;
const QUOTE_MARKER = /^[ \t]{0,3}>[ \t]?/;
const ITEM_MARKER = /^([ \t]*)([-*+]|\d{1,9}[.)])([ \t]+|$)/;
// HTML blocks, in which a fence is not one: by what ends them ('' for a blank line).
const HTML_BLOCKS: [RegExp, string][] = [
  [/^[ \t]*<(script|pre|style|textarea)(?:[\s>]|$)/i, '</'],
  [/^[ \t]*<!--/, '-->'],
  [/^[ \t]*<\?/, '?>'],
  [/^[ \t]*<!\[CDATA\[/, ']]>'],
  [/^[ \t]*<![A-Za-z]/, '>'],
  [/^[ \t]*<\/?[A-Za-z]/, ''],
];

/** An open container: a quote, or a list item or footnote definition whose content is indented by `width` columns. */
type Container = { quote: true } | { quote: false; width: number };

const THEMATIC_BREAK = /^(?:(?:\*[ \t]*){3,}|(?:-[ \t]*){3,}|(?:_[ \t]*){3,})$/;
const ITEM_OPENER = /^(?:[-*+]|\d{1,9}[.)])(?=[ \t]|$)/;
const FOOTNOTE_OPENER = /^\[\^[^\]\s]{1,999}\]:/;

/**
 * How deep the parser nests each line, as it counts: the containers it
 * carries on (each quote by its marker, each list item and footnote
 * definition by the line's indentation, from where the containers around it
 * left off), then those the line opens itself. A list nested by
 * indentation, one level a line, nests as deep as markers on one line do,
 * and so it does after quote markers, or as footnote definitions.
 */
class Nesting {
  private open: Container[] = [];
  /** The line before was paragraph text: a line that opens nothing may carry it on, lazily, inside every open container. */
  private paragraph = false;

  depth(line: string): number {
    let pos = 0;
    let col = 0;
    /** Blanks and tabs from `pos`: how far they reach and where they end. */
    const indent = () => {
      let c = col;
      let p = pos;
      for (; p < line.length; p++) {
        const ch = line.charCodeAt(p);
        if (ch === 32) c++;
        else if (ch === 9) c += 4 - (c % 4);
        else break;
      }
      return { width: c - col, end: p, endCol: c };
    };
    /** Takes up to `width` columns of blanks. */
    const skip = (width: number) => {
      const until = col + width;
      while (pos < line.length && col < until) {
        const ch = line.charCodeAt(pos);
        if (ch === 32) col++;
        else if (ch === 9) col += 4 - (col % 4);
        else break;
        pos++;
      }
    };
    let kept = 0;
    for (const c of this.open) {
      const ind = indent();
      if (c.quote) {
        if (ind.width > 3 || line.charCodeAt(ind.end) !== 62) break;
        pos = ind.end + 1;
        col = ind.endCol + 1;
        skip(1);
      } else if (ind.end < line.length && ind.width < c.width) break;
      else skip(c.width);
      kept++;
    }
    const rest = line.slice(pos);
    const opens = this.opensAt(rest);
    if (kept < this.open.length) {
      // Paragraph text carried on: every container stays open.
      if (this.paragraph && !opens && rest.trim() !== '') return this.open.length;
      this.open.length = kept;
    }
    for (let n = 0; this.open.length <= MARKDOWN_DEPTH; n++) {
      const ind = indent();
      // Four columns in: code, or paragraph text carried on.
      if (ind.width >= 4 || ind.end >= line.length) break;
      pos = ind.end;
      col = ind.endCol;
      const here = line.slice(pos, pos + 1024);
      if (here.charCodeAt(0) === 62) {
        this.open.push({ quote: true });
        pos++;
        col++;
        skip(1);
        continue;
      }
      if (THEMATIC_BREAK.test(line.slice(pos).trimEnd())) break;
      const item = ITEM_OPENER.exec(here);
      const note = item ? null : FOOTNOTE_OPENER.exec(here);
      if (!item && !note) break;
      const marker = (item ?? note)![0].length;
      pos += marker;
      col += marker;
      if (note) {
        this.open.push({ quote: false, width: 4 });
        continue;
      }
      const gap = indent();
      // Its content starts after at most 4 blanks; past them, after one.
      const width = ind.width + marker + (gap.width >= 1 && gap.width <= 4 ? gap.width : 1);
      this.open.push({ quote: false, width });
      skip(gap.width >= 1 && gap.width <= 4 ? gap.width : 1);
    }
    this.paragraph = line.slice(pos).trim() !== '';
    return this.open.length;
  }

  /** Whether text after the containers opens a container or a block of its own, so that it carries no paragraph on. */
  private opensAt(rest: string): boolean {
    const text = rest.trimStart();
    if (rest.length - text.length >= 4) return false;
    const here = text.slice(0, 1024);
    return here.startsWith('>') || ITEM_OPENER.test(here) || FOOTNOTE_OPENER.test(here) || THEMATIC_BREAK.test(text.trimEnd()) || /^(?:#{1,6}(?:[ \t]|$)|```|~~~)/.test(here);
  }
}

const isBlankCode = (c: number) => c === 32 || c === 9 || c === 10 || c === 13 || Number.isNaN(c);
// ASCII punctuation; other characters count as letters.
const isPunctCode = (c: number) => (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
/** Openers looked through for a closer's match: the parser looks through all, a real text's nearest is near the top. */
const PAIR_SEARCH = 64;

/**
 * Emphasis runs and brackets of one paragraph, item or row, paired as the
 * parser pairs them: a closer with the nearest opener of its kind. The
 * parser nests what each pair holds one level deeper, and moves all of it
 * as it makes the pair, so a pair costs the characters between its ends.
 */
class Pairs {
  private stack: { ch: number; at: number; inner: number }[] = [];
  /** Characters before the current line. */
  private offset = 0;
  /** The deepest pair so far, and the characters all pairs hold. */
  depth = 0;
  span = 0;

  reset() {
    this.stack = [];
    this.offset = 0;
    this.depth = 0;
    this.span = 0;
  }

  read(line: string) {
    const stack = this.stack;
    const close = (k: number, at: number) => {
      const open = stack[k];
      let inner = open.inner;
      for (let j = k + 1; j < stack.length; j++) inner = Math.max(inner, stack[j].inner);
      stack.length = k;
      const depth = inner + 1;
      if (k > 0) stack[k - 1].inner = Math.max(stack[k - 1].inner, depth);
      this.depth = Math.max(this.depth, depth);
      this.span += this.offset + at - open.at;
    };
    const find = (ch: number) => {
      for (let k = stack.length - 1; k >= 0 && k >= stack.length - PAIR_SEARCH; k--) if (stack[k].ch === ch) return k;
      return -1;
    };
    for (let i = 0; i < line.length; i++) {
      const c = line.charCodeAt(i);
      if (c === 92) {
        i++;
      } else if (c === 91) {
        stack.push({ ch: 91, at: this.offset + i, inner: 0 });
      } else if (c === 93) {
        const k = find(91);
        if (k >= 0) close(k, i);
      } else if (c === 42 || c === 95 || c === 126) {
        let end = i;
        while (line.charCodeAt(end + 1) === c) end++;
        const before = line.charCodeAt(i - 1);
        const after = line.charCodeAt(end + 1);
        // Flanking as the parser has it: an underscore between letters neither opens nor closes.
        const left = !isBlankCode(after) && (!isPunctCode(after) || isBlankCode(before) || isPunctCode(before));
        const right = !isBlankCode(before) && (!isPunctCode(before) || isBlankCode(after) || isPunctCode(after));
        const opens = c === 95 ? left && (!right || isPunctCode(before)) : left;
        const closes = c === 95 ? right && (!left || isPunctCode(after)) : right;
        const k = closes ? find(c) : -1;
        if (k >= 0) close(k, i);
        else if (opens) stack.push({ ch: c, at: this.offset + i, inner: 0 });
        i = end;
      }
    }
    this.offset += line.length;
  }
}

// Counts up to the first character that exceeds the budget, so a huge line is
// not read to its end.
function delimitersOf(line: string, budget: number): number {
  let n = 0;
  for (let i = 0; i < line.length && n <= budget; i++) {
    const c = line.charCodeAt(i);
    // * _ ~ [ ]
    if (c === 42 || c === 95 || c === 126 || c === 91 || c === 93) n++;
  }
  return n;
}

function count(line: string, code: number): number {
  let n = 0;
  for (let i = 0; i < line.length; i++) if (line.charCodeAt(i) === code) n++;
  return n;
}

interface Fence {
  marker: string;
  quotes: number;
  /** The column its lines must reach to stay in it: its list item's content. */
  indent: number;
}

const widthOf = (spaces: string) => spaces.replace(/\t/g, '    ').length;

/** The line with its first `quotes` quote markers taken off; null when it has fewer. */
function afterQuotes(line: string, quotes: number): string | null {
  let s = line;
  for (let i = 0; i < quotes; i++) {
    const m = QUOTE_MARKER.exec(s);
    if (!m) return null;
    s = s.slice(m[0].length);
  }
  return s;
}

/** Whether a line belongs to the fence: 'close' for its closing line, 'in' for a line of code, 'out' when the fence ended before it. */
function inFence(fence: Fence, line: string): 'in' | 'close' | 'out' {
  const body = afterQuotes(line, fence.quotes);
  if (body === null) return 'out';
  if (closesFence(body, fence.marker)) return 'close';
  // A blank line: the code goes on (a quote's blank line without its marker ended it above).
  if (body.trim() === '') return 'in';
  return widthOf(/^[ \t]*/.exec(body)![0]) >= fence.indent ? 'in' : 'out';
}

/**
 * Follows fenced code line by line, also in quotes and list items, for the
 * budgets: a line it takes for code is only counted for its length, so where
 * it is unsure (HTML blocks, lists it cannot place) it takes lines for text.
 */
class FenceTracker {
  fence: Fence | null = null;
  // Content columns of the list items that may be open, innermost last.
  private items: number[] = [];
  private html: string | null = null;
  private prevBlank = true;

  /** Whether the line (without its line end) is fenced code, its fences included. */
  code(line: string): boolean {
    if (this.fence) {
      const where = inFence(this.fence, line);
      if (where === 'close') this.fence = null;
      if (where !== 'out') return true;
      this.fence = null;
    }
    let quotes = 0;
    let s = line;
    for (let m = QUOTE_MARKER.exec(s); m; m = QUOTE_MARKER.exec(s)) {
      quotes++;
      s = s.slice(m[0].length);
    }
    const blank = s.trim() === '';
    const prevBlank = this.prevBlank;
    this.prevBlank = blank;
    if (this.html !== null) {
      if (this.html === '' ? blank : s.includes(this.html)) this.html = null;
      return false;
    }
    if (blank) return false;
    const indent = widthOf(/^[ \t]*/.exec(s)![0]);
    // After a blank line, text at the margin ends every list.
    if (prevBlank && indent === 0) this.items = [];
    for (const [start, end] of HTML_BLOCKS) {
      const m = start.exec(s);
      if (m) {
        if (end === '' || !s.slice(m[0].length).includes(end)) this.html = end;
        return false;
      }
    }
    const item = ITEM_MARKER.exec(s);
    let fence: string | null = null;
    let need = 0;
    if (item) {
      const markerEnd = widthOf(item[1]) + item[2].length;
      const gap = widthOf(item[3]);
      // An item closes the deeper ones; its content starts after at most 4 blanks.
      while (this.items.length > 0 && this.items[this.items.length - 1] > widthOf(item[1])) this.items.pop();
      this.items.push(gap >= 1 && gap <= 4 ? markerEnd + gap : markerEnd + 1);
      if (gap >= 1 && gap <= 4) {
        fence = fenceOpened(s.slice(item[0].length));
        need = markerEnd + gap;
      }
    } else {
      // The innermost item the line may belong to; one not open any more only asks more of the code's lines.
      for (const col of this.items) if (col <= indent) need = Math.max(need, col);
      if (indent - need <= 3) fence = fenceOpened(s.trimStart());
    }
    if (!fence) return false;
    this.fence = { marker: fence, quotes, indent: need };
    return true;
  }
}

export { TABLE_DELIMITER_ROW };
const ATX_HEADING = /^ {0,3}#{1,6}(?:[ \t]|$)/;
// Inline HTML the parser looks for the end of: the opener and its end.
const HTML_OPENERS: [string, string][] = [
  ['<!--', '-->'],
  ['<?', '?>'],
  ['<![CDATA[', ']]>'],
];
const DECLARATION = /<![A-Za-z]/g;

/** Splits a block into the lines that fit the budgets and the rest. */
export function boundMarkdown(text: string): Bounded {
  let chars = 0;
  let cost = 0;
  let square = 0;
  let lines = 0;
  let pos = 0;
  const fences = new FenceTracker();
  const nesting = new Nesting();
  let prevBlank = true;
  // Delimiters of the paragraph, item or row the line belongs to, and their pairs.
  let delimiters = 0;
  const pairs = new Pairs();
  // The previous line was part of a quote or a list item's paragraph, or a table row.
  let inQuote = false;
  let inItem = false;
  let inTable = false;
  // HTML openers of the paragraph whose end is not found yet, by their end.
  const open = new Map<string, number>();
  while (pos < text.length) {
    // A line longer than the rest of the budgets is not read to its end.
    const room = Math.ceil((MARKDOWN_COST - cost) / COST_CODE_CHAR) + 1;
    const nl = text.slice(pos, pos + room).indexOf('\n');
    if (nl < 0 && text.length - pos > room) break;
    const stop = nl < 0 ? text.length : pos + nl + 1;
    const line = text.slice(pos, stop);
    const bare = line.endsWith('\n') ? line.slice(0, line.endsWith('\r\n') ? -2 : -1) : line;
    const wasCode = fences.fence !== null;
    if (fences.code(bare)) {
      // Fenced code costs its reading, nothing more.
      const lineCost = line.length * COST_CODE_CHAR;
      if (cost + lineCost > MARKDOWN_COST) break;
      cost += lineCost;
      lines++;
      pos = stop;
      prevBlank = true;
      if (!wasCode) inQuote = inItem = inTable = false;
      continue;
    }
    const blank = bare.trim() === '';
    let lineCost = line.length * COST_CHAR;
    let lineSquare = 0;
    if (blank) {
      nesting.depth(bare);
      inQuote = inTable = false;
      inItem = inItem && /^[ \t]/.test(text.slice(stop, stop + 1));
      delimiters = 0;
      pairs.reset();
      open.clear();
    } else {
      if (chars + line.length > MARKDOWN_CHARS) break;
      if (nesting.depth(bare) > MARKDOWN_DEPTH) break;
      const pipes = count(bare, 124);
      const item = LIST_MARKER.test(bare);
      const quote = QUOTE.test(bare);
      const heading = ATX_HEADING.test(bare);
      const delimiterRow = pipes > 0 && TABLE_DELIMITER_ROW.test(bare);
      inTable = delimiterRow || (inTable && pipes > 0);
      // A new paragraph, item, heading or row starts its own count of delimiters.
      if (item || heading || inTable) {
        delimiters = 0;
        pairs.reset();
      }
      const own = delimitersOf(bare, MARKDOWN_DELIMITERS - delimiters);
      delimiters += own;
      if (delimiters > MARKDOWN_DELIMITERS) break;
      const span = pairs.span;
      pairs.read(bare);
      if (pairs.depth > MARKDOWN_DEPTH) break;
      lineCost += own * COST_DELIMITER + pipes * COST_PIPE + (inTable ? pipes * pipes * COST_CELL_SQUARE : COST_LINE) + (pairs.span - span) * COST_SPAN;
      if (item) lineCost += COST_ITEM;
      if (!prevBlank && SETEXT.test(bare)) lineSquare += lines * COST_SETEXT_PER_LINE;
      // A line that carries on a quote or a list item without its marker or indent; a footnote definition starts anew.
      const note = FOOTNOTE_OPENER.test(bare);
      const lazy: boolean = (inQuote && !quote) || (inItem && !item && !quote && !note && !/^[ \t]{2}/.test(bare));
      if (lazy) lineSquare += lines * COST_LAZY_PER_LINE;
      inQuote = quote || (inQuote && lazy);
      inItem = item || (inItem && !quote && !note);
      // Each opener still open looks through this line too.
      let pending = 0;
      for (const n of open.values()) pending += n;
      lineSquare += pending * line.length * COST_HTML_SCAN;
      if (bare.includes('<')) {
        // An opener with its end later on the line costs nothing more.
        for (const [opener, end] of HTML_OPENERS) {
          const lastEnd = bare.lastIndexOf(end);
          for (let at = bare.indexOf(opener); at >= 0 && lineSquare <= MARKDOWN_SQUARE_COST; at = bare.indexOf(opener, at + opener.length)) {
            if (lastEnd >= at + opener.length) continue;
            open.set(end, (open.get(end) ?? 0) + 1);
            lineSquare += (bare.length - at) * COST_HTML_SCAN;
          }
        }
        const lastEnd = bare.lastIndexOf('>');
        for (const m of bare.matchAll(DECLARATION)) {
          if (lineSquare > MARKDOWN_SQUARE_COST) break;
          if (lastEnd > m.index) continue;
          open.set('>', (open.get('>') ?? 0) + 1);
          lineSquare += (bare.length - m.index) * COST_HTML_SCAN;
        }
      }
      // An end on this line closes what was open before it.
      for (const end of open.keys()) if (bare.includes(end)) open.delete(end);
      if (heading) {
        delimiters = 0;
        pairs.reset();
      }
    }
    if (cost + lineCost + lineSquare > MARKDOWN_COST || square + lineSquare > MARKDOWN_SQUARE_COST) break;
    cost += lineCost + lineSquare;
    square += lineSquare;
    chars += blank ? 0 : line.length;
    lines++;
    prevBlank = blank || (!inTable && ATX_HEADING.test(bare));
    pos = stop;
  }
  return pos >= text.length ? { markdown: text, rest: '', cost } : { markdown: text.slice(0, pos), rest: text.slice(pos), cost };
}
