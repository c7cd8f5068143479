import { NAME_CHARS, cutText, showControls } from '../common/controlMarks';
import { useUIStore } from '../../hooks/stores';

/**
 * The target of the link under the pointer or with the focus, at the
 * window's foot as a browser shows it: there at once, for the keyboard too,
 * before the link is opened.
 */
export function LinkStatus() {
  const target = useUIStore((s) => s.linkTarget);
  if (!target) return null;
  return (
    <div
      aria-hidden="true"
      className="pointer-events-none fixed bottom-0 left-0 z-50 max-w-[70vw] truncate rounded-tr-md border-r border-t border-border bg-background px-2 py-0.5 text-xs text-muted-foreground shadow-sm"
      data-testid="link-status"
    >
      {showControls(cutText(target, 4 * NAME_CHARS))}
    </div>
  );
}
