// One message's Markdown, parsed a block at a time as its text grows. Runs
// in the parse worker (in tests, the same module run in the page).
//
// The text is cut into blocks that parse alike alone and in the whole text
// (markdownBlocks.ts); each finished block is parsed once, and only the open
// last one again as the text grows. What ties blocks together is carried
// across: link reference definitions anywhere in the message resolve in
// every block, and a block that may use a label is parsed again when that
// label's definition comes or changes. Footnotes number and list themselves
// over the whole text, so a message with footnote definitions is parsed
// whole.
import type { Definition, Nodes as MdastNodes, Root as MdastRoot } from 'mdast';
import type { Element, ElementContent, Nodes as HastNodes, Root as HastRoot, RootContent } from 'hast';
import { unified, type Processor } from 'unified';
import remarkParse from 'remark-parse';
import remarkRehype from 'remark-rehype';
import { urlAttributes } from 'html-url-attributes';
import { normalizeIdentifier } from 'micromark-util-normalize-identifier';
import { decodeString } from 'micromark-util-decode-string';
import { FOOTNOTE_LABEL, rehypePlugins, remarkPlugins } from './markdownPlugins';
import { BlockSplitter, fencedCode, TABLE_DELIMITER_ROW } from './markdownBlocks';
import { boundMarkdown } from './markdownBounds';
import { MESSAGE_COST, CHUNKS_FROM, ROWS_PER_CHUNK, SENT_NODES } from './markdownLimits';
import { plainUnit, sizeOf, type SentBlock, type SentUnit, type Unit } from './markdownWire';

// ---- The parser, with the definitions of the rest of the message ----

/** The definitions known while one block is parsed, read by the parser's label rule. */
let seed: { has(key: string): boolean } | null = null;

interface Defined {
  includes(id: string): boolean;
  push(id: string): void;
}

// The parser keeps the labels it has seen defined in a list of its own; a
// construct tried at the start of the text hands it one that also holds the
// message's other definitions, before any reference is looked up (the
// parser reads inline text only once the blocks are done). It never matches
// anything.
const SEEDED = new WeakSet<object>();
const seedConstruct = {
  tokenize(this: { parser: { defined: Defined | string[] } }, _effects: unknown, _ok: unknown, nok: (code: number | null) => unknown) {
    const parser = this.parser;
    if (!SEEDED.has(parser)) {
      SEEDED.add(parser);
      const own = new Set<string>();
      const known = seed;
      parser.defined = { includes: (id: string) => own.has(id) || (known?.has(id) ?? false), push: (id: string) => void own.add(id) };
    }
    return nok;
  },
};

function remarkSeed(this: Processor) {
  const data = this.data() as { micromarkExtensions?: unknown[] };
  // Tried at the start of the first line whatever it holds, as a container would be, and on flow lines after.
  (data.micromarkExtensions ??= []).push({ document: { null: [seedConstruct] }, flow: { null: [seedConstruct] } });
}

/** What one parse found and needs, filled in by the step between the parser and hast. */
interface Found {
  defs: Definition[];
  refs: Set<string>;
  footnotes: boolean;
  /** The definitions of other blocks this one uses: before it, and after it. */
  inject: (refs: Set<string>, own: Set<string>) => [Definition[], Definition[]];
}
let found: Found | null = null;

/** A label as the parser compares them: from its source text. */
const keyOf = (label: string) => normalizeIdentifier(label);
/** The same for a parsed node, whose identifier is its source label normalised and lower-cased. */
const keyOfNode = (node: { identifier: string }) => node.identifier.toUpperCase();

function remarkCollect() {
  return (tree: MdastRoot) => {
    const f = found;
    if (!f) return;
    const own = new Set<string>();
    const walk = (node: MdastNodes) => {
      switch (node.type) {
        case 'definition':
          f.defs.push(node);
          own.add(keyOfNode(node));
          return;
        case 'linkReference':
        case 'imageReference':
          f.refs.add(keyOfNode(node));
          break;
        case 'footnoteDefinition':
          f.footnotes = true;
          break;
      }
      if ('children' in node) for (const child of node.children) walk(child as MdastNodes);
    };
    walk(tree);
    const [before, after] = f.inject(f.refs, own);
    if (before.length || after.length) tree.children = [...before, ...tree.children, ...after];
  };
}

const safeProtocol = /^(https?|ircs?|mailto|xmpp)$/i;

/** The page's own address rule for links and images: as react-markdown has it. */
function safeUrl(value: string): string {
  const colon = value.indexOf(':');
  const questionMark = value.indexOf('?');
  const numberSign = value.indexOf('#');
  const slash = value.indexOf('/');
  if (
    colon === -1 ||
    (slash !== -1 && colon > slash) ||
    (questionMark !== -1 && colon > questionMark) ||
    (numberSign !== -1 && colon > numberSign) ||
    safeProtocol.test(value.slice(0, colon))
  ) {
    return value;
  }
  return '';
}

/**
 * The drawing's last steps before its components: HTML in the text stays
 * text, addresses pass the address rule, and only code keeps where it stood
 * in the source (whether it spans lines decides how it is drawn).
 */
function finish(node: HastNodes) {
  if (node.type === 'element') {
    for (const key in urlAttributes) {
      if (!Object.hasOwn(node.properties, key)) continue;
      const test = urlAttributes[key];
      if (test === null || test.includes(node.tagName)) node.properties[key] = safeUrl(String(node.properties[key] || ''));
    }
    if (node.tagName === 'code' && node.position) {
      node.position = { start: { line: node.position.start.line, column: 0 }, end: { line: node.position.end.line, column: 0 } };
    } else delete node.position;
  } else delete (node as { position?: unknown }).position;
  if ('children' in node) {
    const children = node.children as HastNodes[];
    for (let i = 0; i < children.length; i++) {
      const child = children[i];
      if (child.type === 'raw') children[i] = { type: 'text', value: child.value };
      else finish(child);
    }
  }
}

const processors = new Map<string, ReturnType<typeof makeProcessor>>();

function makeProcessor(prefix: string) {
  return unified()
    .use(remarkParse)
    .use(remarkPlugins)
    .use(remarkSeed)
    .use(remarkCollect)
    .use(remarkRehype, { allowDangerousHtml: true, clobberPrefix: prefix, footnoteLabelProperties: FOOTNOTE_LABEL })
    .use(rehypePlugins)
    .freeze();
}

function processorFor(prefix: string) {
  let p = processors.get(prefix);
  if (!p) {
    // Only a message with footnotes makes element ids: few prefixes are ever in use.
    if (processors.size > 64) processors.clear();
    p = makeProcessor(prefix);
    processors.set(prefix, p);
  }
  return p;
}

/** Parses a text into hast, with the message's other definitions. */
function parseText(text: string, prefix: string, known: { has(key: string): boolean }, f: Found): HastRoot {
  const processor = processorFor(prefix);
  seed = known;
  found = f;
  try {
    const tree = processor.runSync(processor.parse(text)) as HastRoot;
    finish(tree);
    return tree;
  } finally {
    seed = null;
    found = null;
  }
}

// ---- Units: what the page draws ----

const isBlank = (node: RootContent | ElementContent) => node.type === 'text' && node.value.trim() === '';

function chunked(rows: ElementContent[]): ElementContent[][] {
  const chunks: ElementContent[][] = [];
  for (let i = 0; i < rows.length; i += ROWS_PER_CHUNK) chunks.push(rows.slice(i, i + ROWS_PER_CHUNK));
  return chunks;
}

/** A top-level node as units: long tables and lists have their rows in chunks. */
function unitOf(node: RootContent): Unit {
  if (node.type === 'element') {
    if (node.tagName === 'table') {
      const body = node.children.findIndex((c) => c.type === 'element' && c.tagName === 'tbody');
      const tbody = node.children[body] as Element | undefined;
      const rows = tbody?.children.filter((c) => !isBlank(c)) ?? [];
      if (tbody && rows.length > 0) {
        const shell: Element = { ...node, children: node.children.map((c, i) => (i === body ? { ...tbody, children: [] } : c)) };
        return { k: 'big', node: shell, chunks: chunked(rows), size: sizeOf(node) };
      }
    } else if (node.tagName === 'ul' || node.tagName === 'ol') {
      const items = node.children.filter((c) => !isBlank(c));
      if (items.length > CHUNKS_FROM) return { k: 'big', node: { ...node, children: [] }, chunks: chunked(items), size: sizeOf(node) };
    }
  }
  return { k: 'node', node, size: sizeOf(node) };
}

/** HTML shown as text: the only text at the top of a parse. */
const isText = (u: Unit | undefined) => u?.k === 'node' && u.node.type === 'text';

/** The same text with the line feed that stands before it in the whole text parsed at once. */
const afterLineFeed = (u: Unit): Unit => (u.k === 'node' && u.node.type === 'text' ? { ...u, node: { ...u.node, value: '\n' + u.node.value } } : u);

function unitsOf(tree: HastRoot): Unit[] {
  const units: Unit[] = [];
  for (const c of tree.children) {
    if (isBlank(c)) continue;
    const unit = unitOf(c);
    // Between two HTML blocks shown as text, the line feed that parts them shows as a space.
    units.push(isText(unit) && isText(units[units.length - 1]) ? afterLineFeed(unit) : unit);
  }
  return units;
}


function codeUnit(code: { language?: string; code: string }): Unit {
  const lang = code.language === undefined ? undefined : decodeString(code.language);
  // Its frame, header and button draw about a dozen elements; each 16 KiB piece of a long one another.
  return { k: 'code', lang, code: code.code, size: 12 + Math.ceil(code.code.length / 16_384) };
}

// ---- One message ----

interface Block {
  text: string;
  units: Unit[];
  /** The keys of the definitions it holds, and those it may use (every bracketed label in its text). */
  defs: Definition[];
  labels: string[];
  /** Parsed with definitions that changed since. */
  stale: boolean;
  /** The estimated parse cost it took of the message's budget. */
  cost: number;
  /** What was last sent of it: each unit's JSON, a long unit's per chunk. */
  sent: { json: string; chunks?: string[] }[] | null;
  /** It starts with HTML shown as text, after a block that ends with some: drawn after a line feed. */
  joined?: boolean;
  /** A long table's or list's chunks: only a chunk whose rows changed is parsed again. */
  chunks?: { text: string; rows: ElementContent[]; shell: Element }[];
}

/** A block that is one table and nothing else, as its head (header and delimiter lines) and row lines; null for any other. */
function tableLines(text: string): { head: string; rows: string[] } | null {
  const first = text.indexOf('\n');
  const second = first < 0 ? -1 : text.indexOf('\n', first + 1);
  if (second < 0 || !text.slice(0, first).includes('|') || !TABLE_DELIMITER_ROW.test(text.slice(first + 1, second))) return null;
  const rows: string[] = [];
  let at = second + 1;
  let end = text.length;
  while (end > at && (text[end - 1] === '\n' || text[end - 1] === ' ' || text[end - 1] === '\t')) end--;
  while (at < end) {
    const nl = text.indexOf('\n', at);
    const stop = nl < 0 || nl >= end ? end : nl + 1;
    const line = text.slice(at, stop);
    if (line.trim() === '') return null;
    rows.push(line.endsWith('\n') ? line : line + '\n');
    at = stop;
  }
  return { head: text.slice(0, second + 1), rows };
}

/** The one table (or list) a parse made, with its body's rows (its items); null when it made anything else. */
function onlyOne(tree: HastRoot, list: boolean): { shell: Element; rows: ElementContent[] } | null {
  const nodes = tree.children.filter((c) => !isBlank(c));
  const node = nodes[0];
  if (nodes.length !== 1 || node.type !== 'element') return null;
  if (list) return node.tagName === 'ul' || node.tagName === 'ol' ? { shell: node, rows: node.children.filter((c) => !isBlank(c)) } : null;
  if (node.tagName !== 'table') return null;
  const tbody = node.children.find((c): c is Element => c.type === 'element' && c.tagName === 'tbody');
  return { shell: node, rows: tbody ? tbody.children.filter((c) => !isBlank(c)) : [] };
}

const ITEM_AT_MARGIN = /^(?:([-*+])|\d{1,9}([.)]))(?:[ \t]|$)/;

/**
 * A block that is one tight list and nothing else, as its items' lines; null
 * for any other. A blank line may make a list loose, which shows in every
 * item; a definition or a footnote in one item is used by others.
 */
function listItems(text: string): string[] | null {
  if (text.includes(']:') || text.includes('[^')) return null;
  let end = text.length;
  while (end > 0 && text[end - 1] === '\n') end--;
  const items: string[] = [];
  let marker: string | null = null;
  for (let at = 0; at < end; ) {
    const nl = text.indexOf('\n', at);
    const stop = nl < 0 || nl >= end ? end : nl + 1;
    const line = text.slice(at, stop);
    at = stop;
    if (line.trim() === '') return null;
    if (line[0] === ' ' || line[0] === '\t') {
      if (items.length === 0) return null;
      items[items.length - 1] += line;
      continue;
    }
    // Text at the margin that opens no item of the same list (a lazy line, a rule, another list) ends it here.
    const m = ITEM_AT_MARGIN.exec(line);
    const kind = m ? (m[1] ?? m[2]) : null;
    if (!kind || (marker !== null && kind !== marker)) return null;
    marker = kind;
    items.push(line);
  }
  if (items.length > 0 && !items[items.length - 1].endsWith('\n')) items[items.length - 1] += '\n';
  return items;
}

/** A long table or list as its chunks' common head and its rows' lines; null for any other block. */
function chunksOf(text: string): { head: string; rows: string[]; list: boolean } | null {
  const table = tableLines(text);
  if (table) return table.rows.length > CHUNKS_FROM ? { ...table, list: false } : null;
  if (!ITEM_AT_MARGIN.test(text)) return null;
  const items = listItems(text);
  return items && items.length > CHUNKS_FROM ? { head: '', rows: items, list: true } : null;
}

const LABEL = /\[((?:[^[\]\\]|\\[\s\S]){1,999})\]/g;

function labelsOf(text: string): string[] {
  if (!text.includes(']')) return [];
  const out = new Set<string>();
  for (const m of text.matchAll(LABEL)) out.add(keyOf(m[1]));
  return [...out];
}

export class MarkdownDoc {
  private raw = '';
  private normAt = 0;
  private norm = '';
  private prefix = '';
  private splitter = new BlockSplitter();
  private blocks: Block[] = [];
  /** Every definition of each label, by block; the first one counts. */
  private defs = new Map<string, { block: number; node: Definition }[]>();
  /** Blocks that may use each label. */
  private users = new Map<string, Set<number>>();
  private whole = false;
  private wholeBlock: Block | null = null;
  /** Blocks whose drawing changed since the last `take`. */
  private changed = new Set<number>();
  private countSent = -1;
  private spent = 0;
  /** Blocks from this one on still wait for their parse. */
  private next = 0;
  /** The parse threw: the text is drawn as written from now on. */
  private failed = false;
  /** The chunks of a long block parsed so far, when a slice ended inside it. */
  private begun: { block: number; chunks: NonNullable<Block['chunks']> } | null = null;

  /** How much of the text has come. */
  get length(): number {
    return this.raw.length;
  }

  /** Takes the text from `at` on (0: a new text). */
  update(at: number, text: string, live: boolean, prefix: string) {
    if (at === 0 || at !== this.raw.length) this.reset(prefix);
    else if (prefix !== this.prefix) {
      // Only footnotes make element ids: a text without them keeps its parse.
      this.prefix = prefix;
      if (this.wholeBlock) this.wholeBlock.text = '\u0000';
    }
    this.raw += text;
    // Line ends as the parser reads them; a CR at the end may be the start of a CR LF still to come.
    let fresh = this.raw.slice(this.normAt);
    let held = 0;
    if (live && fresh.endsWith('\r')) {
      fresh = fresh.slice(0, -1);
      held = 1;
    }
    this.normAt = this.raw.length - held;
    if (fresh) this.norm += fresh.replace(/\r\n?/g, '\n');
    if (this.failed) {
      this.changed.add(0);
      return;
    }
    if (this.whole) {
      this.next = 0;
      return;
    }
    const from = this.splitter.update(this.norm);
    const texts = this.splitter.blocks;
    for (let i = from; i < this.blocks.length; i++) {
      if (i < texts.length && this.blocks[i].text === texts[i]) continue;
      this.drop(i);
    }
    this.next = Math.min(this.next, from);
    if (this.blocks.length > texts.length) this.blocks.length = texts.length;
  }

  private reset(prefix: string) {
    this.raw = '';
    this.normAt = 0;
    this.norm = '';
    this.prefix = prefix;
    this.splitter = new BlockSplitter();
    this.blocks = [];
    this.defs.clear();
    this.users.clear();
    this.whole = false;
    this.wholeBlock = null;
    this.changed.clear();
    this.countSent = -1;
    this.spent = 0;
    this.next = 0;
    this.failed = false;
    this.begun = null;
  }

  /** Gives up the parse: the whole text is drawn as written, as past a budget. */
  fail() {
    this.failed = true;
    this.changed.add(0);
  }

  /** Forgets a block's parse, and what it defined: blocks that used those definitions are parsed again. */
  private drop(i: number) {
    const b = this.blocks[i];
    if (!b) return;
    this.spent -= b.cost;
    for (const key of b.labels) this.users.get(key)?.delete(i);
    for (const def of b.defs) {
      const key = keyOfNode(def);
      const list = this.defs.get(key);
      if (!list) continue;
      const first = list[0];
      const rest = list.filter((d) => d.block !== i);
      if (rest.length) this.defs.set(key, rest);
      else this.defs.delete(key);
      if (first.block === i) this.staleUsers(key, i);
    }
    b.defs = [];
    b.labels = [];
    b.cost = 0;
    b.text = '\u0000dropped';
  }

  private staleUsers(key: string, except: number) {
    const users = this.users.get(key);
    if (!users) return;
    for (const u of users) {
      if (u === except || !this.blocks[u]) continue;
      this.blocks[u].stale = true;
      this.next = Math.min(this.next, u);
    }
  }

  /** Whether blocks are still waiting for their parse. */
  get busy(): boolean {
    if (this.failed) return false;
    if (this.whole) return this.wholeBlock?.text !== this.norm;
    const texts = this.splitter.blocks;
    for (let i = this.next; i < texts.length; i++) {
      const b = this.blocks[i];
      if (!b || b.text !== texts[i] || b.stale) return true;
    }
    return false;
  }

  /** Parses waiting blocks until `deadline` (performance.now()), at least one. */
  work(deadline: number) {
    if (this.failed) return;
    if (this.whole) {
      this.parseWhole();
      return;
    }
    const texts = this.splitter.blocks;
    let first = true;
    for (let i = this.next; i < texts.length; i++) {
      const b = this.blocks[i];
      if (b && b.text === texts[i] && !b.stale) {
        if (i === this.next) this.next = i + 1;
        continue;
      }
      if (!first && performance.now() >= deadline) return;
      first = false;
      // A long table or list is parsed in chunks, and may stop between two: the rest comes in the next slice.
      if (!this.parseBlock(i, texts[i], deadline)) return;
      if (this.whole) {
        this.parseWhole();
        return;
      }
      // A definition that came may make an earlier block stale: go back to it.
      if (this.next < i) i = this.next - 1;
      else this.next = i + 1;
    }
  }

  /** Parses block `i`; false when its chunks are not all parsed by `deadline`. */
  private parseBlock(i: number, text: string, deadline = Infinity): boolean {
    const old = this.blocks[i];
    if (old && old.text !== text) this.drop(i);
    else if (old) {
      this.spent -= old.cost;
      old.cost = 0;
    }
    const block: Block = { text, units: [], defs: [], labels: [], stale: false, cost: 0, sent: old?.sent ?? null };
    const code = fencedCode(text);
    if (code) {
      block.units = [codeUnit(code)];
    } else {
      const labels = labelsOf(text);
      for (const key of labels) {
        let set = this.users.get(key);
        if (!set) this.users.set(key, (set = new Set()));
        set.add(i);
      }
      block.labels = labels;
      if (this.spent >= MESSAGE_COST) {
        block.units = [plainUnit(text)];
      } else {
        const bounded = boundMarkdown(text);
        block.cost = bounded.cost;
        this.spent += bounded.cost;
        const table = !bounded.rest && !(old?.stale) ? this.inChunks(i, bounded.markdown, old?.chunks, deadline) : null;
        if (table === 'later') {
          this.spent -= bounded.cost;
          return false;
        }
        if (table) {
          block.units = [table.unit];
          block.chunks = table.chunks;
          this.blocks[i] = block;
          this.changed.add(i);
          return true;
        }
        const f = this.found(i);
        const tree = parseText(bounded.markdown, this.prefix, this.defs, f);
        if (f.footnotes) {
          this.whole = true;
          this.blocks[i] = block;
          return true;
        }
        block.units = unitsOf(tree);
        if (bounded.rest) block.units.push(plainUnit(bounded.rest));
        block.defs = f.defs;
        for (const def of f.defs) this.define(keyOfNode(def), i, def);
      }
    }
    this.blocks[i] = block;
    this.changed.add(i);
    return true;
  }

  /**
   * A long table or list parsed a chunk of rows at a time. A table's row
   * depends on its own line and the table's head alone, so each chunk is
   * parsed with the head. A list's item depends on its own lines alone when
   * the list is tight and no item defines what another uses, so each chunk
   * is a run of its items. Each chunk is checked to make one table or list
   * of all its rows; anything else is parsed whole. A slice may end between
   * two chunks: those parsed are kept for the next.
   */
  private inChunks(i: number, text: string, before: Block['chunks'], deadline: number): { unit: Unit; chunks: NonNullable<Block['chunks']> } | null | 'later' {
    const cut = chunksOf(text);
    if (!cut) return null;
    const done: NonNullable<Block['chunks']> = [];
    // Chunks parsed in an earlier slice, for the same block.
    const begun = this.begun?.block === i ? this.begun.chunks : undefined;
    let parsed = 0;
    for (let k = 0; k * ROWS_PER_CHUNK < cut.rows.length; k++) {
      const rows = cut.rows.slice(k * ROWS_PER_CHUNK, (k + 1) * ROWS_PER_CHUNK);
      const chunkText = cut.head + rows.join('');
      const kept = before?.[k]?.text === chunkText ? before[k] : begun?.[k]?.text === chunkText ? begun[k] : undefined;
      if (kept) {
        done.push(kept);
        continue;
      }
      if (parsed > 0 && performance.now() >= deadline) {
        this.begun = { block: i, chunks: done };
        return 'later';
      }
      parsed++;
      const got = onlyOne(parseText(chunkText, this.prefix, this.defs, this.found(i)), cut.list);
      if (!got || got.rows.length !== rows.length) return null;
      done.push({ text: chunkText, rows: got.rows, shell: got.shell });
    }
    if (this.begun?.block === i) this.begun = null;
    const first = done[0].shell;
    let shell: Element;
    if (cut.list) {
      // The list holds tasks when any of its items is one.
      const tasks = done.some((p) => String(p.shell.properties.className ?? '').includes('contains-task-list'));
      shell = { ...first, properties: { ...first.properties, ...(tasks ? { className: ['contains-task-list'] } : {}) }, children: [] };
    } else {
      const body = first.children.findIndex((c) => c.type === 'element' && c.tagName === 'tbody');
      shell = { ...first, children: first.children.map((c, j) => (j === body ? { ...(c as Element), children: [] } : c)) };
    }
    const chunks = done.map((p) => p.rows);
    const size = sizeOf(shell) + chunks.reduce((n, rows) => n + rows.reduce((m, r) => m + sizeOf(r), 0), 0);
    return { unit: { k: 'big', node: shell, chunks, size }, chunks: done };
  }

  /** The collecting step's hooks for block `i`: the definitions of other blocks that it uses. */
  private found(i: number): Found {
    return {
      defs: [],
      refs: new Set(),
      footnotes: false,
      inject: (refs, own) => {
        const before: Definition[] = [];
        const after: Definition[] = [];
        for (const key of refs) {
          const first = this.defs.get(key)?.[0];
          if (!first || first.block === i) continue;
          if (first.block < i) before.push(first.node);
          else if (!own.has(key)) after.push(first.node);
        }
        return [before, after];
      },
    };
  }

  private define(key: string, block: number, node: Definition) {
    let list = this.defs.get(key);
    if (!list) this.defs.set(key, (list = []));
    if (list.some((d) => d.block === block)) return;
    const was = list[0];
    list.push({ block, node });
    list.sort((a, b) => a.block - b.block);
    if (list[0] !== was) this.staleUsers(key, block);
  }

  private parseWhole() {
    if (this.wholeBlock?.text === this.norm) return;
    const bounded = boundMarkdown(this.norm);
    const f: Found = { defs: [], refs: new Set(), footnotes: false, inject: () => [[], []] };
    const tree = parseText(bounded.markdown, this.prefix, { has: () => false }, f);
    const units = unitsOf(tree);
    if (bounded.rest) units.push(plainUnit(bounded.rest));
    const sent = this.wholeBlock?.sent ?? this.blocks[0]?.sent ?? null;
    this.wholeBlock = { text: this.norm, units, defs: [], labels: [], stale: false, cost: 0, sent };
    this.changed.add(0);
  }

  /** Whether block `i` follows HTML shown as text with some of its own: the line feed between them shows. */
  private join(i: number) {
    const b = this.blocks[i];
    if (!b) return;
    let joined = false;
    // Only a block that starts with such text looks back: past thousands of definitions, which draw nothing.
    if (isText(b.units[0])) {
      let j = i - 1;
      while (this.blocks[j]?.units.length === 0) j--;
      const last = this.blocks[j]?.units;
      joined = !!last && isText(last[last.length - 1]);
    }
    if (joined !== !!b.joined) {
      b.joined = joined;
      this.changed.add(i);
    }
  }

  /** What changed since the last call, as the page takes it: each changed block with the units it sent before left out. */
  take(): { count: number; blocks: SentBlock[] } | null {
    if (this.failed) {
      if (this.changed.size === 0) return null;
      this.changed.clear();
      this.countSent = 1;
      return { count: 1, blocks: [{ i: 0, units: [plainUnit(this.norm)] }] };
    }
    const count = this.whole ? 1 : this.blocks.length;
    if (this.changed.size === 0 && count === this.countSent) return null;
    if (!this.whole) {
      const changed = [...this.changed].sort((a, b) => a - b);
      changed.forEach((i, n) => {
        this.join(i);
        // The next block that draws anything: blocks of definitions alone draw nothing. A changed one is joined in its own turn.
        const until = n + 1 < changed.length ? changed[n + 1] : Infinity;
        let k = i + 1;
        while (k < until && this.blocks[k]?.units.length === 0) k++;
        if (k < until) this.join(k);
      });
    }
    const out: SentBlock[] = [];
    const later: number[] = [];
    const room = { nodes: SENT_NODES };
    for (const i of [...this.changed].sort((a, b) => a - b)) {
      const b = this.whole ? this.wholeBlock : this.blocks[i];
      if (!b || i >= count) continue;
      const sent = sendUnits(b, room);
      if (sent.cut) later.push(i);
      out.push(sent.cut ? { i, units: sent.units, more: true } : { i, units: sent.units });
    }
    this.changed.clear();
    for (const i of later) this.changed.add(i);
    this.countSent = count;
    return { count, blocks: out };
  }

  /** The last `take` held rows back for lack of room: the next one sends them. */
  get left(): boolean {
    return this.changed.size > 0;
  }
}

// A table's kept chunks keep their rows: each is written out once, not on every update of the table.
const chunkJsons = new WeakMap<ElementContent[], string>();
function chunkJson(rows: ElementContent[]): string {
  let json = chunkJsons.get(rows);
  if (json === undefined) chunkJsons.set(rows, (json = JSON.stringify(rows)));
  return json;
}

/**
 * A block's units with what was sent before at the same place left out, and
 * what is sent kept for next time. A long unit's new chunks go as far as
 * `room` holds their nodes, one at least; `cut` says that some wait.
 */
function sendUnits(b: Block, room: { nodes: number }): { units: SentUnit[]; cut: boolean } {
  const before = b.sent ?? [];
  const now: { json: string; chunks?: string[] }[] = [];
  let cut = false;
  const units = (b.joined ? [afterLineFeed(b.units[0]), ...b.units.slice(1)] : b.units).map((u, j): SentUnit => {
    const old = before[j];
    if (u.k === 'big') {
      const json = JSON.stringify(u.node) + u.size;
      const all = u.chunks.map(chunkJson);
      const known = (k: number) => old?.chunks?.[k] === all[k];
      let upTo = all.length;
      let taken = 0;
      for (let k = 0; k < all.length; k++) {
        if (known(k)) continue;
        const nodes = u.chunks[k].reduce((n, r) => n + sizeOf(r), 0);
        if (taken > 0 && nodes > room.nodes) {
          upTo = k;
          cut = true;
          break;
        }
        taken++;
        room.nodes -= nodes;
      }
      const chunks = all.slice(0, upTo);
      now.push({ json, chunks });
      if (old?.chunks && old.json === json && old.chunks.length === chunks.length && chunks.every((_, k) => known(k))) return null;
      return { k: 'big', node: u.node, size: u.size, chunks: u.chunks.slice(0, upTo).map((c, k) => (known(k) ? null : c)) };
    }
    const json = JSON.stringify(u);
    now.push({ json });
    return old && !old.chunks && old.json === json ? null : u;
  });
  b.sent = now;
  return { units, cut };
}
