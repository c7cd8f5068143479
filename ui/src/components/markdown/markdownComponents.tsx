import { createContext, memo, useContext, useEffect, useRef, type ComponentProps, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import type { Components as JsxComponents } from 'hast-util-to-jsx-runtime';
import { openExternal } from '../common/openExternal';
import { CheckIcon, CopyIcon } from '../common/icons';
import { useCopyFeedback } from '../common/useCopyFeedback';
import { readTable, toMarkdown, toTsv } from './tableCopy';
import { detached } from '../../markdown/markdownBlocks';
import { useTexts } from '../../hooks/useTexts';
import { showControls } from '../common/controlMarks';
import { uiStore } from '../../stores/uiStore';
import { linkTarget, textHidesTarget } from './linkTargets';
import { TargetText, targetTooltip } from './LinkStatus';
import { drawWhole, HELD_ATTR } from './nearView';

/** The elements the drawing swaps for its own, as the JSX runtime takes them. */
type Components = Partial<JsxComponents>;

const OPENABLE = /^(https?|mailto):/i;

/** Element ids only take a safe alphabet, so that a prefix is unique per message. */
export const idPrefixFor = (key: string) => 'm-' + key.replace(/[^A-Za-z0-9_-]/g, '_') + '-';

interface HastNode {
  type: string;
  value?: string;
  properties?: { dataControl?: unknown };
  children?: HastNode[];
}

/** A link's text as written: a mark drawn for a hidden character gives the character back. */
function linkText(node: HastNode | undefined): string {
  if (!node) return '';
  if (node.type === 'text') return node.value ?? '';
  const mark = node.properties?.dataControl;
  if (typeof mark === 'string' && mark.startsWith('U+')) return String.fromCodePoint(parseInt(mark.slice(2), 16));
  return (node.children ?? []).map(linkText).join('');
}

function Link({ href, text, children }: { href?: string; text: string; children?: ReactNode }) {
  // Links inside the answer (footnotes, headings) stay on the page: nothing to show.
  const leaves = !!href && !href.startsWith('#');
  const t = useTexts();
  const target = leaves ? linkTarget(href!) : null;
  // What this link put at the window's foot, taken away when it goes.
  const shown = useRef<string | null>(null);
  const show = () => {
    shown.current = href!;
    uiStore.getState().showLinkTarget(href!);
  };
  const hide = () => {
    if (shown.current !== null && uiStore.getState().linkTarget === shown.current) uiStore.getState().showLinkTarget(null);
    shown.current = null;
  };
  useEffect(() => hide, []);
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
      const target = document.getElementById(id);
      if (target) target.scrollIntoView({ block: 'nearest' });
      // Not drawn yet: the rest of the text is drawn first.
      else void drawWhole(e.currentTarget).then(() => document.getElementById(id)?.scrollIntoView({ block: 'nearest' }));
      return;
    }
    // Only web and mail addresses leave the page; anything else stays inert.
    if (OPENABLE.test(href)) openExternal(href);
  };
  const link = (
    <a
      href={href || undefined}
      target="_blank"
      rel="noopener noreferrer"
      onClick={onClick}
      title={target ? targetTooltip(target, t('link.mixedScripts')) : undefined}
      onMouseEnter={leaves ? show : undefined}
      onMouseLeave={leaves ? hide : undefined}
      onFocus={leaves ? show : undefined}
      onBlur={leaves ? hide : undefined}
      className="text-accent hover:underline"
    >
      {children}
    </a>
  );
  // A host that mixes scripts reads as another one whatever the text: its ASCII form is shown beside it.
  if (!target || !(textHidesTarget(text, href!) || target.mixedScripts)) return link;
  return (
    <>
      {link}
      <span className="link-target ml-1 text-[0.85em] text-muted-foreground" data-testid="link-target">
        (<TargetText target={target} />)
      </span>
    </>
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

/**
 * The rest of a table's rows, drawn after its first table in the same frame:
 * each chunk a table of its own. `long`: the table has such chunks, and its
 * columns share its width alike so that they line up. A class of its own,
 * not a rule that looks into the table: with one, the web view restyled and
 * laid out the growing table again on every change inside it.
 */
export const TableChunks = createContext<{ chunks: ReactNode[]; long: boolean } | null>(null);

type TableNode = { children?: { type: string; tagName?: string; children?: TableNode['children'] }[] };
/** The cells of a table's first row. */
function columnsOf(node: TableNode | undefined): number {
  for (const part of node?.children ?? []) {
    if (part.type !== 'element') continue;
    const row = part.tagName === 'tr' ? part : part.children?.find((r) => r.type === 'element' && r.tagName === 'tr');
    if (row) return (row.children ?? []).filter((c) => c.type === 'element').length;
  }
  return 0;
}

/**
 * Past this many columns a table is laid out at a fixed width per column:
 * laid out by its content, every cell of a row of 20,000 was measured twice
 * over, for seconds, each time the table changed.
 */
const WIDE_COLUMNS = 50;
const WIDE_COLUMN_REM = 8;

function Table({ children, columns = 0 }: { children?: ReactNode; columns?: number }) {
  const ref = useRef<HTMLTableElement>(null);
  const pieced = useContext(TableChunks);
  const [copied, copy] = useCopyFeedback<TableMark>();
  const onCopy = async (mark: TableMark) => {
    // Rows or cells not drawn yet are drawn first: the copy is the whole table.
    if (ref.current?.parentElement?.querySelector(`[${HELD_ATTR}], [data-md-pending]`)) await drawWhole(ref.current);
    if (!ref.current) return;
    const rows = readTable(ref.current, pieced ? [...ref.current.parentElement!.querySelectorAll<HTMLTableElement>('table.md-chunk-table')] : []);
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
      onClick={() => void onCopy(mark)}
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
        <table
          ref={ref}
          className={columns > WIDE_COLUMNS ? 'md-table md-table-wide' : pieced?.long ? 'md-table md-table-long' : 'md-table'}
          style={columns > WIDE_COLUMNS ? { width: `${columns * WIDE_COLUMN_REM}rem` } : undefined}
        >
          {children}
        </table>
        {pieced?.chunks}
      </div>
    </div>
  );
}

/**
 * Room for the widest number of an ordered list whose last item is `last`:
 * the list's padding holds two digits, and a number past them stood clipped
 * ("98." for 2998).
 */
export function numberRoom(last: number): CSSProperties | undefined {
  const digits = String(Math.max(1, Math.floor(last))).length;
  if (digits < 3) return undefined;
  // A bold digit of the window's sans-serif is 0.7em wide; the dot and the gap after it take the rest.
  const room = `${(digits * 0.7 + 0.9).toFixed(2)}em`;
  // Its chunks span the same room (.md-list-chunk).
  return { paddingLeft: room, '--list-room': room } as CSSProperties;
}

type ListNode = { properties?: { start?: unknown }; children?: { type: string; tagName?: string }[] };
const itemCount = (node: ListNode | undefined) => (node?.children ?? []).filter((c) => c.type === 'element' && c.tagName === 'li').length;
/** The number of a list's last item. */
export const lastNumber = (start: unknown, items: number) => (Number(start ?? 1) || 1) + items - 1;

export const COMPONENTS: Components = {
  a: ({ href, node, children }) => (
    <Link href={href} text={linkText(node as HastNode | undefined)}>
      {children}
    </Link>
  ),
  code: Code as Components['code'],
  ol: ({ node, children, ...props }) => (
    <ol {...props} style={numberRoom(lastNumber(props.start, itemCount(node as ListNode | undefined)))}>
      {children}
    </ol>
  ),
  pre: ({ children }) => <>{children}</>,
  table: ({ node, children }) => <Table columns={columnsOf(node as TableNode | undefined)}>{children}</Table>,
  thead: ({ children }) => <thead className="md-thead">{children}</thead>,
  tbody: ({ children }) => <tbody className="md-tbody">{children}</tbody>,
  tr: ({ children }) => <tr className="md-tr">{children}</tr>,
  th: ({ children }) => <th className="md-th">{children}</th>,
  td: ({ children }) => <td className="md-td">{children}</td>,
};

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
export const inPieces = (text: string) => text.length > PIECE || pieceEnd(text, 0) < text.length;

export const PlainPiece = memo(function PlainPiece({ text, className, lineHeight }: { text: string; className?: string; lineHeight?: number }) {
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
export function usePieces(text: string): string[] {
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

