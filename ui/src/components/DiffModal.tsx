// One file change in full, over the whole window. Escape closes it through the
// window's key rule, which looks at this dialog first.
import { useMemo, useRef } from 'react';
import { useModalFocus } from './common/useModalFocus';
import { uiStore } from '../stores/uiStore';
import type { DiffRequest } from '../stores/types';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';
import { XIcon } from './common/icons';
import { cutForDiff, diffRows, sizeKB } from './cards/cardRules';
import { fileNameOf } from './cards/ChangeCard';
import { showControls } from './common/controlMarks';

const ROW = { add: 'bg-green-500/10 text-green-600', remove: 'bg-destructive/10 text-destructive', same: '' } as const;
const MARK = { add: '+', remove: '-', same: ' ' } as const;

/**
 * A file written anew: the old text removed and the new one added, each one
 * block of three columns (numbers, marks, text) rather than a row per line,
 * so tens of thousands of lines lay out at once.
 */
function WholeBlock({ text, kind }: { text: string; kind: 'add' | 'remove' }) {
  const lines = (text.endsWith('\n') ? text.slice(0, -1) : text).split('\n');
  const numbers = kind === 'add' ? lines.map((_, i) => i + 1).join('\n') : '';
  const marks = `${MARK[kind]}\n`.repeat(lines.length);
  return (
    <div className={`flex min-w-max ${ROW[kind]}`} data-whole={kind}>
      <pre className="w-12 shrink-0 select-none pr-2 text-right text-muted-foreground">{numbers}</pre>
      <pre className="w-4 shrink-0 select-none">{marks}</pre>
      <pre className="whitespace-pre">{showControls(lines.join('\n'))}</pre>
    </div>
  );
}

function DiffBody({ request }: { request: DiffRequest }) {
  const t = useTexts();
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, true);
  const isNew = !request.before;
  const after = (request.after ?? '').replace(/\r\n/g, '\n');
  const view = useMemo(() => {
    if (!isNew) return diffRows(request.before.replace(/\r\n/g, '\n'), after);
    const cut = cutForDiff(after);
    return { rows: cut.text.split('\n').map((text, i) => ({ kind: 'add' as const, number: i + 1, text })), cut: cut.cut, whole: null };
  }, [isNew, request.before, after]);
  const title = isNew ? t('diff.newFile', { lines: after.split('\n').length, size: sizeKB(after) }) : t('diff.changes', { fileName: fileNameOf(request.filePath) });
  return (
    <div ref={panelRef} tabIndex={-1} className="flex h-[80vh] w-[90vw] flex-col overflow-hidden rounded-xl border border-border bg-card shadow-xl outline-none" role="dialog" aria-modal="true" data-testid="diff-modal">
      <div className="flex items-center gap-3 border-b border-border px-4 py-2">
        <span className="font-medium" data-testid="diff-title">{showControls(title)}</span>
        <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{showControls(request.filePath)}</span>
        <button type="button" aria-label="×" onClick={() => uiStore.getState().closeDiffModal()} data-testid="diff-close">
          <XIcon className="h-4 w-4" />
        </button>
      </div>
      {view.whole && (
        <div className="border-b border-border px-4 py-1 text-xs text-muted-foreground" data-testid="diff-whole-note">
          {t('diff.wholeReplaced')}
        </div>
      )}
      {view.cut && (
        <div className="border-b border-border bg-warning/10 px-4 py-1 text-xs" data-testid="diff-cut-note">
          {t('diff.cutNote')}
        </div>
      )}
      {/* A stop of its own, so the keys scroll the changes. */}
      <div tabIndex={0} className="flex-1 overflow-auto font-mono text-xs outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring" data-testid="diff-rows">
        {view.whole && (
          <>
            {view.whole.before && <WholeBlock text={view.whole.before} kind="remove" />}
            {view.whole.after && <WholeBlock text={view.whole.after} kind="add" />}
          </>
        )}
        {view.rows.map((row, i) => (
          <div key={i} className={`flex ${isNew ? 'text-green-600' : ROW[row.kind]}`} data-kind={row.kind}>
            <span className="w-12 shrink-0 select-none pr-2 text-right text-muted-foreground">{row.number ?? ''}</span>
            {!isNew && <span className="w-4 shrink-0 select-none">{MARK[row.kind]}</span>}
            <span className="whitespace-pre">{row.text === '' ? ' ' : showControls(row.text)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

export function DiffModal() {
  const request = useUIStore((s) => s.diffModal);
  if (!request) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/40 backdrop-blur-sm">
      <DiffBody request={request} />
    </div>
  );
}
