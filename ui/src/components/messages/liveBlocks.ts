// While a turn streams, only its last Markdown block changes; the blocks
// before it are finished and are drawn once.

const FENCE = /^ {0,3}(`{3,}|~{3,})/;

/**
 * Cuts the text at blank lines that lie outside fenced code and are followed
 * by a line that starts at the margin. The last block is the live one.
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
      if (prevBlank && line.trim() !== '' && !/^[ \t]/.test(line) && pos > start) {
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
