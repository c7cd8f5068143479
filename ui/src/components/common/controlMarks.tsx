// Hidden characters drawn as marks: see common/hiddenCharacters.ts for which
// they are and why.
import type { ReactNode } from 'react';
import { cutText } from '../../common/cutText';
import { hiddenPieces, type MarkKind } from '../../common/hiddenCharacters';

export { controlName, hasControls, withoutControls, type MarkKind } from '../../common/hiddenCharacters';

export function ControlMark({ name }: { name: string }) {
  return (
    <span className="control-mark" title={name} data-control={name}>
      {name}
    </span>
  );
}

/**
 * The text with every hidden character drawn as a mark; the text itself when
 * it has none. Names, paths and commands by default; `prose` for answer text.
 */
export function showControls(text: string, kind: MarkKind = 'name'): ReactNode {
  const pieces = hiddenPieces(text, kind);
  if (!pieces) return text;
  return pieces.map((p, i) => (typeof p === 'string' ? p : <ControlMark key={i} name={p.mark} />));
}

/** For attributes, which hold no elements: each hidden character written as "[U+202E]". */
export function markControls(text: string, kind: MarkKind = 'name'): string {
  const pieces = hiddenPieces(text, kind);
  return pieces ? pieces.map((p) => (typeof p === 'string' ? p : `[${p.mark}]`)).join('') : text;
}

// Single-line fields (a title, a folder, a branch) show a length a person can
// read; the tooltip holds more, and is bounded too: a title of a megabyte
// would otherwise be laid out whole on every drawing.
export const NAME_CHARS = 200;
export const TOOLTIP_CHARS = 1000;

export { cutMiddle, cutText } from '../../common/cutText';

/** A name, path, branch or title in a single-line field: cut, then marked. */
export const showName = (text: string, max = NAME_CHARS): ReactNode => showControls(cutText(text, max));

/** The same for its tooltip. */
export const nameTooltip = (text: string): string => markControls(cutText(text, TOOLTIP_CHARS));
