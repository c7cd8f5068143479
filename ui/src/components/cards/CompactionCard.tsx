// The row that stands where older messages were summarised.
import { useState } from 'react';
import { showControls } from '../common/controlMarks';
import type { Message } from '../../stores/types';
import { useTexts } from '../../hooks/useTexts';
import { ChevronDown, ChevronRight } from '../common/icons';

export const freedTokens = (before?: number, after?: number): string | null => {
  if (!before || !after || before - after === 0) return null;
  const d = before - after;
  return d > 1000 ? `${Math.round(d / 1000)}k` : String(d);
};

export function CompactionCard({ message }: { message: Message }) {
  const t = useTexts();
  const [open, setOpen] = useState(false);
  const meta = message.compactMeta;
  const freed = freedTokens(meta?.tokensBefore, meta?.tokensAfter);
  return (
    <div data-testid="compaction-card">
      <div className="flex items-center gap-2">
        <div className="flex-1 border-t border-dashed border-border" />
        <button type="button" onClick={() => setOpen(!open)} className="flex items-center gap-1.5 text-xs text-muted-foreground">
          {t('compact.title')}
          {meta && meta.messagesSummarized > 0 && <span>{t('compact.messages', { count: meta.messagesSummarized })}</span>}
          {freed && <span>{t('compact.tokensFreed', { tokens: freed })}</span>}
          {open ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
        </button>
        <div className="flex-1 border-t border-dashed border-border" />
      </div>
      {open && <div className="mt-2 max-h-96 overflow-y-auto whitespace-pre-wrap rounded-lg border border-border p-3 text-sm">{showControls(String(message.content ?? ''), 'prose')}</div>}
    </div>
  );
}
