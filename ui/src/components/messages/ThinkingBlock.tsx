import { useEffect, useState } from 'react';
import type { TextKey } from '../../i18n';
import { BrainIcon, ChevronDown, ChevronRight } from '../common/icons';
import { BouncingDots } from './BouncingDots';
import { useTexts } from '../../hooks/useTexts';
import { showControls } from '../common/controlMarks';

export function thinkingTitleKey(durationMs: number | undefined, live: boolean): { key: TextKey; seconds?: string } {
  if (durationMs) return { key: 'thinking.thoughtFor', seconds: (durationMs / 1000).toFixed(1) };
  return { key: live ? 'thinking.thinking' : 'thinking.thought' };
}

export function ThinkingBlock({ text, durationMs, live, showThinking }: { text: string; durationMs?: number; live: boolean; showThinking: boolean }) {
  const t = useTexts();
  const [open, setOpen] = useState(showThinking);
  useEffect(() => setOpen(showThinking), [showThinking]);
  const title = thinkingTitleKey(durationMs, live);
  return (
    <div className="thinking-block rounded-lg border border-border bg-muted/30">
      <button type="button" className="flex w-full items-center gap-1.5 px-3 py-1.5 text-xs text-muted-foreground hover:text-foreground" onClick={() => setOpen((o) => !o)} aria-expanded={open}>
        {open ? <ChevronDown className="h-3.5 w-3.5" /> : <ChevronRight className="h-3.5 w-3.5" />}
        <BrainIcon className="h-3.5 w-3.5" />
        <span>{title.seconds ? t(title.key, { seconds: title.seconds }) : t(title.key)}</span>
        {live && <BouncingDots />}
      </button>
      {open && (
        <pre className="max-h-[300px] overflow-y-auto whitespace-pre-wrap break-words px-3 pb-2 font-mono text-[11px] leading-relaxed text-muted-foreground">
          {showControls(text, 'prose')}
          {live && <span className="ml-0.5 inline-block h-3 w-1.5 animate-pulse bg-muted-foreground align-middle" />}
        </pre>
      )}
    </div>
  );
}
