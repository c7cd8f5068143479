// The Markdown parser's cost grows faster than the text for long paragraphs,
// long runs and many unmatched delimiters, and it recurses once per level of
// nesting: a single hostile block could hold the page for minutes or
// overflow the stack. Each block is scanned once, line by line, and only the
// lines that fit these budgets are parsed; from the first line that would
// exceed one, the rest of the block is shown as written.

/** Characters of one block parsed as Markdown. */
export const MARKDOWN_CHARS = 16_000;
/** Emphasis, strikethrough and bracket characters of one block. */
export const MARKDOWN_DELIMITERS = 512;
/** Quote and list markers opening one line. */
export const MARKDOWN_DEPTH = 16;

export interface Bounded {
  /** The part parsed as Markdown. */
  markdown: string;
  /** The rest, drawn as plain text (empty when the whole block fits). */
  rest: string;
}

const CONTAINER = /^ {0,3}(?:>|[-*+](?=[ \t]|$)|\d{1,9}[.)](?=[ \t]|$))[ \t]?/;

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

/** Splits a block into the lines that fit the budgets and the rest. */
export function boundMarkdown(text: string): Bounded {
  let chars = 0;
  let delimiters = 0;
  let pos = 0;
  while (pos < text.length) {
    // A line longer than the rest of the budget is not read to its end.
    const room = MARKDOWN_CHARS - chars;
    const nl = text.slice(pos, pos + room).indexOf('\n');
    if (nl < 0 && text.length - pos > room) break;
    const end = nl < 0 ? text.length : pos + nl + 1;
    const line = text.slice(pos, end);
    delimiters += delimitersOf(line, MARKDOWN_DELIMITERS - delimiters);
    if (delimiters > MARKDOWN_DELIMITERS || depthOf(line) > MARKDOWN_DEPTH) break;
    chars += end - pos;
    pos = end;
  }
  return pos >= text.length ? { markdown: text, rest: '' } : { markdown: text.slice(0, pos), rest: text.slice(pos) };
}
