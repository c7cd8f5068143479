// The limits of what the Markdown view parses and draws at once: the parse's
// budgets and how the drawing is sliced. The worker's supervision
// (markdownClient.ts) and the pace kept while the user types (renderPace.ts)
// keep their timings beside the code that keeps them.
//
// The parse runs off the page's thread, so its limits only guard against
// text that no real answer holds: they are sized far above the largest real
// documents seen (READMEs of 60,000 characters, tables of thousands of
// rows), and below what would hold the parse for many seconds or nest the
// drawn tree deep enough to overflow a stack. Where one cuts, the rest of
// the block is drawn as written, with a note saying so.
//
// To tune them: `make bench` draws the Markdown corpus and the hostile texts
// (ui/bench/huge.mjs) and prints each one's parse and drawing times. Raise a
// parse budget only while its hostile text stays within a few seconds of
// worker time; the drawing limits only decide how the work is sliced, not
// what is drawn.

/** Characters of one block parsed as Markdown, fenced code not counted. */
export const MARKDOWN_CHARS = 4_000_000;
/** Emphasis, strikethrough and bracket characters of one paragraph, list item or table row. */
export const MARKDOWN_DELIMITERS = 8_192;
/**
 * Quotes, list items and footnote definitions a line is nested in, by their
 * markers and by its indentation; and emphasis and links nested in a
 * paragraph: deeper nests a drawn tree past what a stack holds, and costs
 * the parser far more than its characters.
 */
export const MARKDOWN_DEPTH = 48;
/**
 * The estimated parse time of one block, in microseconds of the parser alone
 * on the development machine (see markdownBounds.ts for what each unit
 * costs). About 2.5 s: a table of 10,000 rows of four columns fits.
 */
export const MARKDOWN_COST = 2_500_000;
/**
 * Of that, the part that grows with the square of the lines (setext
 * underlines, lazy continuation lines, HTML openers without their end).
 */
export const MARKDOWN_SQUARE_COST = 400_000;
/** The estimated parse time of one message: past it, later blocks are drawn as written. */
export const MESSAGE_COST = 30_000_000;

/** Hast nodes drawn per animation frame, for all messages together. */
export const FRAME_NODES = 600;
/**
 * Rows of a table or items of a list drawn as one memoised chunk: about a
 * frame's worth of nodes, since a chunk is drawn whole.
 */
export const ROWS_PER_CHUNK = 32;
/**
 * A list or table with more items or rows than this is parsed a chunk at
 * a time, and a list is drawn in chunks. Every table is drawn in chunks, so
 * one that grows while it streams keeps its elements.
 */
export const CHUNKS_FROM = 2 * ROWS_PER_CHUNK;
/**
 * Hast nodes of new rows that one message to the page carries at most (at
 * least a chunk): the page takes a message whole in one task, and a table
 * of thousands of rows parsed in one go comes in several.
 */
export const SENT_NODES = 16_000;
/** Blocks of a message drawn as one memoised group. */
export const BLOCKS_PER_GROUP = 32;
/** Worker time spent on one slice of work before it looks for newer text. */
export const WORKER_SLICE_MS = 30;
