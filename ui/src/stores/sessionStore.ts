import { makeStore } from './makeStore';
import { isText, without } from '../common/values';
import { createSaver, isFiniteNumber, isRecord, readStoredObject, readText, tellStorageFull, writeText } from './persist';
import {
  IMAGE_PLACEHOLDER,
  cutMessageForSave,
  nextMessageTimestamp,
  randomChars,
  splitAtSteering,
  summarizeTurn,
  type TurnPart,
} from './algorithms';
import {
  MODES,
  type Attachment,
  type ByMode,
  type BySession,
  type FileChange,
  type Message,
  type Mode,
  type Session,
  type Stream,
  type TokenUsage,
  type ToolCall,
  type ToolResult,
} from './types';
import { SESSIONS_ROOM, WIDE, changeTexts, contentText, cutChangeTexts, fitToRoom, plainText, storedBytes, type BulkyText, type Fitted } from './savedRoom';
import { namesTexts, restoreSaved, saveWithTexts, savedFormsVersion, takeTextRefs, withTextRefs, writeRecordNow, type RecordWriter } from './savedTexts';
import { agentsStore } from './agentsStore';
import { changesStore } from './changesStore';
import { toolsStore } from './toolsStore';
import { uiStore } from './uiStore';

export const SESSIONS_STORAGE_KEY = 'nalvo-sessions';
/** The generation of the record under SESSIONS_STORAGE_KEY, beside it so that the record keeps its shape. */
export const SESSIONS_GENERATION_KEY = 'nalvo-sessions-generation';
/** A turn being received is saved this often, as far as it has come. */
export const STREAM_SAVE_MS = 500;
export const SAVED_MESSAGES_PER_SESSION = 200;
export const RECENTLY_COMPLETED_MS = 5000;

export interface SessionState {
  sessions: ByMode<Session[]>;
  activeSessionId: ByMode<string | null>;
  messages: BySession<Message[]>;
  streaming: BySession<Stream>;
  recentlyCompleted: BySession<true>;

  setSessions(mode: Mode, list: Session[]): void;
  addSession(mode: Mode, session: Session): void;
  setActiveSession(mode: Mode, id: string | null): void;
  pinSession(mode: Mode, id: string, pinned: boolean): void;
  renameSession(mode: Mode, id: string, title: string): void;
  setSessionWorktree(mode: Mode, id: string, branch: string | null, baseBranch?: string | null): void;
  deleteSession(mode: Mode, id: string): void;
  appendUserMessage(sessionId: string, message: Message): void;
  setSessionMessages(sessionId: string, list: Message[]): void;
  clearMessages(sessionId: string): void;
  startStreaming(sessionId: string): void;
  appendStreamToken(text: string, sessionId?: string): void;
  appendStreamThinking(text: string, sessionId?: string): void;
  addStreamToolCall(call: Omit<ToolCall, 'timestamp'> & { timestamp?: number }, sessionId?: string): void;
  updateStreamToolCall(id: string, fields: Partial<ToolCall>, sessionId?: string): void;
  addStreamToolResult(result: ToolResult, sessionId?: string): void;
  addStreamChange(change: FileChange, sessionId?: string): void;
  setStreamVisionEscalated(flag: boolean, sessionId?: string): void;
  addSteeredMessage(text: string, sessionId?: string): void;
  finalizeStream(usage?: TokenUsage, sessionId?: string): void;
}

export const byMode = <T>(make: () => T): ByMode<T> =>
  ({ chat: make(), cowork: make(), code: make(), cua: make() }) as ByMode<T>;

// ---- Loading: wrong-shaped parts fall back to their defaults, one by one ----

const textOrNull = (v: unknown) => (isText(v) ? v : null);

function loadSession(v: unknown, mode: Mode): Session | null {
  if (!isRecord(v) || !isText(v.id) || v.id === '') return null;
  const s: Session = {
    id: v.id,
    mode,
    title: isText(v.title) ? v.title : '',
    createdAt: isFiniteNumber(v.createdAt) ? v.createdAt : 0,
    updatedAt: isFiniteNumber(v.updatedAt) ? v.updatedAt : isFiniteNumber(v.createdAt) ? v.createdAt : 0,
    messageCount: isFiniteNumber(v.messageCount) ? v.messageCount : 0,
    workDir: textOrNull(v.workDir),
    pinned: v.pinned === true,
  };
  if ('worktreeBranch' in v) s.worktreeBranch = textOrNull(v.worktreeBranch);
  if ('worktreeBaseBranch' in v) s.worktreeBaseBranch = textOrNull(v.worktreeBaseBranch);
  return s;
}

function loadAttachment(v: unknown): Attachment | null {
  if (!isRecord(v) || (v.type !== 'image' && v.type !== 'file')) return null;
  const a: Attachment = {
    name: isText(v.name) ? v.name : v.type,
    type: v.type,
    mimeType: isText(v.mimeType) ? v.mimeType : '',
    size: isFiniteNumber(v.size) ? v.size : 0,
  };
  // The saved placeholder is no picture: the attachment keeps its name only.
  if (isText(v.data) && v.data !== IMAGE_PLACEHOLDER) a.data = v.data;
  if (isText(v.content)) a.content = v.content;
  if (isText(v.path)) a.path = v.path;
  return a;
}

const recordList = <T>(v: unknown, pick: (x: Record<string, unknown>) => boolean): T[] | undefined =>
  Array.isArray(v) ? (v.filter((x) => isRecord(x) && pick(x)) as T[]) : undefined;

function loadMessage(v: unknown): Message | null {
  if (!isRecord(v) || !isText(v.id) || (v.role !== 'user' && v.role !== 'assistant')) return null;
  const m = { ...v } as unknown as Message;
  m.content = isText(v.content) ? v.content : '';
  m.timestamp = isFiniteNumber(v.timestamp) ? v.timestamp : 0;
  const optional = <K extends keyof Message>(key: K, value: Message[K] | undefined) => {
    if (value === undefined) delete m[key];
    else m[key] = value;
  };
  optional(
    'attachments',
    Array.isArray(v.attachments)
      ? v.attachments.map(loadAttachment).filter((a): a is Attachment => a !== null)
      : undefined,
  );
  optional('thinking', isText(v.thinking) ? v.thinking : undefined);
  optional('thinkingDurationMs', isFiniteNumber(v.thinkingDurationMs) ? v.thinkingDurationMs : undefined);
  const results = recordList<ToolResult>(v.toolResults, (r) => isText(r.id));
  // No turn runs across a reload: a call stored as running has stopped.
  const calls = recordList<ToolCall>(v.toolCalls, (c) => isText(c.id) && isText(c.name));
  optional('toolCalls', calls && settleCalls(calls, results));
  optional('toolResults', results);
  optional('changes', recordList<FileChange>(v.changes, (c) => isText(c.filePath)));
  optional('visionEscalated', typeof v.visionEscalated === 'boolean' ? v.visionEscalated : undefined);
  optional('isCompactSummary', typeof v.isCompactSummary === 'boolean' ? v.isCompactSummary : undefined);
  optional('compactMeta', isRecord(v.compactMeta) ? (v.compactMeta as unknown as Message['compactMeta']) : undefined);
  optional('contentCut', v.contentCut === true ? true : undefined);
  // Said once, at the start that finds it: the next save writes it without the flag.
  if ((m as unknown as Record<string, unknown>).interrupted === true) interruptedAtLoad.add(m.id);
  delete (m as unknown as Record<string, unknown>).interrupted;
  return m;
}

/** Ids of the loaded messages that are what was saved of a turn the program did not live to finish. */
const interruptedAtLoad = new Set<string>();

export function loadSessionsSaved(): Pick<SessionState, 'sessions' | 'activeSessionId' | 'messages'> {
  return sessionsFromStored(readStoredObject(SESSIONS_STORAGE_KEY));
}

function sessionsFromStored(stored: Record<string, unknown>): Pick<SessionState, 'sessions' | 'activeSessionId' | 'messages'> {
  interruptedAtLoad.clear();
  const storedSessions = isRecord(stored.sessions) ? stored.sessions : {};
  const storedActive = isRecord(stored.activeSessionId) ? stored.activeSessionId : {};
  const sessions = byMode<Session[]>(() => []);
  const activeSessionId = byMode<string | null>(() => null);
  for (const mode of MODES) {
    const list = storedSessions[mode];
    if (Array.isArray(list)) {
      sessions[mode] = list.map((s) => loadSession(s, mode)).filter((s): s is Session => s !== null);
    }
    const active = storedActive[mode];
    if (isText(active) && active !== '') activeSessionId[mode] = active;
  }
  const messages: BySession<Message[]> = {};
  if (isRecord(stored.messages)) {
    for (const [id, list] of Object.entries(stored.messages)) {
      if (Array.isArray(list)) messages[id] = list.map(loadMessage).filter((m): m is Message => m !== null).map(takeTextRefs);
    }
  }
  return { sessions, activeSessionId, messages };
}

// ---- Saving ----

/**
 * A message as the saved copy holds it: images as placeholders; with
 * `whole`, the long texts kept whole in the saved texts' database as
 * references; change texts that are not cut and marked.
 */
function savedMessage(m: Message, whole: boolean): Message {
  const out = whole ? withTextRefs(m, cutMessageForSave(m)) : cutMessageForSave(m);
  if (!out.changes?.some((c) => c !== cutChangeTexts(c))) return out;
  return { ...out, changes: out.changes.map((c) => cutChangeTexts(c)) };
}

/** A message the saver may cut further: its own copy of every record that holds a long text. */
function ownCopy(m: Message): Message {
  const out: Message = { ...m };
  if (m.changes) out.changes = m.changes.map((c) => ({ ...c }));
  if (m.toolResults) out.toolResults = m.toolResults.map((r) => ({ ...r }));
  if (m.toolCalls) out.toolCalls = m.toolCalls.map((c) => ({ ...c, args: { ...c.args } }));
  if (m.attachments) out.attachments = m.attachments.map((a) => ({ ...a }));
  return out;
}

function bulkyTexts(m: Message): BulkyText[] {
  const age = m.timestamp;
  const out: BulkyText[] = [contentText(m, age)];
  out.push(plainText(m as unknown as Record<string, unknown>, 'thinking', age));
  for (const c of m.changes ?? []) out.push(...changeTexts(c, age));
  for (const r of m.toolResults ?? []) out.push(plainText(r, 'output', age));
  for (const c of m.toolCalls ?? []) {
    if (!isRecord(c.args)) continue;
    for (const key of Object.keys(c.args)) out.push(plainText(c.args, key, age));
  }
  for (const a of m.attachments ?? []) out.push(plainText(a as unknown as Record<string, unknown>, 'content', age));
  return out;
}

type SavedState = Pick<SessionState, 'sessions' | 'activeSessionId' | 'messages'> & Partial<Pick<SessionState, 'streaming'>>;

const partials = new WeakMap<Stream, Message[]>();

/**
 * What a turn still being received is saved as: the messages it would end
 * in now, the answer's last one marked as cut and as what was saved of a turn
 * the program may not live to finish. Made once per state of the stream.
 */
function savedPartOfStream(stream: Stream): Message[] {
  let made = partials.get(stream);
  if (made) return made;
  let t = Date.now();
  made = messagesOfStream(stream, t, () => t++) ?? [];
  if (made.length > 0) {
    const last = made.at(-1)!;
    // A steering text as the last message: the answer after it had not begun.
    if (last.role !== 'assistant') made.push({ id: `msg_${t}_${randomChars(8)}`, role: 'assistant', content: '', timestamp: t++ });
    made[made.length - 1] = { ...made[made.length - 1], contentCut: true, interrupted: true } as Message;
  }
  partials.set(stream, made);
  return made;
}

/** Each session's messages as saved: its last SAVED_MESSAGES_PER_SESSION, a turn being received included as far as it has come. */
function savedLists(s: SavedState): { lists: BySession<Message[]>; capped: number } {
  const lists: BySession<Message[]> = {};
  let capped = 0;
  const streaming = s.streaming ?? {};
  for (const [id, list] of Object.entries(s.messages)) {
    const all = streaming[id] ? [...list, ...savedPartOfStream(streaming[id])] : list;
    capped += Math.max(0, all.length - SAVED_MESSAGES_PER_SESSION);
    lists[id] = all.slice(-SAVED_MESSAGES_PER_SESSION);
  }
  for (const [id, stream] of Object.entries(streaming)) if (!(id in lists)) lists[id] = savedPartOfStream(stream);
  return { lists, capped };
}

/** Each message's JSON text in the saved copy, kept while the message and what its form names stay the same. */
const pieces = new WeakMap<Message, { version: number | null; json: string; wide: boolean }>();

function savedPiece(m: Message): { json: string; wide: boolean } {
  const known = pieces.get(m);
  const version = savedFormsVersion();
  if (known && (known.version === null || known.version === version)) return known;
  const json = JSON.stringify(savedMessage(m, true));
  const piece = { version: namesTexts(m) ? version : null, json, wide: WIDE.test(json) };
  pieces.set(m, piece);
  return piece;
}

/**
 * The saved copy: each session's last messages, cut as `savedMessage` cuts
 * them, and made to fit the sessions' room, so a turn that rewrote large
 * files or one very long answer leaves the conversation still saved rather
 * than refused whole. Long texts are cut before any message is left out, and
 * the user's own messages are left out last. With `whole`, the long texts
 * that the saved texts' database holds are named, not copied, and a copy
 * that fits is put together from each message's text as last made, so that
 * a save during a stream does only what is new.
 */
export function sessionsSavedCopy(s: SavedState, room = SESSIONS_ROOM, whole = false): Fitted & { capped: number } {
  const { lists, capped } = savedLists(s);
  if (whole) {
    const head = `{"sessions":${JSON.stringify(s.sessions)},"activeSessionId":${JSON.stringify(s.activeSessionId)},"messages":{`;
    let wide = WIDE.test(head);
    const parts: string[] = [];
    for (const [id, list] of Object.entries(lists)) {
      const items = list.map(savedPiece);
      if (items.some((p) => p.wide) || WIDE.test(id)) wide = true;
      parts.push(`${JSON.stringify(id)}:[${items.map((p) => p.json).join(',')}]`);
    }
    const text = `${head}${parts.join(',')}}}`;
    if ((wide ? text.length * 2 : text.length) <= room) return { text, leftOut: 0, capped };
  }
  const messages: BySession<Message[]> = {};
  for (const [id, list] of Object.entries(lists)) messages[id] = list.map((m) => savedMessage(m, whole));
  const copy = { sessions: s.sessions, activeSessionId: s.activeSessionId, messages };
  const fitted = fitToRoom(
    copy,
    room,
    () => {
      for (const [id, list] of Object.entries(messages)) messages[id] = list.map(ownCopy);
      return Object.values(messages).flatMap((list) => list.flatMap(bulkyTexts));
    },
    () =>
      Object.entries(messages).flatMap(([id, list]) =>
        list.map((m) => ({ age: m.timestamp, keptLonger: m.role === 'user', drop: () => (messages[id] = messages[id].filter((x) => x !== m)) })),
      ),
  );
  return { ...fitted, capped };
}

export const sessionsSavedText = (s: SavedState, room = SESSIONS_ROOM): string => sessionsSavedCopy(s, room).text;

type SavedCopy = Fitted & { capped: number };

const sessionsRecord: RecordWriter<SavedCopy> = {
  savedForms: () => Object.values(savedLists(sessionStore.getState()).lists).flatMap((list) => list.map(cutMessageForSave)),
  build: () => sessionsSavedCopy(sessionStore.getState(), SESSIONS_ROOM, true),
  write: ({ text, leftOut, capped }, generation) => {
    const written = writeText(SESSIONS_STORAGE_KEY, text, 'sessions', '[Session] localStorage quota exceeded — session data not persisted');
    if (!written) return false;
    writeText(SESSIONS_GENERATION_KEY, String(generation), 'sessions', null);
    if (leftOut > 0) uiStore.getState().tellSavedLeftOut(leftOut);
    if (capped > 0) uiStore.getState().tellSavedCapped(capped);
    return true;
  },
  refused: (e: unknown) => {
    console.warn('[Session] the saved texts\' database refused the newest texts; they are kept as far as web storage has room', e);
    tellStorageFull('sessions');
  },
};

// The record with its new texts in the database, then in web storage. A page
// about to go writes web storage's record at once as well, with what the
// database does not hold yet in it, in case the page is gone before the
// database answers.
const saver = createSaver(500, (leaving) => {
  if (leaving) writeRecordNow(sessionsRecord);
  return saveWithTexts(sessionsRecord);
});
// A copy saved by an earlier version may hold whole change texts, more than the
// sessions' share: written again now, it leaves the other stores their room.
if (storedBytes(readText(SESSIONS_STORAGE_KEY) ?? '') > SESSIONS_ROOM) saver.schedule();

// ---- Streams ----

/** The session id a stream operation acts on: the given one, else the only streaming session. */
export function addressStream(streaming: BySession<Stream>, sessionId?: string | null): string | null {
  if (sessionId) return streaming[sessionId] ? sessionId : null;
  const ids = Object.keys(streaming);
  return ids.length === 1 ? ids[0] : null;
}

const newStream = (sessionId: string): Stream => ({
  sessionId,
  text: '',
  thinking: '',
  thinkingStartedAt: null,
  toolCalls: [],
  toolResults: [],
  changes: [],
  visionEscalated: false,
  steeredMessages: [],
});

function withParts(m: Message, p: TurnPart): Message {
  if (p.calls.length) m.toolCalls = p.calls;
  if (p.results.length) m.toolResults = p.results;
  if (p.changes.length) m.changes = p.changes;
  return m;
}

function assistant(content: string, clock: () => number): Message {
  const t = clock();
  return { id: `msg_${t}_${randomChars(8)}`, role: 'assistant', content, timestamp: t };
}

/** A call that has not run to a result when its turn is over never will: it stopped. */
export function settleCalls(calls: ToolCall[], results: readonly { id: string }[] = []): ToolCall[] {
  if (!calls.some((c) => c.status === 'running')) return calls;
  const answered = new Set(results.map((r) => r.id));
  return calls.map((c) => (c.status === 'running' && !answered.has(c.id) ? { ...c, status: 'stopped' } : c));
}

/**
 * A call's offset counts the text as it streamed; the message keeps that text
 * trimmed, so the offset moves back by what the trim took from its start and
 * the call still sits where it was drawn. A turn whose text was only blanks
 * keeps a summary instead, after all of its calls.
 */
function keptOffsets(calls: ToolCall[], text: string, answer: string): ToolCall[] {
  const lead = answer ? text.length - text.trimStart().length : text.length;
  if (lead === 0 || !calls.some((c) => typeof c.textOffset === 'number' && c.textOffset > 0)) return calls;
  return calls.map((c) =>
    typeof c.textOffset === 'number' ? { ...c, textOffset: Math.min(Math.max(c.textOffset - lead, 0), answer.length) } : c,
  );
}

/** The messages a finished turn becomes; null when the turn left nothing to keep. */
export function messagesOfStream(ended: Stream, now = Date.now(), clock: () => number = nextMessageTimestamp): Message[] | null {
  const answer = ended.text.trim();
  const stream = { ...ended, toolCalls: keptOffsets(settleCalls(ended.toolCalls, ended.toolResults), ended.text, answer) };
  const durationMs = stream.thinkingStartedAt !== null ? now - stream.thinkingStartedAt : undefined;
  const content = answer || summarizeTurn(stream.toolCalls, stream.toolResults, stream.changes);
  if (
    !content &&
    stream.toolCalls.length === 0 &&
    stream.toolResults.length === 0 &&
    stream.changes.length === 0 &&
    !stream.thinking
  ) {
    return null;
  }
  const addThinking = (m: Message) => {
    if (stream.thinking) m.thinking = stream.thinking;
    if (durationMs !== undefined) m.thinkingDurationMs = durationMs;
    if (stream.visionEscalated) m.visionEscalated = true;
    return m;
  };

  if (stream.steeredMessages.length === 0) {
    const m = assistant(content, clock);
    addThinking(m);
    return [withParts(m, { calls: stream.toolCalls, results: stream.toolResults, changes: stream.changes })];
  }

  const out: Message[] = [];
  for (const piece of splitAtSteering(stream)) {
    if (piece.kind === 'segment') {
      const m = withParts(assistant('', clock), piece.part);
      out.push(piece.index === 0 ? addThinking(m) : m);
    } else if (piece.kind === 'steer') {
      const t = clock();
      out.push({ id: `msg_${t}_steer_${randomChars(8)}`, role: 'user', content: piece.text, timestamp: t });
    } else {
      const tail = piece.part;
      const tailContent = answer || summarizeTurn(tail.calls, tail.results, tail.changes);
      if (tailContent || tail.calls.length || tail.results.length || tail.changes.length) {
        out.push(withParts(assistant(tailContent, clock), tail));
      }
    }
  }
  return out;
}

const completionTimers = new Set<ReturnType<typeof setTimeout>>();

export const sessionStore = makeStore<SessionState>((set, get) => {
  const saving = (partial: Partial<SessionState>) => {
    set(partial);
    saver.schedule();
  };
  // A message the user sent and a turn that ended go to disk at once.
  const savingNow = (partial: Partial<SessionState>) => {
    set(partial);
    saver.soon();
  };
  const mapSession = (mode: Mode, id: string, f: (s: Session) => Session) =>
    saving({
      sessions: { ...get().sessions, [mode]: get().sessions[mode].map((s) => (s.id === id ? f(s) : s)) },
    });
  const onStream = (sessionId: string | undefined, f: (s: Stream) => Stream) => {
    const { streaming } = get();
    const id = addressStream(streaming, sessionId);
    if (id === null) return;
    set({ streaming: { ...streaming, [id]: f(streaming[id]) } });
    saver.atMost(STREAM_SAVE_MS);
  };

  return {
    ...loadSessionsSaved(),
    streaming: {},
    recentlyCompleted: {},

    setSessions: (mode, list) => saving({ sessions: { ...get().sessions, [mode]: list } }),
    addSession: (mode, session) =>
      saving({ sessions: { ...get().sessions, [mode]: [session, ...get().sessions[mode]] } }),
    setActiveSession: (mode, id) => saving({ activeSessionId: { ...get().activeSessionId, [mode]: id } }),
    pinSession: (mode, id, pinned) => mapSession(mode, id, (s) => ({ ...s, pinned })),
    renameSession: (mode, id, title) => mapSession(mode, id, (s) => ({ ...s, title, updatedAt: Date.now() })),
    setSessionWorktree: (mode, id, branch, baseBranch) =>
      mapSession(mode, id, (s) => ({ ...s, worktreeBranch: branch, worktreeBaseBranch: baseBranch ?? null })),
    deleteSession: (mode, id) => {
      const st = get();
      const remaining = st.sessions[mode].filter((s) => s.id !== id);
      const activeSessionId =
        st.activeSessionId[mode] === id
          ? { ...st.activeSessionId, [mode]: remaining[0]?.id ?? null }
          : st.activeSessionId;
      saving({
        sessions: { ...st.sessions, [mode]: remaining },
        activeSessionId,
        messages: without(st.messages, id),
        streaming: without(st.streaming, id),
      });
      queueMicrotask(() => {
        for (const drop of [
          () => changesStore.getState().clearChanges(id),
          () => agentsStore.getState().clearAgents(id),
          () => toolsStore.getState().clearTodos(id),
        ]) {
          try {
            drop();
          } catch {
            /* the deletion stands */
          }
        }
      });
    },
    appendUserMessage: (sessionId, message) =>
      savingNow({ messages: { ...get().messages, [sessionId]: [...(get().messages[sessionId] ?? []), message] } }),
    setSessionMessages: (sessionId, list) => saving({ messages: { ...get().messages, [sessionId]: list } }),
    clearMessages: (sessionId) => {
      saving({ messages: without(get().messages, sessionId) });
      queueMicrotask(() => {
        try {
          toolsStore.getState().clearContextUsage(sessionId);
        } catch {
          /* ignored */
        }
      });
    },

    // A new stream goes last: the streams' order is the order they were started in.
    startStreaming: (sessionId) =>
      set({ streaming: { ...without(get().streaming, sessionId), [sessionId]: newStream(sessionId) } }),
    appendStreamToken: (text, sessionId) => onStream(sessionId, (s) => ({ ...s, text: s.text + text })),
    appendStreamThinking: (text, sessionId) =>
      onStream(sessionId, (s) => ({
        ...s,
        thinking: s.thinking + text,
        thinkingStartedAt: s.thinkingStartedAt ?? Date.now(),
      })),
    addStreamToolCall: (call, sessionId) =>
      onStream(sessionId, (s) => ({
        ...s,
        toolCalls: [
          ...s.toolCalls,
          {
            ...call,
            timestamp: call.timestamp ?? Date.now(),
            textOffset: typeof call.textOffset === 'number' ? call.textOffset : s.text.length,
          },
        ],
      })),
    updateStreamToolCall: (id, fields, sessionId) =>
      onStream(sessionId, (s) => ({ ...s, toolCalls: s.toolCalls.map((c) => (c.id === id ? { ...c, ...fields } : c)) })),
    addStreamToolResult: (result, sessionId) =>
      onStream(sessionId, (s) => ({ ...s, toolResults: [...s.toolResults, result] })),
    addStreamChange: (change, sessionId) => onStream(sessionId, (s) => ({ ...s, changes: [...s.changes, change] })),
    setStreamVisionEscalated: (flag, sessionId) => onStream(sessionId, (s) => ({ ...s, visionEscalated: flag })),
    addSteeredMessage: (text, sessionId) =>
      onStream(sessionId, (s) => ({
        ...s,
        steeredMessages: [...s.steeredMessages, { text, afterToolIndex: s.toolCalls.length }],
      })),

    finalizeStream: (_usage, sessionId) => {
      const st = get();
      const id = addressStream(st.streaming, sessionId);
      if (id === null) return;
      const made = messagesOfStream(st.streaming[id]);
      const streaming = without(st.streaming, id);
      if (made === null) {
        set({ streaming });
        return;
      }
      savingNow({
        streaming,
        recentlyCompleted: { ...st.recentlyCompleted, [id]: true },
        messages: { ...st.messages, [id]: [...(st.messages[id] ?? []), ...made] },
      });
      const timer = setTimeout(() => {
        completionTimers.delete(timer);
        set({ recentlyCompleted: without(get().recentlyCompleted, id) });
      }, RECENTLY_COMPLETED_MS);
      completionTimers.add(timer);
    },
  };
});

/**
 * Puts the whole texts of the loaded messages in place of the beginnings the
 * record keeps, once they are read back; saves wait for it. Settles when done.
 */
/** A short text that tells two record texts apart (FNV-1a over the UTF-16 code units, and the length). */
function fingerprint(text: string): string {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), 0x01000193);
  return `${text.length}:${(h >>> 0).toString(36)}`;
}

export function restoreSessionTexts(): Promise<void> {
  const loaded = sessionStore.getState();
  const generation = Number(readText(SESSIONS_GENERATION_KEY) ?? NaN);
  let inPart: Message[] = [];
  const reading = restoreSaved({
    get: () => sessionStore.getState().messages,
    apply: (messages) => sessionStore.setState({ messages }),
    webGeneration: Number.isSafeInteger(generation) && generation > 0 ? generation : null,
    webFingerprint: fingerprint(readText(SESSIONS_STORAGE_KEY) ?? ''),
    takeNewer: (text) => {
      const now = sessionStore.getState();
      if (now.sessions !== loaded.sessions || now.activeSessionId !== loaded.activeSessionId || now.messages !== loaded.messages) return false;
      let stored: unknown;
      try {
        stored = JSON.parse(text);
      } catch {
        return false;
      }
      if (!isRecord(stored)) return false;
      sessionStore.setState(sessionsFromStored(stored));
      // Web storage catches up, for an older version that reads only it.
      saver.schedule();
      return true;
    },
    inPart: (messages) => (inPart = messages),
  });
  return reading.then(() => {
    const ui = uiStore.getState();
    const all = sessionStore.getState();
    const titleOf = (messageId: string) => {
      for (const [sessionId, list] of Object.entries(all.messages)) {
        if (list.some((m) => m.id === messageId)) return findSession(sessionId)?.title || sessionId;
      }
      return null;
    };
    const where = (ids: string[]) => [...new Set(ids.map(titleOf).filter((t): t is string => t !== null))];
    if (inPart.length > 0) ui.tellSavedInPart(inPart.length, where(inPart.map((m) => m.id)));
    if (interruptedAtLoad.size > 0) ui.tellSavedInterrupted(interruptedAtLoad.size, where([...interruptedAtLoad]));
  });
}

/** The conversation as saved is whole in the store once this settles (the first drawing waits for it). */
export const sessionsRestored = restoreSessionTexts();

/** The session record with that id in any mode's list. */
export function findSession(id: string): Session | undefined {
  const { sessions } = sessionStore.getState();
  for (const mode of MODES) {
    const s = sessions[mode].find((x) => x.id === id);
    if (s) return s;
  }
  return undefined;
}

/** The active mode, its active session's id, and that session's record when its list holds it. */
export function activeSession(): { mode: Mode; id: string | null; record: Session | undefined } {
  const mode = uiStore.getState().activeMode;
  const s = sessionStore.getState();
  return { mode, id: s.activeSessionId[mode] ?? null, record: activeSessionRecord(s, mode) };
}

/** The record of the mode's active session in a state, when the mode's list holds it (for selectors). */
export function activeSessionRecord(s: Pick<SessionState, 'sessions' | 'activeSessionId'>, mode: Mode): Session | undefined {
  const id = s.activeSessionId[mode];
  return id ? s.sessions[mode].find((x) => x.id === id) : undefined;
}
