import { memo, useEffect, useMemo, useRef, useState, type ComponentProps, type MouseEvent, type ReactNode } from 'react';
import type { Components } from 'react-markdown';
import { openExternal } from '../common/openExternal';
import { CheckIcon, CopyIcon } from '../common/icons';
import { useCopyFeedback } from '../common/useCopyFeedback';
import { readTable, toMarkdown, toTsv } from './tableCopy';
import { BlockSplitter, detached, fencedCode, splitsSafely } from './liveBlocks';
import { useTexts } from '../../hooks/useTexts';
import { TextCache } from './boundedCache';
import { markdownStack, useMarkdownStack } from './markdownLoader';
import { boundMarkdown, MARKDOWN_CHARS, MARKDOWN_COST } from './markdownBounds';
import { showControls } from '../common/controlMarks';

const OPENABLE = /^(https?|mailto):/i;

/** Element ids only take a safe alphabet, so that a prefix is unique per message. */
export const idPrefixFor = (key: string) => 'm-' + key.replace(/[^A-Za-z0-9_-]/g, '_') + '-';

function Link({ href, children }: { href?: string; children?: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (!href) return;
    if (href.startsWith('#')) {
      let id = href.slice(1);
      try {
        id = decodeURIComponent(id);
      } catch {
        // keep it as written
      }
      document.getElementById(id)?.scrollIntoView({ block: 'nearest' });
      return;
    }
    // Only web and mail addresses leave the page; anything else stays inert.
    if (OPENABLE.test(href)) openExternal(href);
  };
  return (
    <a href={href || undefined} target="_blank" rel="noopener noreferrer" onClick={onClick} className="text-accent hover:underline">
      {children}
    </a>
  );
}

export function stripTrailingNewlines(code: string): string {
  let out = code.endsWith('\n') ? code.slice(0, -1) : code;
  if (out.endsWith('\n')) out = out.slice(0, -1);
  return out;
}

export function CodeBlock({ language, code }: { language?: string; code: string }) {
  const t = useTexts();
  const [copied, copy] = useCopyFeedback();
  const shown = stripTrailingNewlines(code);
  return (
    <div className="code-block my-2 overflow-hidden rounded-lg border border-border bg-muted/40">
      <div className="flex items-center justify-between border-b border-border px-3 py-1 text-xs text-muted-foreground">
        <span className="font-mono uppercase tracking-wide">{language || t('code.label')}</span>
        <button type="button" className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-muted" onClick={() => copy(shown, true)}>
          {copied ? <CheckIcon className="h-3.5 w-3.5" /> : <CopyIcon className="h-3.5 w-3.5" />}
          <span>{copied ? t('code.copied') : t('code.copy')}</span>
        </button>
      </div>
      <pre className="overflow-x-auto p-3 text-[12.5px] leading-relaxed">
        <code className="font-mono">{inPieces(shown) ? <CodePieces code={shown} /> : showControls(shown)}</code>
      </pre>
    </div>
  );
}

// The code's own size and leading (text-[12.5px] leading-relaxed).
const CODE_LINE_PX = Math.round(12.5 * 1.625);

/** Lines a text takes when nothing wraps. */
function linesOf(text: string): number {
  let n = 1;
  for (let at = text.indexOf('\n'); at >= 0 && at < text.length - 1; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

/** Long code in pieces laid out only near the view; each as wide as its longest line, so the block still scrolls sideways. */
function CodePieces({ code }: { code: string }) {
  const pieces = usePieces(code);
  return (
    <>
      {pieces.map((piece, i) => (
        <PlainPiece key={i} text={piece} className="plain-piece block w-max min-w-full" lineHeight={CODE_LINE_PX} />
      ))}
    </>
  );
}

type CodeProps = ComponentProps<'code'> & { node?: { position?: { start: { line: number }; end: { line: number } } } };

function Code({ node, className, children }: CodeProps) {
  const text = String(children ?? '');
  const language = /(?:^|\s)language-(\S+)/.exec(className ?? '')?.[1];
  const oneLine = node?.position ? node.position.start.line === node.position.end.line : true;
  if (oneLine && !language && !text.includes('\n')) {
    return <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.88em]">{showControls(text)}</code>;
  }
  return <CodeBlock language={language} code={text} />;
}

type TableMark = 'md' | 'tsv';

function Table({ children }: { children?: ReactNode }) {
  const ref = useRef<HTMLTableElement>(null);
  const [copied, copy] = useCopyFeedback<TableMark>();
  const onCopy = (mark: TableMark) => {
    if (!ref.current) return;
    const rows = readTable(ref.current);
    if (mark === 'tsv') copy(toTsv(rows), 'tsv');
    else {
      const md = toMarkdown(rows);
      if (md !== null) copy(md, 'md');
    }
  };
  const button = (mark: TableMark, label: string, title: string, name: string) => (
    <button
      type="button"
      title={title}
      aria-label={name}
      onClick={() => onCopy(mark)}
      className="flex items-center gap-0.5 rounded border border-border bg-background px-1.5 py-0.5 text-[10px] font-medium text-muted-foreground hover:text-foreground"
    >
      {copied === mark ? (
        <>
          <CheckIcon className="h-3 w-3" />
          OK
        </>
      ) : (
        label
      )}
    </button>
  );
  return (
    <div className="md-table-wrap group relative">
      <div className="absolute right-1.5 top-1.5 z-10 flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        {button('md', 'MD', 'Copy as Markdown table', 'Copy as Markdown table')}
        {button('tsv', 'XLS', 'Copy as spreadsheet table (TSV)', 'Copy as spreadsheet table')}
      </div>
      <div className="md-table-scroll overflow-x-auto">
        <table ref={ref} className="md-table">
          {children}
        </table>
      </div>
    </div>
  );
}

const COMPONENTS: Components = {
  a: ({ href, children }) => <Link href={href}>{children}</Link>,
  code: Code as Components['code'],
  pre: ({ children }) => <>{children}</>,
  table: ({ children }) => <Table>{children}</Table>,
  thead: ({ children }) => <thead className="md-thead">{children}</thead>,
  tbody: ({ children }) => <tbody className="md-tbody">{children}</tbody>,
  tr: ({ children }) => <tr className="md-tr">{children}</tr>,
  th: ({ children }) => <th className="md-th">{children}</th>,
  td: ({ children }) => <td className="md-td">{children}</td>,
};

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

// A long plain text is drawn in pieces of about this many characters or
// lines, each its own block that the browser lays out only when it comes
// into view: a 20 MiB line laid out as one took half a minute, and a
// restored session of texts with thousands of short lines took a long task
// to lay out. While the text grows only its last piece changes.
const PIECE = 16_384;
const PIECE_LINES = 256;

/** Where the piece that starts at `start` ends: after its last line within the limits, or at a blank near its end. */
function pieceEnd(text: string, start: number): number {
  const end = start + PIECE;
  // The line limit: only the piece's own characters are read.
  for (let at = start, n = 0; at < end; n++) {
    const nl = text.indexOf('\n', at);
    if (nl < 0 || nl >= end) break;
    if (n === PIECE_LINES - 1) return nl + 1;
    at = nl + 1;
  }
  if (end >= text.length) return text.length;
  // Only the piece's last quarter is searched: a line with no break is not read back to its start.
  const floor = end - PIECE / 4;
  const tail = text.slice(floor, end);
  const nl = tail.lastIndexOf('\n');
  if (nl >= 0) return floor + nl + 1;
  const blank = tail.lastIndexOf(' ');
  return blank >= 0 ? floor + blank + 1 : end;
}

/** Whether a text is long enough to be drawn in pieces. */
const inPieces = (text: string) => text.length > PIECE || pieceEnd(text, 0) < text.length;

const PlainPiece = memo(function PlainPiece({ text, className, lineHeight }: { text: string; className?: string; lineHeight?: number }) {
  // A piece of code does not wrap, so its height is known before it is laid
  // out: standing at a guess, it grew by thousands of pixels as it came into
  // view, and scrolling up through a long block jumped past what was read.
  const style = lineHeight ? { containIntrinsicSize: `auto ${Math.ceil(linesOf(text) * lineHeight)}px` } : undefined;
  return className ? (
    <span className={className} style={style}>
      {showControls(text)}
    </span>
  ) : (
    <div className="plain-piece">{showControls(text, 'prose')}</div>
  );
});

interface Pieces {
  text: string;
  pieces: string[];
  starts: number[];
}

/** The text's pieces; while it grows, only its last piece is cut again. */
function usePieces(text: string): string[] {
  const ref = useRef<Pieces>({ text: '', pieces: [], starts: [] });
  const m = ref.current;
  if (text !== m.text) {
    let from = 0;
    if (m.pieces.length > 0 && text.length > m.text.length && text.startsWith(m.text)) {
      m.pieces.pop();
      from = m.starts.pop()!;
    } else {
      m.pieces = [];
      m.starts = [];
    }
    for (let i = from; i < text.length; ) {
      const end = pieceEnd(text, i);
      m.starts.push(i);
      m.pieces.push(detached(text.slice(i, end)));
      i = end;
    }
  }
  // Even when alike: the old one may be part of a larger text.
  m.text = text;
  return m.pieces;
}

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
