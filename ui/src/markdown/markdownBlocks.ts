// The page's one reader of block structure: how lines open and close
// fenced code and HTML blocks, and which lines are table rows. The Markdown
// worker cuts a text into blocks with it, its budgets follow fences with
// it, and the message view finds where tool calls may no longer cut a text.
//
// The blocks: Markdown cut into blocks that parse alike alone and in their
// text, so a streaming text re-parses only its last block and a finished one
// reuses the blocks already parsed while it streamed. A fenced code block
// that starts at the margin is a block of its own, drawn without the parser.

const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)/;
// A backtick fence's info string holds no backtick: "```a``` b" is inline code.
const opensFence = (m: RegExpExecArray | null): m is RegExpExecArray => !!m && !(m[1][0] === '`' && m[2].includes('`'));

/** The marker of the fence a line (its container markers taken off) opens: "```", "~~~~"; null when it opens none. */
export function fenceOpened(line: string): string | null {
  const m = FENCE.exec(line);
  return opensFence(m) ? m[1] : null;
}

/** Whether a line (its container markers taken off) closes the fence opened by `marker`. */
export function closesFence(line: string, marker: string): boolean {
  const m = /^[ \t]*(`{3,}|~{3,})[ \t]*$/.exec(line);
  return !!m && m[1][0] === marker[0] && m[1].length >= marker.length;
}

/** A table's delimiter row: each row after it is a paragraph of its own. */
export const TABLE_DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(?:\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;
/** A line that looks like a table row: "|...|" with something between. */
export const TABLE_LINE = /^[ \t]*\|.+\|[ \t]*$/;
/** Quote and list markers before a line's content. */
const CONTAINER_MARKERS = /^[ \t]*(?:>[ \t]*|(?:[-*+]|\d{1,9}[.)])[ \t]+)*/;

/**
 * Where a line opens a fence, its quote and list markers taken off: the
 * position of the fence's run in the line; -1 when it opens none ("Use
 * ```a``` b" and "```a``` b" hold inline code).
 */
export function fenceStart(line: string): number {
  const markers = CONTAINER_MARKERS.exec(line)![0].length;
  return fenceOpened(line.slice(markers)) ? markers : -1;
}

/**
 * Walks the lines of `text` from `from`, each without its line feed, with
 * the position where it starts, until `visit` answers true. A text ending in
 * a line feed ends with an empty line.
 */
export function walkLines(text: string, visit: (line: string, start: number) => boolean | void, from = 0): void {
  for (let pos = from; pos <= text.length; ) {
    const nl = text.indexOf('\n', pos);
    const end = nl < 0 ? text.length : nl;
    if (visit(text.slice(pos, end), pos) === true || nl < 0) return;
    pos = nl + 1;
  }
}
// Items of one loose list are separated by blank lines: never cut before one.
const LIST_ITEM = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;

/**
 * A copy of a part of a text that does not keep the whole alive: a slice
 * refers to the text it was cut from, and a live text is a new string every
 * frame, so slices kept from each frame would hold every one of them.
 */
export const detached = (part: string) => (' ' + part).slice(1);

/**
 * Cuts a growing text at blank lines that lie outside fenced code and are
 * followed by a line that starts at the margin and is not a list item. The
 * last block is the live one. Each line is read once as the text grows: the
 * scan resumes at the start of the last line, which may still change.
 */
export class BlockSplitter {
  text = '';
  /** The blocks of `text`; only the last one or two can change as it grows. */
  blocks: string[] = [''];
  // The scan's state at `pos`, the start of the line not yet ended.
  private pos = 0;
  private start = 0;
  private fence: string | null = null;
  // The open fence started at the margin: it ends its own block, with the
  // blank lines after it.
  private unit = false;
  private afterUnit = false;
  private prevBlank = false;
  // The end of the open HTML block that blank lines do not end (a comment, a script).
  private html: RegExp | null = null;
  // Blocks that end before `pos`: they never change.
  private done: string[] = [];

  /** How many blocks at the start are complete: later text leaves them as they are. */
  get complete(): number {
    return this.done.length;
  }

  /** Takes the new text and gives the index of the first block that may differ from before. */
  update(text: string): number {
    let searchFrom: number;
    if (text.length >= this.text.length && text.startsWith(this.text)) {
      // The line at `pos` had no line feed up to the old end.
      searchFrom = this.text.length;
    } else {
      this.pos = this.start = 0;
      this.fence = null;
      this.unit = false;
      this.afterUnit = false;
      this.prevBlank = false;
      this.html = null;
      this.done = [];
      searchFrom = 0;
    }
    const from = this.done.length;
    this.text = text;
    for (;;) {
      const nl = text.indexOf('\n', Math.max(this.pos, searchFrom));
      if (nl < 0) break;
      this.line(text, nl);
      this.pos = nl + 1;
    }
    const blocks = this.done.slice();
    // The last line, which may grow: it can start a block, and nothing more is known.
    const last = text.slice(this.pos);
    if (this.pos < text.length && this.pos > this.start && (this.cutsBefore(last) || (this.fence === null && (opensUnit(last) || (this.afterUnit && last.trim() !== ''))))) {
      // Drawn and kept as a finished block: it must not hold this frame's text.
      blocks.push(detached(text.slice(this.start, this.pos)));
      blocks.push(text.slice(this.pos));
    } else {
      blocks.push(text.slice(this.start));
    }
    this.blocks = blocks;
    return from;
  }

  private cutsBefore(line: string): boolean {
    return this.fence === null && this.html === null && this.prevBlank && line.trim() !== '' && !/^[ \t]/.test(line) && !LIST_ITEM.test(line) && this.pos > this.start;
  }

  private cut(at: number) {
    if (at > this.start) this.done.push(detached(this.text.slice(this.start, at)));
    this.start = at;
  }

  private line(text: string, end: number) {
    const line = text.slice(this.pos, end);
    if (this.html !== null) {
      if (this.html.test(line)) this.html = null;
      this.prevBlank = false;
      return;
    }
    const m = FENCE.exec(line);
    if (this.fence === null) {
      const html = htmlBlockEnd(line);
      if (html) {
        if (this.cutsBefore(line)) this.cut(this.pos);
        this.afterUnit = false;
        this.html = html;
        this.prevBlank = false;
        return;
      }
      const blank = line.trim() === '';
      if (opensUnit(line)) {
        this.cut(this.pos);
        this.unit = true;
      } else if (this.cutsBefore(line) || (this.afterUnit && !blank)) this.cut(this.pos);
      if (!blank) this.afterUnit = false;
      if (opensFence(m)) this.fence = m[1];
    } else if (m && m[1][0] === this.fence[0] && m[1].length >= this.fence.length && line.trim() === m[1]) {
      this.fence = null;
      this.afterUnit = this.unit;
      this.unit = false;
    }
    this.prevBlank = this.fence === null && line.trim() === '';
  }
}

/** The blocks of a whole text, as `BlockSplitter` cuts it. */
export function splitBlocks(text: string): string[] {
  const s = new BlockSplitter();
  s.update(text);
  return s.blocks;
}

// HTML blocks that run over blank lines, by how each ends.
const HTML_OPENERS: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?=[\s>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** The end of the HTML block a line opens when it does not end on that line; null for any other line. */
function htmlBlockEnd(line: string): RegExp | null {
  for (const [open, end] of HTML_OPENERS) {
    const m = open.exec(line);
    if (!m) continue;
    // The opener's own characters may be part of its end ("<!-->", "<?>").
    const from = m[0].length - (m[0].endsWith('--') ? 2 : m[0].endsWith('?') ? 1 : 0);
    return end.test(line.slice(from)) ? null : end;
  }
  return null;
}

const UNIT_OPENER = /^(`{3,}|~{3,})([^\n]*)/;

/** Whether a line opens a fence at the margin, which is a block of its own. */
function opensUnit(line: string): boolean {
  return opensFence(UNIT_OPENER.exec(line));
}

export interface FencedCode {
  /** The first word of the info string, if any. */
  language?: string;
  /** The lines between the fences, each with its line feed; to the end when the fence is not closed. */
  code: string;
}

/** A block that is one fenced code block at the margin, as the splitter cuts them; null for any other. */
export function fencedCode(block: string): FencedCode | null {
  const open = UNIT_OPENER.exec(block);
  if (!opensFence(open)) return null;
  const marker = open[1];
  const language = open[2].trim().split(/\s/)[0] || undefined;
  const first = block.indexOf('\n');
  if (first < 0) return { language, code: '' };
  // The closing line, if any, is the block's last but blank lines.
  let body = block.slice(first + 1);
  let end = body.length;
  while (end > 0 && ' \t\r\n'.includes(body[end - 1])) end--;
  const nl = body.indexOf('\n', end);
  if (nl >= 0) body = body.slice(0, nl);
  const lastNl = body.lastIndexOf('\n');
  const lastLine = body.slice(lastNl + 1);
  const close = /^ {0,3}(`{3,}|~{3,})[ \t]*\r?$/.exec(lastLine);
  if (close && close[1][0] === marker[0] && close[1].length >= marker.length) return { language, code: lastNl < 0 ? '' : body.slice(0, lastNl + 1) };
  return { language, code: block.slice(first + 1) };
}
