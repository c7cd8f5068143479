// Markdown cut into blocks that parse alike alone and in their text, so a
// streaming text re-parses only its last block and a finished one reuses
// the blocks already parsed while it streamed.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
// Items of one loose list are separated by blank lines: never cut before one.
const LIST_ITEM = /^(?:[-*+]|\d{1,9}[.)])(?:[ \t]|$)/;
// Definitions act on the whole text, and these HTML blocks run over blank lines.
const WHOLE_TEXT_ONLY = /^ {0,3}(?:\[[^\]\n]+\]:|<(?:script|pre|style|textarea)(?:[\s>]|$)|<!--|<\?|<![A-Za-z]|<!\[CDATA\[)/im;

/**
 * Cuts the text at blank lines that lie outside fenced code and are followed
 * by a line that starts at the margin and is not a list item. The last block
 * is the live one.
 */
export function splitLiveBlocks(text: string): string[] {
  const blocks: string[] = [];
  let fence: string | null = null;
  let start = 0;
  let pos = 0;
  let prevBlank = false;
  while (pos < text.length) {
    const nl = text.indexOf('\n', pos);
    const end = nl < 0 ? text.length : nl;
    const line = text.slice(pos, end);
    const m = FENCE.exec(line);
    if (fence === null) {
      if (prevBlank && line.trim() !== '' && !/^[ \t]/.test(line) && !LIST_ITEM.test(line) && pos > start) {
        blocks.push(text.slice(start, pos));
        start = pos;
      }
      if (m) fence = m[1];
    } else if (m && m[1][0] === fence[0] && m[1].length >= fence.length && line.trim() === m[1]) {
      fence = null;
    }
    prevBlank = fence === null && line.trim() === '';
    if (nl < 0) break;
    pos = nl + 1;
  }
  blocks.push(text.slice(start));
  return blocks;
}

/** Whether a finished text renders the same parsed block by block as whole. */
export const splitsSafely = (text: string) => !WHOLE_TEXT_ONLY.test(text);
