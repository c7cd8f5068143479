// The window-covering list of saved sessions that "/resume" opens; one click
// loads a session, which arrives later through the engine's events.
import { useEffect, useRef } from 'react';
import { useModalFocus } from '../common/useModalFocus';
import { useUIStore } from '../../hooks/stores';
import { resumeByIndex } from '../../stores/sidecarEvents';
import { uiStore } from '../../stores/uiStore';
import { XIcon } from '../common/icons';
import { nameTooltip, showName } from '../common/controlMarks';

const close = () => uiStore.getState().closeResumeModal();

function when(updatedAt: number): string {
  try {
    const text = new Date(updatedAt).toLocaleString();
    return text === 'Invalid Date' ? String(updatedAt) : text;
  } catch {
    return String(updatedAt);
  }
}

const HistoryIcon = () => (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" className="h-4 w-4" aria-hidden="true">
    <path d="M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5M12 7v5l3 3" />
  </svg>
);

export function ResumeDialog() {
  const list = useUIStore((s) => s.resumeModal);
  const language = useUIStore((s) => s.language);
  const open = !!list && list.length > 0;
  const panelRef = useRef<HTMLDivElement>(null);
  useModalFocus(panelRef, open);

  useEffect(() => {
    if (!open) return;
    // Not consumed: the window's own Escape rule sees the same press.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-background/80 backdrop-blur-sm" data-testid="resume-dialog">
      <div ref={panelRef} tabIndex={-1} role="dialog" aria-modal="true" className="flex max-h-[80vh] w-[720px] max-w-[92vw] flex-col rounded-xl border border-border bg-card shadow-2xl outline-none">
        <div className="flex items-center gap-2 border-b border-border px-4 py-3">
          <HistoryIcon />
          <span className="flex-1 font-semibold">{language === 'zh' ? '恢复历史会话' : 'Resume Session'}</span>
          <button type="button" aria-label="close" onClick={close} className="rounded p-1 hover:bg-muted" data-testid="resume-close">
            <XIcon />
          </button>
        </div>
        <div className="flex max-h-[60vh] flex-col gap-2 overflow-y-auto p-3">
          {list.map((entry, i) => (
            <button
              key={entry.id}
              type="button"
              onClick={() => {
                if (resumeByIndex(i + 1)) close();
              }}
              className="w-full rounded-lg border border-border px-3 py-2 text-left hover:border-accent/50 hover:bg-accent/5"
              data-testid="resume-entry"
            >
              <div className="flex items-center gap-2">
                <span className="font-mono text-xs text-muted-foreground">#{i + 1}</span>
                <span className="min-w-0 flex-1 truncate font-medium" title={nameTooltip(entry.title)}>
                  {showName(entry.title)}
                </span>
                <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">{entry.mode}</span>
              </div>
              <div className="text-xs text-muted-foreground">
                {when(entry.updatedAt)} · {entry.messageCount} msgs
              </div>
              {entry.workDir && (
                <div className="truncate text-xs text-muted-foreground" title={nameTooltip(entry.workDir)}>
                  {showName(entry.workDir)}
                </div>
              )}
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
