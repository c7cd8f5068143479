// Every text cut for display (a card's summary, a title, a description, a
// name, a tool's output) is cut here: between whole characters (grapheme
// clusters where the platform segments them), never inside an emoji, a
// letter with its marks or a surrogate pair, and always with "…" where the
// text was cut.

let graphemes: Intl.Segmenter | null | undefined;
const segmenter = () =>
  (graphemes ??= typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function' ? new Intl.Segmenter(undefined, { granularity: 'grapheme' }) : null);

const isHigh = (c: string | undefined) => c !== undefined && c >= '\uD800' && c <= '\uDBFF';
const isLow = (c: string | undefined) => c !== undefined && c >= '\uDC00' && c <= '\uDFFF';

// Engine records are checked where they come in, but a field may still arrive as another type.
const asText = (value: unknown) => (typeof value === 'string' ? value : String(value ?? ''));

/** The end of the longest run of whole characters from the start that is at most `max` long. */
function headEnd(text: string, max: number): number {
  const g = segmenter();
  let end = max;
  if (g) {
    end = 0;
    for (const { segment } of g.segment(text.slice(0, max + 16))) {
      if (end + segment.length > max) break;
      end += segment.length;
    }
    // One cluster longer than the whole budget: cut inside it.
    if (end === 0) end = max;
  }
  if (isHigh(text[end - 1])) end -= 1;
  return end;
}

/** The start of the longest run of whole characters up to the end that is at most `max` long. */
function tailStart(text: string, max: number): number {
  let start = text.length - max;
  const g = segmenter();
  if (g) {
    // Read from a little earlier, so that the cluster the budget starts in is seen whole.
    const from = Math.max(0, start - 16);
    let at = from;
    for (const { segment } of g.segment(text.slice(from))) {
      if (at >= start) break;
      at += segment.length;
    }
    if (at < text.length) start = at;
  }
  if (isLow(text[start])) start += 1;
  return start;
}

/**
 * The text's first `max` characters or fewer, never splitting a character,
 * with "…" when cut (or `mark`, for a view that says so in its own words).
 */
export function cutText(value: unknown, max: number, mark = '…'): string {
  const text = asText(value);
  if (text.length <= max) return text;
  return text.slice(0, headEnd(text, max)) + mark;
}

/**
 * The text at most `max` characters long, its middle left out for "…": the
 * start and the end (a file name, an address's last part) stay, and no
 * character is split.
 */
export function cutMiddle(value: unknown, max: number): string {
  const text = asText(value);
  if (text.length <= max) return text;
  const room = Math.max(max - 1, 2);
  const head = headEnd(text, Math.ceil(room / 2));
  const tail = tailStart(text, room - head);
  return text.slice(0, head) + '…' + text.slice(Math.max(tail, head));
}
