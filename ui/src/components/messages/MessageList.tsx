import { memo, useRef } from 'react';
import { type Message, type SessionState, type Stream } from '../../stores';
import { ChevronDown, MonitorIcon } from '../common/icons';
import { CompactionCard } from '../cards/CompactionCard';
import { AssistantMessage, textOf } from './AssistantMessage';
import { UserBubble } from './UserBubble';
import { liveTurnParts, progressCount, type LivePart } from './timeline';
import { useFrameSelector } from './useFrameSelector';
import { useScrollFollow } from './useScrollFollow';
import { ITEM_ATTR, useMessageFeed } from './useMessageFeed';
import { useRevealed } from './useRevealed';
import { VIEW_ROOT_ATTR } from '../markdown/nearView';
import { useSettled } from './useSettled';
import { useActiveSessionId, useToolsStore } from '../../hooks/stores';
import { sessionStore } from '../../stores';
import { useTexts } from '../../hooks/useTexts';
import { ownLook } from '../common/lookByView';

interface Shown {
  messages: Message[] | undefined;
  stream: Stream | undefined;
}
const sameShown = (a: Shown, b: Shown) => a.messages === b.messages && a.stream === b.stream;
// Only the live turn growing waits for the stream's pace; a message, the
// turn's start and its end are drawn at the next frame.
const streamGrew = (a: Shown, b: Shown) => a.messages === b.messages && !!a.stream && !!b.stream;

type Row = { key: string; stored: Message; live?: undefined } | { key: string; live: LivePart; stored?: undefined };

/**
 * A stored message or a piece of the live turn. Both draw the same views at
 * the same place, so the message a turn becomes keeps the turn's elements.
 * A stored message is drawn again only when its record changes.
 */
const RowView = memo(
  function RowView({ row }: { row: Row }) {
    const m = row.stored;
    if (m) {
      if (m.isCompactSummary) return <CompactionCard message={m} />;
      if (m.role === 'user') return <UserBubble text={textOf(m.content)} attachments={m.attachments} cut={m.contentCut} />;
      return <AssistantMessage message={m} live={false} />;
    }
    const part = row.live;
    return part.kind === 'user' ? <UserBubble text={part.text} /> : <AssistantMessage message={part.message} live={part.live} />;
  },
  (a, b) => a.row.stored !== undefined && a.row.stored === b.row.stored,
);

interface TurnKeys {
  session: string | null;
  /** Turns seen in this session, so that each turn's live keys are new. */
  turn: number;
  streaming: boolean;
  /** Messages before the live turn, and the keys its pieces are drawn under. */
  base: number;
  keys: string[];
  /** Messages made from a turn, by id, to the key they were drawn under live. */
  madeFrom: Map<string, string>;
}

/**
 * Keys that carry the live turn's elements over to the messages made from
 * it when it ends, so the end of a long turn redraws in place instead of
 * building the whole turn again.
 */
function useTurnKeys(sessionId: string | null, list: Message[], stream: Stream | undefined) {
  const ref = useRef<TurnKeys | null>(null);
  if (ref.current === null || ref.current.session !== sessionId) {
    ref.current = { session: sessionId, turn: 0, streaming: false, base: 0, keys: [], madeFrom: new Map() };
  }
  const k = ref.current;
  const parts = stream ? liveTurnParts(stream, Date.now()) : [];
  if (stream) {
    if (!k.streaming) k.turn++;
    k.streaming = true;
    k.base = list.length;
    k.keys = parts.map((p) => `live${k.turn}:${p.key}`);
  } else if (k.streaming) {
    k.streaming = false;
    if (list.length === k.base + k.keys.length) k.keys.forEach((key, j) => k.madeFrom.set(list[k.base + j].id, key));
    k.keys = [];
  }
  return { parts, keyOf: (m: Message) => k.madeFrom.get(m.id) ?? m.id, liveKeys: k.keys };
}

/** The newest message the user wrote, by id. */
function lastFromUser(list: Message[]): string | null {
  for (let i = list.length - 1; i >= 0; i--) if (list[i].role === 'user' && !list[i].isCompactSummary) return list[i].id;
  return null;
}

const fromUser = (row: Row) => (row.stored ? row.stored.role === 'user' && !row.stored.isCompactSummary : row.live.kind === 'user');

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
    streamGrew,
  );
  // The desktop agent's progress is the page's, not a session's: it shows under whichever session is open.
  const cuaProgress = useToolsStore((s) => s.cuaProgress);
  const listRef = useRef<HTMLDivElement>(null);
  const feedRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const list = messages ?? [];
  const progress = progressCount(stream, list.length, cuaProgress);
  const { isAtBottom, jumpToLatest } = useScrollFollow(listRef, endRef, sessionId, progress, lastFromUser(list));
  useSettled(listRef, sessionId);
  const start = useRevealed(sessionId, list.length);
  const shown = start > 0 ? list.slice(start) : list;
  const { parts, keyOf, liveKeys } = useTurnKeys(sessionId, list, stream);
  const rows: Row[] = shown.map((m) => ({ key: keyOf(m), stored: m }));
  parts.forEach((p, j) => rows.push({ key: liveKeys[j], live: p }));
  const feed = useMessageFeed(listRef, feedRef, rows.map((r) => r.key), sessionId);
  const total = start + rows.length;

  return (
    <div className="relative min-h-0 flex-1">
      {/* Its size never comes from its content, so a change inside it is laid
          out and repainted in the list alone; without this, each one lays out
          the page around it and the window repaints the sidebar and composer. */}
      {/* The browser's own scroll anchoring is off: it moved the list when rows
          above were laid out, which read as the user scrolling away. The
          list keeps its place itself (useScrollFollow). A control the focus
          scrolls to stops short of the jump button at the bottom. */}
      <div ref={listRef} className="h-full overflow-y-auto [contain:size_layout] [overflow-anchor:none] [scroll-padding-block:0.5rem_3.25rem]" data-testid="message-list" {...{ [VIEW_ROOT_ATTR]: '' }}>
        <div className="mx-auto flex max-w-3xl flex-col gap-6 px-4 py-6">
          <div ref={feedRef} role="feed" aria-label={t('messages.conversation')} aria-busy={stream ? true : undefined} className="flex flex-col gap-6" onKeyDown={feed.onKeyDown} onFocus={feed.onFocus} onBlur={feed.onBlur}>
            {rows.map((row, i) => (
              <article
                key={row.key}
                ref={ownLook}
                {...{ [ITEM_ATTR]: row.key }}
                tabIndex={row.key === feed.current ? 0 : -1}
                aria-posinset={start + i + 1}
                aria-setsize={total}
                aria-label={t(fromUser(row) ? 'messages.fromUser' : 'messages.fromAssistant')}
                className="feed-item rounded-lg"
              >
                <RowView row={row} />
              </article>
            ))}
          </div>
          {cuaProgress != null && <CuaProgressNote value={cuaProgress} />}
          <div ref={endRef} tabIndex={-1} className="h-px outline-none" />
        </div>
      </div>
      {/* The jump button comes and goes inside a place of its own: added or
          taken out beside the list, it had the web view go over the whole
          conversation again, over a second each time in a long one (End,
          Home on a message). */}
      <div className="absolute bottom-3 left-1/2 -translate-x-1/2">
        {!isAtBottom && (
          <button
            type="button"
            title={t('messages.scrollToBottom')}
            aria-label={t('messages.scrollToBottom')}
            onClick={jumpToLatest}
            className="flex h-8 w-8 items-center justify-center rounded-full border border-border bg-background shadow-lg hover:bg-muted"
          >
            <ChevronDown />
          </button>
        )}
      </div>
    </div>
  );
}
