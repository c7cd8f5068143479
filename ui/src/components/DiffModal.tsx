// One file change in full, over the whole window. Escape closes it through the
// window's key rule, which looks at this dialog first. The dialog is part of
// the first script and is drawn at the click with its lines; only a long
// change is compared after that frame, so it never holds back the dialog.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useModalFocus } from './common/useModalFocus';
import { uiStore } from '../stores/uiStore';
import type { DiffRequest } from '../stores/types';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';
import { XIcon } from './common/icons';
import { cutForDiff, diffRows, sizeKB, type DiffRow, type RowKind } from './cards/cardRules';
import { fileNameOf } from './cards/ChangeCard';
import { nameTooltip, showControls, showName } from './common/controlMarks';

const ROW = { add: 'bg-green-500/10 text-green-600', remove: 'bg-destructive/10 text-destructive', same: '' } as const;
const MARK = { add: '+', remove: '-', same: ' ' } as const;

/** Consecutive lines of one kind, drawn as one block. */
interface Run {
  kind: RowKind;
  numbers: (number | null)[];
  lines: string[];
}

function runsOf(rows: DiffRow[]): Run[] {
  const runs: Run[] = [];
  for (const row of rows) {
    const last = runs[runs.length - 1];
    if (last && last.kind === row.kind) {
      last.numbers.push(row.number);
      last.lines.push(row.text);
    } else runs.push({ kind: row.kind, numbers: [row.number], lines: [row.text] });
  }
  return runs;
}

/** A file written anew: its old text removed, its new text added and numbered. */
function wholeRuns(before: string, after: string): Run[] {
  const lines = (text: string) => (text.endsWith('\n') ? text.slice(0, -1) : text).split('\n');
  const runs: Run[] = [];
  if (before) runs.push({ kind: 'remove', numbers: [], lines: lines(before) });
  if (after) {
    const added = lines(after);
    runs.push({ kind: 'add', numbers: added.map((_, i) => i + 1), lines: added });
  }
  return runs;
}

// A pre ends its last line at a final line feed: an empty last line needs a blank to be drawn.
const column = (lines: string[]) => {
  const text = lines.join('\n');
  return text.endsWith('\n') || text === '' ? `${text} ` : text;
};

/**
 * One run as three columns (numbers, marks, text) of preformatted text, not
 * a row per line: a change of tens of thousands of lines lays out at once.
 */
function RunBlock({ run, isNew }: { run: Run; isNew: boolean }) {
  return (
    <div className={`flex min-w-max ${isNew ? 'text-green-600' : ROW[run.kind]}`} data-kind={run.kind}>
      <pre className="w-12 shrink-0 select-none pr-2 text-right text-muted-foreground" data-column="number">
        {run.numbers.map((n) => n ?? '').join('\n')}
      </pre>
      {!isNew && (
        <pre className="w-4 shrink-0 select-none" data-column="mark">
          {`${MARK[run.kind]}\n`.repeat(run.lines.length)}
        </pre>
      )}
      <pre className="whitespace-pre" data-column="text">
        {showControls(column(run.lines))}
      </pre>
    </div>
  );
}

interface View {
  runs: Run[];
  cut: boolean;
  whole: boolean;
}

function viewOf(request: DiffRequest): View {
  const after = (request.after ?? '').replace(/\r\n/g, '\n');
  if (request.before) {
    const d = diffRows(request.before.replace(/\r\n/g, '\n'), after);
    return { runs: d.whole ? wholeRuns(d.whole.before, d.whole.after) : runsOf(d.rows), cut: d.cut, whole: d.whole !== null };
  }
  const cut = cutForDiff(after);
  const lines = cut.text.split('\n');
  return { runs: [{ kind: 'add', numbers: lines.map((_, i) => i + 1), lines }], cut: cut.cut, whole: false };
}

/**
 * Up to this many characters in both texts, the change is compared and drawn
 * with the dialog itself: a few hundred lines compare and lay out well within
 * a frame, however they differ.
 */
export const AT_ONCE_CHARS = 40_000;

/** The request's view: at once for a short change, else once the dialog has been drawn (null until then). */
function useView(request: DiffRequest): View | null {
  const atOnce = (request.before?.length ?? 0) + (request.after?.length ?? 0) <= AT_ONCE_CHARS;
  const now = useMemo(() => (atOnce ? viewOf(request) : null), [request, atOnce]);
  const later = useViewAfterPaint(request, !atOnce);
  return now ?? later;
}

function useViewAfterPaint(request: DiffRequest, wanted: boolean): View | null {
  const [done, setDone] = useState<{ request: DiffRequest; view: View } | null>(null);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    const work = () => live && setDone({ request, view: viewOf(request) });
    // After the next frame: the dialog shows before the comparison runs.
    const frame = requestAnimationFrame(() => setTimeout(work, 0));
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [request, wanted]);
  return done?.request === request ? done.view : null;
}

/** Lines drawn first of a long view, more than a screen holds: the rest follows a frame later. */
export const FIRST_LINES = 400;

const linesOf = (view: View) => view.runs.reduce((n, run) => n + run.lines.length, 0);

/** The view's runs up to its first FIRST_LINES lines. */
function firstPart(view: View): View {
  const runs: Run[] = [];
  let room = FIRST_LINES;
  for (const run of view.runs) {
    if (room <= 0) break;
    const n = Math.min(room, run.lines.length);
    runs.push(n === run.lines.length ? run : { kind: run.kind, numbers: run.numbers.slice(0, n), lines: run.lines.slice(0, n) });
    room -= n;
  }
  return { ...view, runs };
}

/**
 * What of the view to draw: a long one first up to a screenful, whose lines
 * then show while the rest of the text, which takes most of the time to lay
 * out, is drawn a frame later.
 */
function useDrawnPart(view: View | null): { shown: View | null; all: boolean } {
  const long = view !== null && linesOf(view) > FIRST_LINES;
  const [whole, setWhole] = useState<View | null>(null);
  useEffect(() => {
    if (!view || !long) return;
    let live = true;
    const frame = requestAnimationFrame(() => setTimeout(() => live && setWhole(view), 0));
    return () => {
      live = false;
      cancelAnimationFrame(frame);
    };
  }, [view, long]);
  if (!view) return { shown: null, all: false };
  return !long || whole === view ? { shown: view, all: true } : { shown: firstPart(view), all: false };
}

function DiffBody({ request }: { request: DiffRequest }) {
  const t = useTexts();
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, true);
  const isNew = !request.before;
  const after = request.after ?? '';
  const { shown: view, all } = useDrawnPart(useView(request));
  const title = isNew ? t('diff.newFile', { lines: after.replace(/\r\n/g, '\n').split('\n').length, size: sizeKB(after.replace(/\r\n/g, '\n')) }) : t('diff.changes', { fileName: fileNameOf(request.filePath) });
  return (
    <div ref={panelRef} tabIndex={-1} className="flex h-[80vh] w-[90vw] flex-col overflow-hidden rounded-xl border border-border bg-card shadow-xl outline-none" role="dialog" aria-modal="true" data-testid="diff-modal">
      <div className="flex items-center gap-3 border-b border-border px-4 py-2">
        <span className="font-medium" data-testid="diff-title">{showName(title)}</span>
        <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground" title={nameTooltip(request.filePath)}>
          {showName(request.filePath)}
        </span>
        <button type="button" aria-label="×" onClick={() => uiStore.getState().closeDiffModal()} data-testid="diff-close">
          <XIcon className="h-4 w-4" />
        </button>
      </div>
      {view?.whole && (
        <div className="border-b border-border px-4 py-1 text-xs text-muted-foreground" data-testid="diff-whole-note">
          {t('diff.wholeReplaced')}
        </div>
      )}
      {request.savedCut && (
        <div className="border-b border-border bg-warning/10 px-4 py-1 text-xs" data-testid="diff-saved-cut-note">
          {t('diff.savedCutNote')}
        </div>
      )}
      {view?.cut && (
        <div className="border-b border-border bg-warning/10 px-4 py-1 text-xs" data-testid="diff-cut-note">
          {t('diff.cutNote')}
        </div>
      )}
      {/* A stop of its own, so the keys scroll the changes. */}
      <div tabIndex={0} className="flex-1 overflow-auto font-mono text-xs outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring" data-testid="diff-rows" data-drawn={all ? 'all' : undefined}>
        {view ? (
          view.runs.map((run, i) => <RunBlock key={i} run={run} isNew={isNew} />)
        ) : (
          <p className="px-4 py-2 font-sans text-muted-foreground" role="status" data-testid="diff-computing">
            {t('diff.computing')}
          </p>
        )}
      </div>
    </div>
  );
}

export function DiffModal() {
  const request = useUIStore((s) => s.diffModal);
  // The dialog opens inside an element that is always there: an element added
  // to the root's children, or taken from them, has WebKit restyle the whole
  // window behind it, a third of a second over a long conversation.
  return (
    <div data-testid="diff-layer">
      {request && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm">
          <DiffBody request={request} />
        </div>
      )}
    </div>
  );
}
