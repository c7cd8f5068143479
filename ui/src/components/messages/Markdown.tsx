import { memo, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { BlockSplitter, detached, fencedCode, splitsSafely } from './liveBlocks';
import { TextCache } from './boundedCache';
import { markdownStack, useMarkdownStack } from './markdownLoader';
import { boundMarkdown, MARKDOWN_CHARS, MARKDOWN_COST } from './markdownBounds';
import { showControls } from '../common/controlMarks';
import { CodeBlock, COMPONENTS, inPieces, PlainPiece, usePieces } from './markdownComponents';

export { CodeBlock, idPrefixFor, stripTrailingNewlines } from './markdownComponents';

const FOOTNOTE_LABEL = { className: ['sr-only'] };

/** One Markdown text; parsed again only when the text or the id prefix changes. */
export const Markdown = memo(function Markdown({ text, idPrefix }: { text: string; idPrefix: string }) {
  const md = useMarkdownStack();
  // The footnote heading is for screen readers only.
  const rehypeOptions = useMemo(() => ({ clobberPrefix: idPrefix, footnoteLabelProperties: FOOTNOTE_LABEL }), [idPrefix]);
  const bounded = useMemo(() => boundMarkdown(text), [text]);
  if (!md) return <PlainText text={text} />;
  return (
    <>
      <md.ReactMarkdown remarkPlugins={md.remarkPlugins} rehypePlugins={md.rehypePlugins} remarkRehypeOptions={rehypeOptions} components={COMPONENTS}>
        {bounded.markdown}
      </md.ReactMarkdown>
      {bounded.rest && <PlainText text={bounded.rest} />}
    </>
  );
});

/** A text as written: while the Markdown stack is on its way, and what does not fit its budgets. */
function PlainText({ text }: { text: string }) {
  const pieces = usePieces(text);
  if (!inPieces(text)) {
    return (
      <p className="whitespace-pre-wrap break-words" data-plain-text="">
        {showControls(text, 'prose')}
      </p>
    );
  }
  return (
    <div className="whitespace-pre-wrap break-words" data-plain-text="">
      {pieces.map((piece, i) => (
        <PlainPiece key={i} text={piece} />
      ))}
    </div>
  );
}

// Parsed blocks by their text, so that a turn that ends draws from what it
// parsed while streaming. Blocks without definitions make no element ids, so
// the text alone names the result.
// Bounded by count and by the characters parsed, so a few huge blocks cannot
// hold the memory of thousands.
const BLOCK_CACHE_SIZE = 4000;
const BLOCK_CACHE_CHARS = 2_000_000;
const blockCache = new TextCache<ReactNode>(BLOCK_CACHE_SIZE, BLOCK_CACHE_CHARS);
const BLOCK_OPTIONS = { clobberPrefix: 'b-', footnoteLabelProperties: FOOTNOTE_LABEL };

// Only called once the stack is loaded.
const parseBlock = (text: string, { markdown, rest } = boundMarkdown(text)): ReactNode => {
  const md = markdownStack.get()!;
  const parsed = md.ReactMarkdown({ children: markdown, remarkPlugins: md.remarkPlugins, rehypePlugins: md.rehypePlugins, remarkRehypeOptions: BLOCK_OPTIONS, components: COMPONENTS });
  return rest ? (
    <>
      {parsed}
      <PlainText text={rest} />
    </>
  ) : (
    parsed
  );
};

/**
 * The estimated parsing one task may spend on blocks not parsed before: a
 * restored session draws its newest messages at once, and the blocks past
 * this wait for the next frames, drawn as written until then.
 */
export const TASK_COST = 2 * MARKDOWN_COST;
let taskSpent = 0;
let taskEnds = false;

function mayParse(cost: number): boolean {
  if (!taskEnds) {
    taskEnds = true;
    setTimeout(() => {
      taskSpent = 0;
      taskEnds = false;
    });
  }
  // The first block of a task is always parsed: each fits the block budgets.
  if (taskSpent > 0 && taskSpent + cost > TASK_COST) return false;
  taskSpent += cost;
  return true;
}

/** The block parsed, from the cache when it was parsed before; undefined when this task has no room for it. */
function parsedBlock(text: string): ReactNode | undefined {
  // Too long to be kept, and looking one up reads all of it.
  if (text.length > BLOCK_CACHE_CHARS) {
    const bounded = boundMarkdown(text);
    return mayParse(bounded.cost) ? parseBlock(text, bounded) : undefined;
  }
  const cached = blockCache.get(text);
  if (cached !== undefined) return cached;
  // The parse keeps parts of its text, and the cache keeps both.
  const own = detached(text);
  const bounded = boundMarkdown(own);
  if (!mayParse(bounded.cost)) return undefined;
  const out = parseBlock(own, bounded);
  blockCache.set(own, out);
  return out;
}

/** What a block costs to draw; fenced code is drawn without the parser. */
const blockCost = (text: string) => (fencedCode(text) ? 0 : boundMarkdown(text).cost);

// The live block is parsed again at most once in so many times its last
// parse took: a block that is slow to parse is not parsed on every frame of
// the stream; what came since shows with the next parse.
const LIVE_PARSE_SPACING = 4;

interface LiveParse {
  text: string;
  node: ReactNode;
  at: number;
  took: number;
}

/** The live block's drawing, and how long until it should be parsed again when that is later. */
function liveBlock(text: string, last: { current: LiveParse | null }): [ReactNode, number] {
  const now = performance.now();
  const p = last.current;
  if (p && text.startsWith(p.text)) {
    const wait = p.at + LIVE_PARSE_SPACING * p.took - now;
    if (wait > 0 || text.length === p.text.length) return [p.node, Math.max(0, wait)];
  }
  const node = parseBlock(text);
  const end = performance.now();
  last.current = { text, node, at: end, took: end - now };
  return [node, 0];
}

/** One block of a longer text; the live one changes every frame and is not kept. */
const Block = memo(function Block({ text, idPrefix, live, plain }: { text: string; idPrefix: string; live: boolean; plain: boolean }) {
  const stack = useMarkdownStack();
  const [attempt, retry] = useState(0);
  const lastLive = useRef<LiveParse | null>(null);
  let out: ReactNode | undefined;
  const code = fencedCode(text);
  if (code) out = <CodeBlock language={code.language} code={code.code} />;
  else if (!stack || plain) out = <PlainText text={text} />;
  // Only the block's start is parsed as Markdown; the live block is looked at every frame.
  else if (!splitsSafely(text.length > MARKDOWN_CHARS ? text.slice(0, MARKDOWN_CHARS) : text)) out = <Markdown text={text} idPrefix={idPrefix} />;
  let behind = 0;
  if (live && out === undefined) [out, behind] = liveBlock(text, lastLive);
  else if (out === undefined) out = parsedBlock(text);
  if (!live) lastLive.current = null;
  const deferred = out === undefined;
  useEffect(() => {
    if (behind > 0) {
      // The text that came since the last parse, when no more follows soon.
      const timer = setTimeout(() => retry((n) => n + 1), behind);
      return () => clearTimeout(timer);
    }
    if (!deferred) return;
    // After this frame is drawn.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => (timer = setTimeout(() => retry((n) => n + 1))));
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [deferred, behind, attempt]);
  return <>{deferred ? <PlainText text={text} /> : out}</>;
});

const CHUNK = 16;

/**
 * Up to 16 consecutive blocks. A full chunk keeps its list once made, so it
 * is skipped on every later frame; its blocks keep their keys for life.
 */
const Chunk = memo(function Chunk({ blocks, first, idPrefix, live, plainFrom }: { blocks: string[]; first: number; idPrefix: string; live: boolean; plainFrom: number }) {
  const drawn = blocks.map((block, i) => (
    <Block key={first + i} text={block} idPrefix={`${idPrefix}b${first + i}-`} live={live && i === blocks.length - 1} plain={first + i >= plainFrom} />
  ));
  // A chunk drawn as written is laid out only near the view, like the pieces of a long text.
  return plainFrom <= first ? <div className="plain-piece">{drawn}</div> : <>{drawn}</>;
});

function Chunks({ chunks, idPrefix, live = false, plainFrom }: { chunks: string[][]; idPrefix: string; live?: boolean; plainFrom: number }) {
  return (
    <>
      {chunks.map((blocks, k) => (
        <Chunk key={k} blocks={blocks} first={k * CHUNK} idPrefix={idPrefix} live={live && k === chunks.length - 1} plainFrom={Math.max(k * CHUNK, plainFrom)} />
      ))}
    </>
  );
}

interface Split {
  splitter: BlockSplitter;
  chunks: string[][];
  /** The first block that starts past the message's Markdown budget. */
  plainFrom: number;
  /** The cost of the blocks before `scannedBlocks`, while `plainFrom` is not found yet. */
  scanned: number;
  scannedBlocks: number;
}

// The estimated parsing of one message: the blocks that start after it is
// spent are drawn as written, so a huge text costs a bounded parse.
export const MESSAGE_COST = 25 * MARKDOWN_COST;

/**
 * A message's text cut into Markdown blocks, drawn as one tree whether it is
 * live or finished, so a turn that ends keeps the elements it drew while it
 * streamed. A live text only grows: the split resumes from its last line,
 * only blocks whose text changed are parsed again, and every block keeps its
 * element from its first frame on. A finished text that would not render the
 * same block by block is parsed whole.
 */
export const TextMarkdown = memo(function TextMarkdown({ text, idPrefix, live = false }: { text: string; idPrefix: string; live?: boolean }) {
  const split = useRef<Split | null>(null);
  if (!live && !splitsSafely(text)) return <Markdown text={text} idPrefix={idPrefix} />;
  const m = (split.current ??= { splitter: new BlockSplitter(), chunks: [], plainFrom: Infinity, scanned: 0, scannedBlocks: 0 });
  if (text !== m.splitter.text || m.chunks.length === 0) {
    // Blocks before `from` are unchanged, and so are the chunks made of them.
    const from = m.splitter.update(text);
    const blocks = m.splitter.blocks;
    if (from === 0) {
      m.plainFrom = Infinity;
      m.scanned = 0;
      m.scannedBlocks = 0;
    }
    // Only complete blocks count; their starts never move.
    while (m.plainFrom === Infinity && m.scannedBlocks < m.splitter.complete) {
      if (m.scanned >= MESSAGE_COST) m.plainFrom = m.scannedBlocks;
      else m.scanned += blockCost(blocks[m.scannedBlocks++]);
    }
    if (m.plainFrom === Infinity && m.scanned >= MESSAGE_COST) m.plainFrom = m.scannedBlocks;
    const firstChanged = Math.floor(from / CHUNK);
    m.chunks.length = firstChanged;
    for (let k = firstChanged; k * CHUNK < blocks.length; k++) m.chunks.push(blocks.slice(k * CHUNK, (k + 1) * CHUNK));
  }
  return <Chunks chunks={m.chunks} idPrefix={idPrefix} live={live} plainFrom={m.plainFrom} />;
});
