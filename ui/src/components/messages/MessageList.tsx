import { memo, useRef } from 'react';
import { type Message, type SessionState, type Stream, type ToolsState } from '../../stores';
import { ChevronDown, MonitorIcon } from '../common/icons';
import { CompactionCard } from '../cards/CompactionCard';
import { AssistantMessage, textOf } from './AssistantMessage';
import { UserBubble } from './UserBubble';
import { liveTurnParts, progressCount } from './timeline';
import { useFrameSelector } from './useFrameSelector';
import { useScrollFollow } from './useScrollFollow';
import { useRevealed } from './useRevealed';
import { useSettled } from './useSettled';
import { useActiveSessionId, useToolsStore } from '../../hooks/stores';
import { sessionStore } from '../../stores';
import { useTexts } from '../../hooks/useTexts';

interface Shown {
  messages: Message[] | undefined;
  stream: Stream | undefined;
}
const sameShown = (a: Shown, b: Shown) => a.messages === b.messages && a.stream === b.stream;

/** Desktop-action progress shows only in its own session (anywhere when that is not known). */
const progressOf = (tools: ToolsState, sessionId: string | null) =>
  tools.cuaProgressSessionId === null || tools.cuaProgressSessionId === sessionId ? tools.cuaProgress : null;

const StoredMessage = memo(function StoredMessage({ message }: { message: Message }) {
  if (message.isCompactSummary) return <CompactionCard message={message} />;
  if (message.role === 'user') return <UserBubble text={textOf(message.content)} attachments={message.attachments} finished />;
  return <AssistantMessage message={message} live={false} finished />;
});

function LiveTurn({ stream }: { stream: Stream }) {
  const parts = liveTurnParts(stream, Date.now());
  return (
    <>
      {parts.map((p) => (p.kind === 'user' ? <UserBubble key={p.key} text={p.text} /> : <AssistantMessage key={p.key} message={p.message} live={p.live} />))}
    </>
  );
}

function CuaProgressNote({ value }: { value: unknown }) {
  const text = typeof value === 'string' ? value : JSON.stringify(value, null, 2);
  return (
    <div className="rounded-lg border border-border bg-muted/30 p-3" data-testid="cua-progress">
      <div className="mb-1.5 flex items-center gap-1.5 text-xs font-medium text-muted-foreground">
        <MonitorIcon className="h-3.5 w-3.5" />
        CUA Running
      </div>
      <pre className="whitespace-pre-wrap break-words font-mono text-xs">{text}</pre>
    </div>
  );
}

export function MessageList() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  // Tokens arrive faster than frames: the list reads the conversation once per frame.
  const { messages, stream } = useFrameSelector<SessionState, Shown>(
    sessionStore,
    sessionId ?? '',
    (s) => ({ messages: sessionId ? s.messages[sessionId] : undefined, stream: sessionId ? s.streaming[sessionId] : undefined }),
    sameShown,
  );
  const cuaProgress = useToolsStore((s) => progressOf(s, sessionId));
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const list = messages ?? [];
  const progress = progressCount(stream, list.length, cuaProgress);
  const { isAtBottom, jumpToLatest } = useScrollFollow(listRef, endRef, sessionId, progress);
  useSettled(listRef, sessionId);
  const start = useRevealed(sessionId, list.length);
  const shown = start > 0 ? list.slice(start) : list;

  return (
    <div className="relative min-h-0 flex-1">
      <div ref={listRef} className="h-full overflow-y-auto" data-testid="message-list">
        <div className="mx-auto flex max-w-3xl flex-col gap-6 px-4 py-6">
          {shown.map((m) => (
            <StoredMessage key={m.id} message={m} />
          ))}
          {stream && <LiveTurn stream={stream} />}
          {cuaProgress != null && <CuaProgressNote value={cuaProgress} />}
          <div ref={endRef} tabIndex={-1} className="h-px outline-none" />
        </div>
      </div>
      {!isAtBottom && (
        <button
          type="button"
          title={t('messages.scrollToBottom')}
          aria-label={t('messages.scrollToBottom')}
          onClick={jumpToLatest}
          className="absolute bottom-3 left-1/2 flex h-8 w-8 -translate-x-1/2 items-center justify-center rounded-full border border-border bg-background shadow-lg hover:bg-muted"
        >
          <ChevronDown />
        </button>
      )}
    </div>
  );
}
