import { createContext, memo, useContext, useEffect, useLayoutEffect, useReducer, useRef, type ReactNode } from 'react';
import type { ElementContent, RootContent } from 'hast';
import { useMarkdownStack } from './markdownLoader';
import { showControls } from '../common/controlMarks';
import { CodeBlock, COMPONENTS, inPieces, PlainPiece, TableChunks, usePieces } from './markdownComponents';
import { openText, type MarkdownText } from './markdownClient';
import { stopWaiting, takeDrawing } from './drawBudget';
import { BLOCKS_PER_GROUP } from '../../markdown/markdownLimits';
import type { FromWorker, SentUnit, Unit } from '../../markdown/markdownWire';
import { useTexts } from '../../hooks/useTexts';

export { CodeBlock, idPrefixFor, stripTrailingNewlines } from './markdownComponents';

type Stack = NonNullable<ReturnType<typeof useMarkdownStack>>;

/** A text as written: while its parse is on its way, and what does not fit the parse budgets. */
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

function ShownAsWritten({ text }: { text: string }) {
  const t = useTexts();
  return (
    <>
      <PlainText text={text} />
      <p className="md-cut-note text-xs text-muted-foreground" role="note">
        {t('markdown.shownAsWritten')}
      </p>
    </>
  );
}

function toReact(stack: Stack, children: RootContent[], components: typeof COMPONENTS = COMPONENTS): ReactNode {
  return stack.toJsxRuntime({ type: 'root', children }, { Fragment: stack.Fragment, jsx: stack.jsx, jsxs: stack.jsxs, components, ignoreInvalidStyle: true, passKeys: true, passNode: true });
}

/** One parsed top-level node; drawn again only when the worker sent a new one. */
const HastNode = memo(function HastNode({ stack, node }: { stack: Stack; node: RootContent }) {
  return <>{toReact(stack, [node])}</>;
});

/** Rows of a long table, or items of a long list. */
const Rows = memo(function Rows({ stack, rows }: { stack: Stack; rows: ElementContent[] }) {
  return <>{toReact(stack, rows)}</>;
});

// The drawn chunks of the table or long list being drawn, for its body below.
const ChunksContext = createContext<ReactNode[]>([]);

function ChunksOf(Tag: 'tbody' | 'ul' | 'ol', className?: string) {
  return function Chunks(props: Record<string, unknown>) {
    const { node: _node, children: _children, ...rest } = props;
    return (
      <Tag {...rest} className={className ?? (rest.className as string | undefined)}>
        {useContext(ChunksContext)}
      </Tag>
    );
  };
}

// One set of components for every node drawn in chunks, so that React keeps their elements from frame to frame.
const BIG_COMPONENTS = { ...COMPONENTS, tbody: ChunksOf('tbody', 'md-tbody'), ul: ChunksOf('ul'), ol: ChunksOf('ol') } as typeof COMPONENTS;

/**
 * A table or long list: its rows in chunks, as many as `limit` nodes allow.
 * A table's later chunks are tables of their own: one table of thousands of
 * rows is laid out whole for every row added. Their columns take the same
 * widths, the table's width shared alike. Off screen, a whole message skips
 * its layout; chunks that skipped theirs as well measured slower in the web
 * view while the list followed the end below them.
 */
const BigNode = memo(function BigNode({ stack, unit, limit }: { stack: Stack; unit: Extract<Unit, { k: 'big' }>; limit: number }) {
  let room = limit;
  const chunks: ReactNode[] = [];
  const table = unit.node.tagName === 'table';
  for (let k = 0; k < unit.chunks.length; k++) {
    const size = unit.chunks[k].reduce((n, row) => n + sizeOf(row), 0);
    if (room < size && k > 0) break;
    room -= size;
    const rows = <Rows key={k} stack={stack} rows={unit.chunks[k]} />;
    chunks.push(
      table && k > 0 ? (
        <div key={k} className="md-table-chunk" data-chunk="">
          <table className="md-table md-chunk-table">
            <tbody className="md-tbody">{rows}</tbody>
          </table>
        </div>
      ) : (
        rows
      ),
    );
  }
  const drawn = toReact(stack, [unit.node], BIG_COMPONENTS);
  if (!table) return <ChunksContext.Provider value={chunks}>{drawn}</ChunksContext.Provider>;
  return (
    <TableChunks.Provider value={{ chunks: chunks.slice(1), long: unit.chunks.length > 1 }}>
      <ChunksContext.Provider value={chunks.slice(0, 1)}>{drawn}</ChunksContext.Provider>
    </TableChunks.Provider>
  );
});

const sizes = new WeakMap<object, number>();
function sizeOf(node: ElementContent | RootContent): number {
  let n = sizes.get(node);
  if (n !== undefined) return n;
  n = 1;
  if ('children' in node) for (const c of node.children) n += sizeOf(c);
  sizes.set(node, n);
  return n;
}

function UnitView({ stack, unit, limit }: { stack: Stack; unit: Unit; limit: number }) {
  switch (unit.k) {
    case 'code':
      return <CodeBlock language={unit.lang} code={unit.code} />;
    case 'node':
      return <HastNode stack={stack} node={unit.node} />;
    case 'big':
      return <BigNode stack={stack} unit={unit} limit={limit} />;
    case 'plain':
      return <ShownAsWritten text={unit.text} />;
  }
}

const blockSize = (units: Unit[] | undefined) => (units ? units.reduce((n, u) => n + u.size, 0) : 0);

/** A run of blocks; `limit` is how many of their nodes may be drawn (Infinity: all). */
const Group = memo(function Group({ stack, blocks, limit }: { stack: Stack; blocks: (Unit[] | undefined)[]; limit: number }) {
  const out: ReactNode[] = [];
  let room = limit;
  for (let b = 0; b < blocks.length && room > 0; b++) {
    const units = blocks[b];
    if (!units) break;
    for (let u = 0; u < units.length && room > 0; u++) {
      const unit = units[u];
      if (unit.size > room && unit.k !== 'big') {
        room = 0;
        break;
      }
      out.push(<UnitView key={`${b}.${u}`} stack={stack} unit={unit} limit={room === Infinity ? Infinity : room} />);
      room -= unit.size;
    }
  }
  return <>{out}</>;
});

interface Parsed {
  /** Each block's units; undefined while its parse has not come. */
  blocks: (Unit[] | undefined)[];
  groups: (Unit[] | undefined)[][];
  groupSizes: number[];
  total: number;
  replied: boolean;
  busy: boolean;
  /** The length of the text the last reply was for. */
  length: number;
}

const emptyParsed = (): Parsed => ({ blocks: [], groups: [], groupSizes: [], total: 0, replied: false, busy: true, length: -1 });

/** Takes a reply: only the groups of blocks it changed are made anew. */
function applyReply(p: Parsed, msg: FromWorker): Parsed {
  const blocks = p.blocks.slice();
  if (msg.count >= 0) blocks.length = msg.count;
  const touched = new Set<number>();
  if (msg.count >= 0 && msg.count !== p.blocks.length) {
    for (let g = Math.floor(Math.min(msg.count, p.blocks.length) / BLOCKS_PER_GROUP); g * BLOCKS_PER_GROUP < Math.max(msg.count, p.blocks.length); g++) touched.add(g);
  }
  for (const sent of msg.blocks) {
    if (sent.i >= blocks.length) continue;
    const old = p.blocks[sent.i];
    blocks[sent.i] = sent.units.map((u, j) => mergeUnit(u, old?.[j]));
    touched.add(Math.floor(sent.i / BLOCKS_PER_GROUP));
  }
  const groups = p.groups.slice(0, Math.ceil(blocks.length / BLOCKS_PER_GROUP));
  const groupSizes = p.groupSizes.slice(0, groups.length);
  for (const g of touched) {
    if (g * BLOCKS_PER_GROUP >= blocks.length) continue;
    const run = blocks.slice(g * BLOCKS_PER_GROUP, (g + 1) * BLOCKS_PER_GROUP);
    groups[g] = run;
    groupSizes[g] = run.reduce((n, units) => n + blockSize(units), 0);
  }
  const total = groupSizes.reduce((n, s) => n + s, 0);
  return { blocks, groups, groupSizes, total, replied: true, busy: msg.busy, length: msg.length };
}

function mergeUnit(u: SentUnit, old: Unit | undefined): Unit {
  if (u === null) return old!;
  if (u.k !== 'big') return u;
  const was = old?.k === 'big' ? old.chunks : [];
  return { ...u, chunks: u.chunks.map((c, k) => c ?? was[k]) };
}

interface View {
  parsed: Parsed;
  drawn: number;
  handle: MarkdownText | null;
}

/**
 * A message's text drawn as Markdown. The parse runs in the worker: a
 * growing text sends only what is new, and only blocks whose drawing changed
 * come back; finished blocks are never parsed again. What came is drawn a
 * frame's worth at a time, so no frame draws more than it can, however many
 * blocks a message holds. Until its parse comes, the text is shown as
 * written.
 */
export const TextMarkdown = memo(function TextMarkdown({ text, idPrefix, live = false }: { text: string; idPrefix: string; live?: boolean }) {
  const stack = useMarkdownStack();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const view = useRef<View>({ parsed: emptyParsed(), drawn: 0, handle: null });
  const v = view.current;

  // Layout effects, so that the text goes out in the same task that drew it.
  useLayoutEffect(() => {
    const handle = openText((msg) => {
      view.current.parsed = applyReply(view.current.parsed, msg);
      redraw();
    });
    view.current.handle = handle;
    return () => {
      handle.close();
      view.current.handle = null;
      view.current.parsed = emptyParsed();
      view.current.drawn = 0;
    };
  }, []);

  useLayoutEffect(() => {
    v.handle?.set(text, live, idPrefix);
  });

  // What this frame may draw of what came.
  const want = v.parsed.total - v.drawn;
  if (stack && want > 0) v.drawn += takeDrawing(want, redraw, v.drawn === 0);
  useEffect(() => () => stopWaiting(redraw), []);

  const { parsed } = v;
  const pending = !stack || !parsed.replied || parsed.busy || parsed.length !== text.length || v.drawn < parsed.total;
  if (!stack || !parsed.replied) {
    return (
      <div className="md-doc" data-md-pending="">
        <PlainText text={text} />
      </div>
    );
  }
  let before = 0;
  return (
    <div className="md-doc" data-md-pending={pending ? '' : undefined}>
      {parsed.groups.map((blocks, g) => {
        const size = parsed.groupSizes[g];
        const room = v.drawn - before;
        before += size;
        const limit = room >= size ? Infinity : Math.max(0, room);
        return limit === 0 ? null : <Group key={g} stack={stack} blocks={blocks} limit={limit} />;
      })}
    </div>
  );
});

/** A whole text, finished. */
export const Markdown = memo(function Markdown({ text, idPrefix }: { text: string; idPrefix: string }) {
  return <TextMarkdown text={text} idPrefix={idPrefix} />;
});
