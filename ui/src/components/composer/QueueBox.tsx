// The box of messages waiting behind the running turn, with Steer and the
// discard of each row. The list keeps its last row in view.
import { useEffect, useRef } from 'react';
import { useActiveSessionId, useAgentsStore, useSessionStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { XIcon } from '../common/icons';
import { discardQueued, steerQueued } from '../../flows/queue';
import { useComposer } from './useComposer';
import { cutText, NAME_CHARS, showControls } from '../common/controlMarks';

const ATTACHMENT_ONLY_ROW = '(attachment only)';

export function QueueBox() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const queue = useComposer((s) => (sessionId ? s.queues[sessionId] : undefined));
  const running = useSessionStore((s) => !!sessionId && !!s.streaming[sessionId]);
  const stopping = useAgentsStore((s) => !!sessionId && s.stopState[sessionId] === 'stopping');
  const listRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = listRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [queue]);
  if (!queue || queue.length === 0) return null;
  return (
    <div className="rounded-lg border border-border bg-muted/40 px-3 py-2 text-xs" data-testid="queue-box">
      <div className="flex items-center gap-2">
        <span className="flex-1 text-muted-foreground">{t('queue.willSend')}</span>
        {running && !stopping && (
          <button
            type="button"
            title={t('queue.steerTip')}
            onClick={() => void steerQueued()}
            className="rounded-md border border-border px-2 py-0.5 hover:bg-muted"
            data-testid="queue-steer"
          >
            {t('queue.steer')}
          </button>
        )}
      </div>
      <div ref={listRef} className="mt-1 max-h-[52px] overflow-y-auto">
        {queue.map((q, i) => (
          <div key={q.id} className="flex items-center gap-1" data-testid="queue-row">
            <span className="min-w-0 flex-1 truncate">{showControls(`${i + 1}. ${cutText(q.text, NAME_CHARS) || ATTACHMENT_ONLY_ROW}`, 'prose')}</span>
            <button type="button" title={t('queue.discard')} aria-label={t('queue.discard')} onClick={() => discardQueued(q.id)}>
              <XIcon className="h-3 w-3" />
            </button>
          </div>
        ))}
      </div>
    </div>
  );
}
