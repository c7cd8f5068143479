import { createContext, memo, useContext, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactNode, type RefObject } from 'react';
import type { Element, ElementContent, RootContent } from 'hast';
import { useMarkdownStack } from './markdownLoader';
import { showControls } from '../common/controlMarks';
import { CodeBlock, COMPONENTS, inPieces, lastNumber, numberRoom, PlainPiece, TableChunks, usePieces } from './markdownComponents';
import { openText } from './markdownClient';
import { parseTurn, type ParseTurn } from './parseOrder';
import { stopWaiting, takeDrawing, takeWhole } from './drawBudget';
import { blocksOfUnitsHeight, rowsHeight } from './heldHeights';
import { DRAW_WHOLE_EVENT, drawsByView, HELD_ATTR, heightOf, keepAbove, rememberHeight, useNear } from './nearView';
import { BLOCKS_PER_GROUP } from '../../markdown/markdownLimits';
import { sizeOf, type FromWorker, type SentUnit, type Unit } from '../../markdown/markdownWire';
import { useTexts } from '../../hooks/useTexts';
import { ownLook } from '../common/lookByView';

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

/**
 * Cells of a table row drawn with it; a wider row (only a table laid out at
 * a fixed width per column has one) draws the rest a frame's worth at a
 * time, in runs of this many, into the same row: one row of 20,000 cells
 * drawn at once held a frame for half a second.
 */
const CELLS_AT_ONCE = 64;

/** A run of a wide row's cells, drawn again only when the row is. */
const CellRun = memo(function CellRun({ cells, from }: { cells: ReactNode[]; from: number }) {
  return <>{cells.slice(from, from + CELLS_AT_ONCE)}</>;
});

/** A table row; a wide one pending until all its cells are drawn. */
function Row({ node, children }: { node?: Element; children?: ReactNode }) {
  const cells = Array.isArray(children) ? (children as ReactNode[]) : null;
  const wide = !!cells && cells.length > CELLS_AT_ONCE;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const drawn = useRef(CELLS_AT_ONCE);
  useEffect(() => (wide ? () => stopWaiting(redraw) : undefined), [wide]);
  if (!wide) return <tr className="md-tr">{children}</tr>;
  if (drawn.current < cells.length) {
    const perCell = (node ? sizeOf(node) : 2 * cells.length) / cells.length;
    const got = takeDrawing(Math.ceil((cells.length - drawn.current) * perCell), redraw);
    drawn.current += Math.ceil(got / perCell / CELLS_AT_ONCE) * CELLS_AT_ONCE;
  }
  const runs: ReactNode[] = [];
  for (let at = 0; at < Math.min(drawn.current, cells.length); at += CELLS_AT_ONCE) runs.push(<CellRun key={at} cells={cells} from={at} />);
  return (
    <tr className="md-tr" data-md-pending={drawn.current < cells.length ? '' : undefined}>
      {runs}
    </tr>
  );
}

/** What drawing a row costs with its table: of a wide row, its first cells. */
function rowCost(row: ElementContent): number {
  if (row.type !== 'element' || row.tagName !== 'tr') return sizeOf(row);
  let cells = 0;
  let n = 1;
  for (const c of row.children) {
    if (c.type === 'element' && ++cells > CELLS_AT_ONCE) break;
    n += sizeOf(c);
  }
  return n;
}

const VIEW_COMPONENTS = { ...COMPONENTS, tr: Row } as typeof COMPONENTS;

function toReact(stack: Stack, children: RootContent[], components: typeof COMPONENTS = VIEW_COMPONENTS): ReactNode {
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

/** Every part of the text is drawn, near the view or not (drawWhole). */
const WholeContext = createContext(false);

/** The number of the last item of the long list being drawn. */
const LastNumberContext = createContext(0);

function ChunksOf(Tag: 'tbody' | 'ul' | 'ol', className?: string) {
  return function Chunks(props: Record<string, unknown>) {
    const { node: _node, children: _children, ...rest } = props;
    const last = useContext(LastNumberContext);
    return (
      <Tag {...rest} className={className ?? (rest.className as string | undefined)} style={Tag === 'ol' ? numberRoom(last) : undefined}>
        {useContext(ChunksContext)}
      </Tag>
    );
  };
}

// One set of components for every chunked node, so that React keeps their elements from frame to frame.
const BIG_COMPONENTS = { ...VIEW_COMPONENTS, tbody: ChunksOf('tbody', 'md-tbody'), ul: ChunksOf('ul'), ol: ChunksOf('ol') } as typeof COMPONENTS;

/** What a place held for an undrawn part shows while it is in view. */
function HeldNote() {
  const t = useTexts();
  return <span className="md-held-note">{t('markdown.drawing')}</span>;
}

/**
 * A part's place while it is not drawn, and once it is: the height it held
 * before it was drawn and the height it has since, under `name`. The part
 * is drawn in the element that held its place.
 */
function useHeld(ref: RefObject<HTMLElement | null>, held: boolean, name: string, estimate: () => number, drawing = false): number | undefined {
  const heldPx = useRef<number | null>(null);
  const kept = useRef<(() => void) | null>(null);
  if (held) heldPx.current = heightOf(name) ?? Math.round(estimate());
  useLayoutEffect(() => {
    if (held) return;
    if (heldPx.current !== null) kept.current = keepAbove(ref.current, heldPx.current);
    heldPx.current = null;
    return ref.current ? rememberHeight(ref.current, name) : undefined;
  }, [held, name, ref]);
  useLayoutEffect(() => {
    if (held || drawing || !kept.current) return;
    kept.current();
    kept.current = null;
  }, [held, drawing]);
  return held ? heldPx.current! : undefined;
}

/**
 * A later chunk of a long table or list: drawn whole once it comes near
 * the view, and until then a place of its height. A list's chunk numbers
 * its first item itself, since the places before it hold no items. Drawn,
 * it is laid out only near the view (`.md-chunk`), off it at the height it
 * last had or held.
 */
const ChunkSlot = memo(function ChunkSlot({ stack, rows, table, name, first }: { stack: Stack; rows: ElementContent[]; table: boolean; name: string; first?: number }) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useNear(ref, useContext(WholeContext));
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const drawn = useRef(false);
  if (near && !drawn.current) drawn.current = near === 'view' || near === 'ahead' || takeWhole(rowsSize(rows), redraw);
  useEffect(() => () => stopWaiting(redraw), []);
  const held = !drawn.current;
  const heldPx = useHeld(ref, held, name, () => rowsHeight(rows));
  // The height it stands at while its layout is skipped, until it has been laid out once.
  const skippedPx = useRef(0);
  if (heldPx !== undefined) skippedPx.current = heldPx;
  useLayoutEffect(() => {
    if (table) ownLook(ref.current);
  });
  const marks = { [HELD_ATTR]: held ? '' : undefined, 'data-md-pending': held && near ? '' : undefined };
  const style = held ? { height: heldPx } : { containIntrinsicSize: `auto ${skippedPx.current}px` };
  if (!table) {
    // A box of its own in the list, so that its layout can be skipped: the items stand in it as in the list.
    return (
      <div ref={ref} className={held ? 'md-chunk md-list-chunk md-held' : 'md-chunk md-list-chunk'} style={style} aria-hidden={held || undefined} {...marks}>
        {held ? <HeldNote /> : <Rows stack={stack} rows={first === undefined ? rows : numbered(rows, first)} />}
      </div>
    );
  }
  return (
    <div ref={ref} className={held ? 'md-chunk md-table-chunk md-held' : 'md-chunk md-table-chunk'} data-chunk="" style={style} {...marks}>
      {held ? (
        <HeldNote />
      ) : (
        <table className="md-table md-chunk-table">
          <tbody className="md-tbody">
            <Rows stack={stack} rows={rows} />
          </tbody>
        </table>
      )}
    </div>
  );
});

/** The rows with the first item numbered as it stands in the whole list. */
function numbered(rows: ElementContent[], n: number): ElementContent[] {
  const at = rows.findIndex((r) => r.type === 'element' && r.tagName === 'li');
  if (at < 0) return rows;
  const li = rows[at] as Extract<ElementContent, { type: 'element' }>;
  const out = rows.slice();
  out[at] = { ...li, properties: { ...li.properties, value: String(n) } };
  return out;
}

const itemsIn = (rows: ElementContent[]) => rows.reduce((n, r) => n + (r.type === 'element' && r.tagName === 'li' ? 1 : 0), 0);

/**
 * A table or long list: its rows in chunks. A table's later chunks are
 * tables of their own: one table of thousands of rows is laid out whole for
 * every row added. Their columns take the same widths, the table's width
 * shared alike. The first chunk is drawn with the block, each later one
 * once it comes near the view.
 */
const BigNode = memo(function BigNode({ stack, unit, name }: { stack: Stack; unit: Extract<Unit, { k: 'big' }>; name: string }) {
  const table = unit.node.tagName === 'table';
  // Where nothing judges the view every chunk is drawn, and the list numbers its items itself.
  const ordered = unit.node.tagName === 'ol' && drawsByView();
  const start = Number(unit.node.properties?.start ?? 1);
  const chunks: ReactNode[] = [];
  let items = 0;
  for (let k = 0; k < unit.chunks.length; k++) {
    const rows = unit.chunks[k];
    chunks.push(k === 0 ? <Rows key={k} stack={stack} rows={rows} /> : <ChunkSlot key={k} stack={stack} rows={rows} table={table} name={`${name}c${k}`} first={ordered ? start + items : undefined} />);
    if (ordered) items += itemsIn(rows);
  }
  const drawn = toReact(stack, [unit.node], BIG_COMPONENTS);
  if (!table) {
    let all = 0;
    if (unit.node.tagName === 'ol') for (const rows of unit.chunks) all += itemsIn(rows);
    return (
      <LastNumberContext.Provider value={lastNumber(unit.node.properties?.start, all)}>
        <ChunksContext.Provider value={chunks}>{drawn}</ChunksContext.Provider>
      </LastNumberContext.Provider>
    );
  }
  return (
    <TableChunks.Provider value={{ chunks: chunks.slice(1), long: unit.chunks.length > 1 }}>
      <ChunksContext.Provider value={chunks.slice(0, 1)}>{drawn}</ChunksContext.Provider>
    </TableChunks.Provider>
  );
});

const rowsSize = (rows: ElementContent[]) => rows.reduce((n, row) => n + rowCost(row), 0);

/** What drawing a unit with its block costs: of a long table or list, its first chunk only. */
function unitCost(unit: Unit): number {
  if (unit.k !== 'big') return unit.size;
  return 1 + (unit.chunks.length ? rowsSize(unit.chunks[0]) : 0);
}

function UnitView({ stack, unit, name }: { stack: Stack; unit: Unit; name: string }) {
  switch (unit.k) {
    case 'code':
      return <CodeBlock language={unit.lang} code={unit.code} />;
    case 'node':
      return <HastNode stack={stack} node={unit.node} />;
    case 'big':
      return <BigNode stack={stack} unit={unit} name={name} />;
    case 'plain':
      return <ShownAsWritten text={unit.text} />;
  }
}

const groupCost = (blocks: (Unit[] | undefined)[]) => {
  let n = 0;
  for (const units of blocks) if (units) for (const u of units) n += unitCost(u);
  return n;
};

/** A run of blocks; `limit` is how many of their nodes may be drawn (Infinity: all). */
const Group = memo(function Group({ stack, blocks, limit, name }: { stack: Stack; blocks: (Unit[] | undefined)[]; limit: number; name: string }) {
  const out: ReactNode[] = [];
  let room = limit;
  for (let b = 0; b < blocks.length && room > 0; b++) {
    const units = blocks[b];
    if (!units) break;
    for (let u = 0; u < units.length && room > 0; u++) {
      const unit = units[u];
      const cost = unitCost(unit);
      if (cost > room && unit.k !== 'big') {
        room = 0;
        break;
      }
      out.push(<UnitView key={`${b}.${u}`} stack={stack} unit={unit} name={`${name}.${b}.${u}`} />);
      room -= cost;
    }
  }
  return <>{out}</>;
});

/**
 * A run of blocks drawn once it comes near the view, a frame's worth at a
 * time; until then a place of its height, which says that it is drawing
 * while it shows.
 */
const GroupSlot = memo(function GroupSlot({ stack, blocks, name }: { stack: Stack; blocks: (Unit[] | undefined)[]; name: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const near = useNear(ref, useContext(WholeContext));
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const drawn = useRef(0);
  const cost = groupCost(blocks);
  // In view, all of it now, as when drawn ahead while idle; near it, a frame's worth at a time.
  if (near === 'view' || near === 'ahead') drawn.current = cost;
  else if (near && drawn.current < cost) drawn.current += takeDrawing(cost - drawn.current, redraw);
  useEffect(() => () => stopWaiting(redraw), []);
  const firstUnit = blocks[0]?.[0];
  // Drawn once its first unit is: before, the group would show nothing. One
  // that draws nothing (link definitions) is drawn once its blocks are parsed.
  const held = cost === 0 ? blocks.some((b) => !b) : drawn.current === 0 || (!!firstUnit && firstUnit.k !== 'big' && drawn.current < Math.min(cost, unitCost(firstUnit)));
  const heldPx = useHeld(ref, held, name, () => blocksOfUnitsHeight(blocks), !!near && drawn.current < cost);
  useLayoutEffect(() => ownLook(ref.current), []);
  return (
    <div
      ref={ref}
      className={held ? 'md-group md-held' : 'md-group'}
      style={held ? { height: heldPx } : undefined}
      {...{ [HELD_ATTR]: held ? '' : undefined }}
      data-md-pending={near && drawn.current < cost ? '' : undefined}
    >
      {held ? <HeldNote /> : <Group stack={stack} blocks={blocks} limit={drawn.current >= cost ? Infinity : drawn.current} name={name} />}
    </div>
  );
});

interface Parsed {
  /** Each block's units; undefined while its parse has not come. */
  blocks: (Unit[] | undefined)[];
  groups: (Unit[] | undefined)[][];
  replied: boolean;
  busy: boolean;
  /** The length of the text the last reply was for. */
  length: number;
  /** Blocks whose rows are still coming, as far as they came: drawn once they are all there. */
  coming: Map<number, Unit[]>;
}

const emptyParsed = (): Parsed => ({ blocks: [], groups: [], replied: false, busy: true, length: -1, coming: new Map() });

/** Takes a reply: only the groups of blocks it changed are made anew. */
function applyReply(p: Parsed, msg: FromWorker): Parsed {
  const blocks = p.blocks.slice();
  if (msg.count >= 0) blocks.length = msg.count;
  const touched = new Set<number>();
  if (msg.count >= 0 && msg.count !== p.blocks.length) {
    for (let g = Math.floor(Math.min(msg.count, p.blocks.length) / BLOCKS_PER_GROUP); g * BLOCKS_PER_GROUP < Math.max(msg.count, p.blocks.length); g++) touched.add(g);
  }
  const coming = new Map(p.coming);
  for (const sent of msg.blocks) {
    if (sent.i >= blocks.length) continue;
    const old = coming.get(sent.i) ?? p.blocks[sent.i];
    const units = sent.units.map((u, j) => mergeUnit(u, old?.[j]));
    if (sent.more) {
      coming.set(sent.i, units);
      continue;
    }
    coming.delete(sent.i);
    blocks[sent.i] = units;
    touched.add(Math.floor(sent.i / BLOCKS_PER_GROUP));
  }
  for (const i of coming.keys()) if (i >= blocks.length) coming.delete(i);
  const groups = p.groups.slice(0, Math.ceil(blocks.length / BLOCKS_PER_GROUP));
  for (const g of touched) {
    if (g * BLOCKS_PER_GROUP >= blocks.length) continue;
    const run = blocks.slice(g * BLOCKS_PER_GROUP, (g + 1) * BLOCKS_PER_GROUP);
    groups[g] = run;
  }
  return { blocks, groups, replied: true, busy: msg.busy, length: msg.length, coming };
}

function mergeUnit(u: SentUnit, old: Unit | undefined): Unit {
  if (u === null) return old!;
  if (u.k !== 'big') return u;
  const was = old?.k === 'big' ? old.chunks : [];
  return { ...u, chunks: u.chunks.map((c, k) => c ?? was[k]) };
}

interface View {
  parsed: Parsed;
  turn: ParseTurn | null;
}

/**
 * A message's text drawn as Markdown. The parse runs in the worker: a
 * growing text sends only what is new, and only blocks whose drawing changed
 * come back; finished blocks are never parsed again. What came is drawn by
 * the view: a run of blocks (a chunk of a long table or list) once it comes
 * near it, a frame's worth at a time, so that no frame draws more than it
 * can however long the text, and what the user looks at comes first. Until
 * its parse comes, the text is shown as written.
 */
export const TextMarkdown = memo(function TextMarkdown({ text, idPrefix, live = false }: { text: string; idPrefix: string; live?: boolean }) {
  const stack = useMarkdownStack();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const view = useRef<View>({ parsed: emptyParsed(), turn: null });
  const v = view.current;
  const doc = useRef<HTMLDivElement>(null);
  const [whole, setWhole] = useState(false);

  const latest = useRef({ text, live, idPrefix });
  latest.current = { text, live, idPrefix };

  // Layout effects, so that the text goes out in the same task that drew it.
  useLayoutEffect(() => {
    const handle = openText((msg) => {
      view.current.parsed = applyReply(view.current.parsed, msg);
      turn.replied(!msg.busy);
      redraw();
    });
    let sent: { text: string; live: boolean; idPrefix: string } | null = null;
    const turn = parseTurn(
      doc.current!,
      () => {
        const now = latest.current;
        if (sent && sent.text === now.text && sent.live === now.live && sent.idPrefix === now.idPrefix) return false;
        sent = now;
        handle.set(now.text, now.live, now.idPrefix);
        return true;
      },
      () => latest.current.live,
    );
    view.current.turn = turn;
    return () => {
      turn.close();
      handle.close();
      view.current.turn = null;
      view.current.parsed = emptyParsed();
    };
  }, []);

  useLayoutEffect(() => {
    v.turn?.changed();
  });

  useLayoutEffect(() => {
    const el = doc.current;
    if (!el || whole) return;
    const drawAll = () => setWhole(true);
    el.addEventListener(DRAW_WHOLE_EVENT, drawAll);
    return () => el.removeEventListener(DRAW_WHOLE_EVENT, drawAll);
  }, [whole]);

  const { parsed } = v;
  const asWritten = !stack || !parsed.replied;
  const pending = asWritten || parsed.busy || parsed.length !== text.length;

  // Drawn as written, the text's height is followed; when its parse takes
  // its place above the view, the list moves by the change, as for a part
  // drawn there.
  const held = asWritten && !live;
  const writtenName = `${idPrefix}w`;
  const wasHeld = useRef(false);
  useLayoutEffect(() => (held && doc.current ? rememberHeight(doc.current, writtenName) : undefined), [held, writtenName]);
  useLayoutEffect(() => {
    const px = heightOf(writtenName);
    if (wasHeld.current && !held && px !== undefined) keepAbove(doc.current, px)();
    wasHeld.current = held;
  }, [held, writtenName]);
  // One element for the text as written and as parsed: its parse turn and drawWhole hold on to it.
  return (
    // A growing text is drawn whole, near the view or not: the turn's end keeps its elements.
    <WholeContext.Provider value={whole || live}>
      <div ref={doc} className="md-doc" data-md-pending={pending ? '' : undefined} {...{ [HELD_ATTR]: held ? '' : undefined }}>
        {/* A finished text waiting for its parse says that it is drawing, over the text: taking room, it moved what follows when it went. */}
        {held && (
          <div className="md-doc-note">
            <HeldNote />
          </div>
        )}
        {asWritten ? <PlainText text={text} /> : parsed.groups.map((blocks, g) => <GroupSlot key={g} stack={stack} blocks={blocks} name={`${idPrefix}g${g}`} />)}
      </div>
    </WholeContext.Provider>
  );
});

/** A whole text, finished. */
export const Markdown = memo(function Markdown({ text, idPrefix }: { text: string; idPrefix: string }) {
  return <TextMarkdown text={text} idPrefix={idPrefix} />;
});
