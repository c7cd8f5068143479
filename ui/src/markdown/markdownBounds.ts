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

const OPENER = /^(?:(>)|([-*+]|\d{1,9}[.)])([ \t]+|$))/;

/**
 * How deep the parser nests each line, as it counts: the list items whose
 * content the line is indented into, then the quote and list markers it
 * opens itself. A list nested by indentation, one level a line, nests as
 * deep as markers on one line do.
 */
class Nesting {
  /** The content columns of the list items open at the line, innermost last. */
  private items: number[] = [];
  /** The line before was paragraph text: a line without a marker may carry it on, lazily, inside every open item. */
  private paragraph = false;

  depth(line: string, blank: boolean): number {
    if (blank) {
      this.paragraph = false;
      return 0;
    }
    const lead = /^[ \t]*/.exec(line)![0];
    let col = widthOf(lead);
    let rest = line.slice(lead.length);
    const opens = OPENER.test(rest);
    if (opens || !this.paragraph) while (this.items.length > 0 && this.items[this.items.length - 1] > col) this.items.pop();
    let depth = this.items.length;
    const inner = this.items.length > 0 ? this.items[this.items.length - 1] : 0;
    // Four columns past its item's content: code, or paragraph text carried on.
    if (col - inner >= 4) {
      this.paragraph = this.paragraph && !opens;
      return depth;
    }
    for (let m = OPENER.exec(rest); m && depth <= MARKDOWN_DEPTH; m = OPENER.exec(rest)) {
      depth++;
      if (m[1]) {
        col += 1;
      } else {
        const gap = widthOf(m[3]);
        const markerEnd = col + m[2].length;
        // Its content starts after at most 4 blanks; past them, after one.
        col = gap >= 1 && gap <= 4 ? markerEnd + gap : markerEnd + 1;
        this.items.push(col);
      }
      rest = rest.slice(m[0].length);
      const more = /^[ \t]{0,3}/.exec(rest)![0];
      if (m[1]) col += widthOf(more);
      rest = rest.slice(more.length);
    }
    this.paragraph = rest.trim() !== '';
    return depth;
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
  // Delimiters of the paragraph, item or row the line belongs to.
  let delimiters = 0;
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
      nesting.depth(bare, true);
      inQuote = inTable = false;
      inItem = inItem && /^[ \t]/.test(text.slice(stop, stop + 1));
      delimiters = 0;
      open.clear();
    } else {
      if (chars + line.length > MARKDOWN_CHARS) break;
      if (nesting.depth(bare, false) > MARKDOWN_DEPTH) break;
      const pipes = count(bare, 124);
      const item = LIST_MARKER.test(bare);
      const quote = QUOTE.test(bare);
      const heading = ATX_HEADING.test(bare);
      const delimiterRow = pipes > 0 && TABLE_DELIMITER_ROW.test(bare);
      inTable = delimiterRow || (inTable && pipes > 0);
      // A new paragraph, item, heading or row starts its own count of delimiters.
      if (item || heading || inTable) delimiters = 0;
      const own = delimitersOf(bare, MARKDOWN_DELIMITERS - delimiters);
      delimiters += own;
      if (delimiters > MARKDOWN_DELIMITERS) break;
      lineCost += own * COST_DELIMITER + pipes * COST_PIPE + (inTable ? 0 : COST_LINE);
      if (item) lineCost += COST_ITEM;
      if (!prevBlank && SETEXT.test(bare)) lineSquare += lines * COST_SETEXT_PER_LINE;
      // A line that carries on a quote or a list item without its marker or indent.
      const lazy: boolean = (inQuote && !quote) || (inItem && !item && !quote && !/^[ \t]{2}/.test(bare));
      if (lazy) lineSquare += lines * COST_LAZY_PER_LINE;
      inQuote = quote || (inQuote && lazy);
      inItem = item || (inItem && !quote);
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
      if (heading) delimiters = 0;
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
