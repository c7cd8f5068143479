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
import { nameTooltip, showControls, showName } from './common/controlMarks';

const ROW = { add: 'bg-green-500/10 text-green-600', remove: 'bg-destructive/10 text-destructive', same: '' } as const;
const MARK = { add: '+', remove: '-', same: ' ' } as const;

function DiffBody({ request }: { request: DiffRequest }) {
  const t = useTexts();
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, true);
  const isNew = !request.before;
  const after = (request.after ?? '').replace(/\r\n/g, '\n');
  const view = useMemo(() => {
    if (!isNew) return diffRows(request.before.replace(/\r\n/g, '\n'), after);
    const cut = cutForDiff(after);
    return { rows: cut.text.split('\n').map((text, i) => ({ kind: 'add' as const, number: i + 1, text })), cut: cut.cut };
  }, [isNew, request.before, after]);
  const title = isNew ? t('diff.newFile', { lines: after.split('\n').length, size: sizeKB(after) }) : t('diff.changes', { fileName: fileNameOf(request.filePath) });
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
      {view.cut && (
        <div className="border-b border-border bg-warning/10 px-4 py-1 text-xs" data-testid="diff-cut-note">
          {t('diff.cutNote')}
        </div>
      )}
      {/* A stop of its own, so the keys scroll the changes. */}
      <div tabIndex={0} className="flex-1 overflow-auto font-mono text-xs outline-none focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-ring" data-testid="diff-rows">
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
