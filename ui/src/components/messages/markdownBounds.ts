// The Markdown parser's cost grows faster than the text for long paragraphs,
// long runs and many unmatched delimiters, for some line syntaxes it grows
// with the square of the lines, and it recurses once per level of nesting: a
// single hostile block could hold the page for minutes or overflow the
// stack. Each block is scanned once, line by line, with an estimate of what
// the parser will spend on it, and only the lines that fit these budgets are
// parsed; from the first line that would exceed one, the rest of the block is
// shown as written. Fenced code is never parsed for emphasis or structure: its
// lines only count for their length.

/** Characters of one block parsed as Markdown, fenced code not counted. */
export const MARKDOWN_CHARS = 16_000;
/** Emphasis, strikethrough and bracket characters of one block. */
export const MARKDOWN_DELIMITERS = 512;
/** Quote and list markers opening one line. */
export const MARKDOWN_DEPTH = 16;
/**
 * The estimated parse time of one block, in microseconds of this project's
 * development machine (8 cores): a slow machine with 2 cores takes about
 * 2.5 times as long, so a block stays within a frame budget of 100 ms there.
 */
export const MARKDOWN_COST = 40_000;

// What the parser spends, measured per unit (ui/bench/markdown.mjs prints
// the estimate next to the time).
/** Per character of text. */
const COST_CHAR = 1;
/** Per character of fenced code inside a list or quote, which the parser reads. */
const COST_CODE_CHAR = 0.25;
/** Per "|": a table's cells cost far more than their text. */
const COST_PIPE = 20;
/** Per list item. */
const COST_ITEM = 50;
// Setext underlines and lazy continuation lines each make the parser go over
// the events of the block so far: per line before them.
const COST_SETEXT_PER_LINE = 0.3;
const COST_LAZY_PER_LINE = 0.12;
// An inline HTML comment, processing instruction, declaration or CDATA opener
// makes the parser look for its end through the rest of the paragraph: per
// character looked through.
const COST_HTML_SCAN = 0.1;

export interface Bounded {
  /** The part parsed as Markdown. */
  markdown: string;
  /** The rest, drawn as plain text (empty when the whole block fits). */
  rest: string;
  /** The estimated parse cost of `markdown`, in the units of MARKDOWN_COST. */
  cost: number;
}

const CONTAINER = /^ {0,3}(?:>|[-*+](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$))[ \t]?/;
const LIST_MARKER = /^[ \t]*(?:>[ \t]?)*[ \t]*(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
const QUOTE = /^ {0,3}>/;
const SETEXT = /^ {0,3}(?:=+|-+)[ \t]*$/;
// A fence opener, also inside quotes and list items.
const FENCE_OPEN = /^((?:[ \t]*(?:>|(?:[-*+]|\d{1,9}[.)])(?=[ \t])))*)[ \t]*(`{3,}|~{3,})(.*)$/;
const FENCE_CLOSE = /^[ \t]*(`{3,}|~{3,})[ \t]*$/;
const HTML_OPENER = /<(?:!--|\?|![A-Za-z]|!\[CDATA\[)/g;
const HTML_CLOSER: Record<string, string> = { '<!--': '-->', '<?': '?>', '<![': ']]>' };
const BLANK_LINE = /\n[ \t]*(?:\n|$)/g;

function depthOf(line: string): number {
  let depth = 0;
  let s = line;
  for (;;) {
    const m = CONTAINER.exec(s);
    if (!m || m[0].length === 0) return depth;
    if (++depth > MARKDOWN_DEPTH) return depth;
    s = s.slice(m[0].length);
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
  indent: number;
}

const quotesOf = (prefix: string) => count(prefix, 62);

/** The quote markers opening a line and what follows them. */
function afterQuotes(line: string, quotes: number): string | null {
  let s = line;
  for (let i = 0; i < quotes; i++) {
    const m = /^[ \t]{0,3}>[ \t]?/.exec(s);
    if (!m) return null;
    s = s.slice(m[0].length);
  }
  return s;
}

/** The fence a line opens, if it is an opener (a backtick fence's info holds no backtick). */
export function fenceOpener(line: string): Fence | null {
  const m = FENCE_OPEN.exec(line.replace(/\r?\n$/, ''));
  if (!m || (m[2][0] === '`' && m[3].includes('`'))) return null;
  const prefix = m[1];
  const quotes = quotesOf(prefix);
  // Lines of the code stand at least as far in as the list item's content.
  const rest = afterQuotes(prefix, quotes) ?? '';
  return { marker: m[2], quotes, indent: rest.replace(/\t/g, '    ').length };
}

/** Whether a line belongs to the fence: 'close' for its closing line, 'in' for a line of code, 'out' when the fence ended before it. */
function inFence(fence: Fence, line: string): 'in' | 'close' | 'out' {
  const body = afterQuotes(line.replace(/\r?\n$/, ''), fence.quotes);
  if (body === null) return 'out';
  const close = FENCE_CLOSE.exec(body);
  if (close && close[1][0] === fence.marker[0] && close[1].length >= fence.marker.length) return 'close';
  // A blank line: the code goes on (a quote's blank line without its marker ended it above).
  if (body.trim() === '') return 'in';
  const indent = /^[ \t]*/.exec(body)![0].replace(/\t/g, '    ').length;
  return indent >= fence.indent ? 'in' : 'out';
}

/** Splits a block into the lines that fit the budgets and the rest. */
export function boundMarkdown(text: string): Bounded {
  let chars = 0;
  let delimiters = 0;
  let cost = 0;
  let lines = 0;
  let pos = 0;
  let fence: Fence | null = null;
  let prevBlank = true;
  // The previous line was part of a quote or a list item's paragraph.
  let inQuote = false;
  let inItem = false;
  // Where the paragraph that holds `pos` ends, and where each HTML end was last found.
  let paraEnd = -1;
  const closerAt: Record<string, number> = {};
  const end = (from: number) => {
    if (paraEnd < from) {
      BLANK_LINE.lastIndex = from;
      const m = BLANK_LINE.exec(text);
      paraEnd = m ? m.index : text.length;
    }
    return paraEnd;
  };
  const closer = (opener: string, from: number) => {
    const c = HTML_CLOSER[opener] ?? '>';
    if ((closerAt[c] ?? -1) < from) {
      const at = text.indexOf(c, from);
      closerAt[c] = at < 0 ? text.length : at;
    }
    return closerAt[c];
  };
  while (pos < text.length) {
    // A line longer than the rest of the budgets is not read to its end.
    const room = Math.ceil((MARKDOWN_COST - cost) / COST_CODE_CHAR) + 1;
    const nl = text.slice(pos, pos + room).indexOf('\n');
    if (nl < 0 && text.length - pos > room) break;
    const stop = nl < 0 ? text.length : pos + nl + 1;
    const line = text.slice(pos, stop);
    if (fence) {
      const where = inFence(fence, line);
      if (where !== 'out') {
        // Fenced code costs its reading, nothing more.
        const lineCost = line.length * COST_CODE_CHAR;
        if (cost + lineCost > MARKDOWN_COST) break;
        cost += lineCost;
        if (where === 'close') fence = null;
        lines++;
        pos = stop;
        prevBlank = false;
        continue;
      }
      fence = null;
    }
    const blank = line.trim() === '';
    let lineCost = line.length * COST_CHAR;
    const opened = fenceOpener(line);
    if (opened) fence = opened;
    else if (!blank) {
      if (chars + line.length > MARKDOWN_CHARS) break;
      delimiters += delimitersOf(line, MARKDOWN_DELIMITERS - delimiters);
      if (delimiters > MARKDOWN_DELIMITERS || depthOf(line) > MARKDOWN_DEPTH) break;
      lineCost += count(line, 124) * COST_PIPE;
      const item = LIST_MARKER.test(line);
      const quote = QUOTE.test(line);
      if (item) lineCost += COST_ITEM;
      if (!prevBlank && SETEXT.test(line)) lineCost += lines * COST_SETEXT_PER_LINE;
      // A line that carries on a quote or a list item without its marker or indent.
      const lazy: boolean = (inQuote && !quote) || (inItem && !item && !quote && !/^[ \t]{2}/.test(line));
      if (lazy) lineCost += lines * COST_LAZY_PER_LINE;
      inQuote = quote || (inQuote && lazy);
      inItem = item || (inItem && !quote);
      if (line.includes('<')) {
        for (const m of line.matchAll(HTML_OPENER)) {
          const at = pos + m.index;
          const opener = m[0] === '<!--' || m[0] === '<?' ? m[0] : m[0].startsWith('<![') ? '<![' : '<!';
          lineCost += (Math.min(closer(opener, at + m[0].length), end(at)) - at) * COST_HTML_SCAN;
        }
      }
    } else {
      inQuote = false;
      inItem = inItem && /^[ \t]/.test(text.slice(stop, stop + 1));
    }
    if (cost + lineCost > MARKDOWN_COST) break;
    cost += lineCost;
    chars += line.length;
    lines++;
    prevBlank = blank;
    pos = stop;
  }
  return pos >= text.length ? { markdown: text, rest: '', cost } : { markdown: text.slice(0, pos), rest: text.slice(pos), cost };
}

/**
 * The text outside fenced code: lines of code are left out, so that what they
 * hold (an HTML comment, a PHP opener) is not taken for Markdown.
 */
export function outsideFences(text: string): string {
  if (!text.includes('```') && !text.includes('~~~')) return text;
  const out: string[] = [];
  let fence: Fence | null = null;
  for (const line of text.split('\n')) {
    if (fence) {
      const where = inFence(fence, line);
      if (where === 'close') fence = null;
      if (where !== 'out') continue;
      fence = null;
    }
    fence = fenceOpener(line);
    if (!fence) out.push(line);
  }
  return out.join('\n');
}
