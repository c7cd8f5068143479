// How tall a part of a message will be once drawn, guessed from its parse
// before it is drawn for the first time: the place it holds until then keeps
// the list's scroll bar and end near where they will be. The figures are
// those of the answer's styles (index.css, the code block's classes) in a
// column of 48rem.
import type { ElementContent, RootContent } from 'hast';
import type { Unit } from './markdownWire';

const PROSE_LINE = 25.8;
const PROSE_CHARS = 92;
const BLOCK_GAP = 10;
const CODE_LINE = 20.3;
/** A code block's head, padding, border and margins. */
const CODE_FRAME = 30 + 24 + 2 + 16;
const TABLE_LINE = 22.3;
/** A row's padding and rule. */
const ROW_FRAME = 17;
const TABLE_FRAME = 2 + 22;
const TABLE_WIDTH_CHARS = 100;
const ITEM_GAP = 7;

type Node = ElementContent | RootContent;

function charsOf(node: Node): number {
  if (node.type === 'text') return node.value.length;
  if ('children' in node) {
    let n = 0;
    for (const c of node.children) n += charsOf(c as Node);
    return n;
  }
  return 0;
}

const lines = (chars: number, perLine: number) => Math.max(1, Math.ceil(chars / perLine));

function codeLines(text: string): number {
  let n = 1;
  for (let at = text.indexOf('\n'); at >= 0 && at < text.length - 1; at = text.indexOf('\n', at + 1)) n++;
  return n;
}

const isElement = (n: Node): n is Extract<Node, { type: 'element' }> => n.type === 'element';

/** A table row: its tallest cell, its columns sharing the width alike. */
export function rowHeight(row: Node): number {
  if (!isElement(row)) return 0;
  const cells = row.children.filter(isElement);
  const per = TABLE_WIDTH_CHARS / Math.max(1, cells.length);
  let most = 1;
  for (const c of cells) most = Math.max(most, lines(charsOf(c), per));
  return ROW_FRAME + most * TABLE_LINE;
}

/** A list item, or a row of a table. */
export function itemHeight(node: Node): number {
  if (!isElement(node)) return 0;
  if (node.tagName === 'tr') return rowHeight(node);
  return blocksHeight(node.children as Node[], 1.5) + ITEM_GAP;
}

/** Blocks one after another; `indent` in characters a nested block loses. */
function blocksHeight(nodes: Node[], indent = 0): number {
  let h = 0;
  let inline = 0;
  for (const n of nodes) {
    if (n.type === 'text' || (isElement(n) && !BLOCKS.has(n.tagName))) inline += charsOf(n);
    else if (isElement(n)) {
      if (inline) h += lines(inline, PROSE_CHARS - indent) * PROSE_LINE;
      inline = 0;
      h += nodeHeight(n, indent);
    }
  }
  if (inline) h += lines(inline, PROSE_CHARS - indent) * PROSE_LINE;
  return h;
}

const BLOCKS = new Set(['p', 'div', 'ul', 'ol', 'li', 'table', 'thead', 'tbody', 'tr', 'blockquote', 'pre', 'hr', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'section', 'details', 'dl', 'dt', 'dd']);

function nodeHeight(node: Node, indent = 0): number {
  if (!isElement(node)) return node.type === 'text' && node.value.trim() ? PROSE_LINE : 0;
  switch (node.tagName) {
    case 'hr':
      return 20;
    case 'h1':
    case 'h2':
    case 'h3':
    case 'h4':
    case 'h5':
    case 'h6':
      return 30 + lines(charsOf(node), 60) * 27;
    case 'pre':
      return CODE_FRAME + codeLines(charsOf(node) ? textOf(node) : '') * CODE_LINE;
    case 'table': {
      let h = TABLE_FRAME;
      for (const part of node.children) if (isElement(part)) for (const row of part.children) h += rowHeight(row);
      return h;
    }
    case 'ul':
    case 'ol': {
      let h = 20;
      for (const item of node.children) h += itemHeight(item);
      return h;
    }
    case 'blockquote':
      return 30 + blocksHeight(node.children as Node[], indent + 2);
    default:
      return BLOCKS.has(node.tagName) ? blocksHeight(node.children as Node[], indent) : lines(charsOf(node), PROSE_CHARS - indent) * PROSE_LINE;
  }
}

function textOf(node: Node): string {
  if (node.type === 'text') return node.value;
  return 'children' in node ? node.children.map((c) => textOf(c as Node)).join('') : '';
}

/** The height of the rows of a long table or the items of a long list. */
export function rowsHeight(rows: ElementContent[]): number {
  let h = 0;
  for (const r of rows) h += itemHeight(r);
  return h;
}

/** One drawn unit of a block, its rows as well for a long table or list. */
export function unitHeight(unit: Unit): number {
  switch (unit.k) {
    case 'code':
      return CODE_FRAME + codeLines(unit.code) * CODE_LINE;
    case 'plain':
      return lines(unit.text.length, PROSE_CHARS) * PROSE_LINE + 20;
    case 'node':
      return nodeHeight(unit.node);
    case 'big': {
      let h = nodeHeight(unit.node);
      for (const c of unit.chunks) h += rowsHeight(c);
      return h;
    }
  }
}

/** A run of blocks; a block not parsed yet counts as a line. */
export function blocksOfUnitsHeight(blocks: (Unit[] | undefined)[]): number {
  let h = 0;
  for (const units of blocks) {
    if (!units) h += PROSE_LINE;
    else for (const u of units) h += unitHeight(u);
    h += BLOCK_GAP;
  }
  return Math.max(PROSE_LINE, h - BLOCK_GAP);
}
