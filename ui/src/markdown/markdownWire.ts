// What passes between the page and the Markdown worker.
import type { Element, ElementContent, RootContent } from 'hast';

const sizes = new WeakMap<object, number>();
/** The hast nodes a node draws, itself included; kept per node, since a chunk's rows are costed again at every drawing. */
export function sizeOf(node: ElementContent | RootContent): number {
  let n = sizes.get(node);
  if (n !== undefined) return n;
  n = 1;
  if ('children' in node) for (const c of node.children) n += sizeOf(c);
  sizes.set(node, n);
  return n;
}

/** One unit drawn of a block. `size` counts the hast nodes it draws. */
export type Unit =
  | { k: 'code'; lang?: string; code: string; size: number }
  | { k: 'node'; node: RootContent; size: number }
  /** A long table or list: `node` without its rows (a table's body rows, a list's items), which come in `chunks`. */
  | { k: 'big'; node: Element; chunks: ElementContent[][]; size: number }
  /** Text past a budget, drawn as written, with a note that it was. */
  | { k: 'plain'; text: string; size: number };

/** A unit as sent: null where it is the one sent before at that place; a long unit's chunks likewise. */
export type SentUnit = null | Exclude<Unit, { k: 'big' }> | { k: 'big'; node: Element; chunks: (ElementContent[] | null)[]; size: number };

export interface SentBlock {
  i: number;
  units: SentUnit[];
  /** More of its rows come in the next message: the block is drawn once they are all there. */
  more?: true;
}

export type ToWorker =
  /** The text from `at` on (0: all of it); `prefix` names the element ids of the message. */
  | { type: 'text'; id: number; at: number; text: string; live: boolean; prefix: string }
  | { type: 'close'; id: number };

/** The id of the worker's first message, sent once it runs: no text has it. */
export const READY = 0;

export interface FromWorker {
  id: number;
  /** How many blocks the text has now. */
  count: number;
  blocks: SentBlock[];
  /** More of this text is still being parsed. */
  busy: boolean;
  /** How much of the text the worker had when it sent this. */
  length: number;
  /** Sent as a slice of this text begins, when the worker's last message was about another text. */
  working?: true;
}

/** A text drawn as written: a piece of a few elements per 16 KiB. */
export const plainUnit = (text: string): Unit => ({ k: 'plain', text, size: 3 + Math.ceil(text.length / 16_384) });
