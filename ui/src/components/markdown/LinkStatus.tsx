import { Fragment } from 'react';
import { NAME_CHARS, TOOLTIP_CHARS, markControls, showControls } from '../common/controlMarks';
import { useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { cutTarget, linkTarget, restPieces, type LinkTarget } from './linkTargets';

/**
 * A link's target as drawn: the host first and whole, the rest cut in its
 * middle, a mark after a host label or a word of the rest that mixes scripts.
 */
export function TargetText({ target, max = NAME_CHARS }: { target: LinkTarget; max?: number }) {
  const t = useTexts();
  const { head, rest, restMarks } = cutTarget(target, max);
  const mixed = t('link.mixedScripts');
  const mark = (key: string) => (
    <span key={key} className="control-mark mx-0.5" title={mixed} data-mark="mixed-scripts">
      {mixed}
    </span>
  );
  const pieces = restPieces(rest, restMarks);
  return (
    <>
      <span className="break-all" data-part="host">
        {showControls(head)}
      </span>
      {target.hostMixed && mark('host')}
      {pieces.map((piece, i) => (
        <Fragment key={i}>
          {showControls(piece)}
          {i < pieces.length - 1 && mark(`rest-${i}`)}
        </Fragment>
      ))}
    </>
  );
}

/** The same for a tooltip, which holds no elements. */
export function targetTooltip(target: LinkTarget, mixed: string): string {
  const { head, rest, restMarks } = cutTarget(target, TOOLTIP_CHARS);
  const shownRest = restPieces(rest, restMarks).map((piece) => markControls(piece)).join(` [${mixed}] `);
  return markControls(head) + (target.hostMixed ? ` [${mixed}] ` : '') + shownRest;
}

/**
 * The target of the link under the pointer or with the focus, at the
 * window's foot as a browser shows it: there at once, for the keyboard too,
 * before the link is opened. A long one wraps: the host is never pushed out.
 */
export function LinkStatus() {
  const href = useUIStore((s) => s.linkTarget);
  if (!href) return null;
  return (
    <div
      aria-hidden="true"
      className="pointer-events-none fixed bottom-0 left-0 z-50 max-w-[70vw] break-all rounded-tr-md border-r border-t border-border bg-background px-2 py-0.5 text-xs text-muted-foreground shadow-sm"
      data-testid="link-status"
    >
      <TargetText target={linkTarget(href)} />
    </div>
  );
}
