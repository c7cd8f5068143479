// Messages waiting behind a running turn, per session, and the turn controls
// that act on them (Steer, Stop, Answer Now). Framework-free: the queue box
// draws them, the send flow adds to them, the pump sends them.
import { invokeCommand } from '../host';
import { agentsStore } from '../stores/agentsStore';
import { activeSession, sessionStore } from '../stores/sessionStore';
import { emptyUsage, type Attachment, type Mode } from '../stores/types';
import { uiStore } from '../stores/uiStore';
import { composerStore, type QueuedMessage } from '../stores/composerStore';
import { newMessageId, newQueueId, storedAttachment } from './records';

export const QUEUE_SEND_DELAY_MS = 120;
export const ANSWER_NOW_MIN_TOOL_CALLS = 10;

const ATTACHMENT_ONLY_STEER_LINE = '[attachment-only message]';

const setPaused = (queuePaused: boolean) => {
  if (composerStore.getState().queuePaused !== queuePaused) composerStore.setState({ queuePaused });
};

const isRunning = (sessionId: string) => !!sessionStore.getState().streaming[sessionId];

/** A message for this session waits: a turn runs, others wait already, or one is being sent. */
export function mustQueue(sessionId: string, running: boolean): boolean {
  const c = composerStore.getState();
  return running || (c.queues[sessionId]?.length ?? 0) > 0 || c.queuedSendInFlight === sessionId;
}

export function enqueue(mode: Mode, sessionId: string, text: string, attachments: Attachment[]): QueuedMessage {
  const queued: QueuedMessage = { id: newQueueId(), mode, sessionId, text, attachments: attachments.map((a) => ({ ...a })) };
  const c = composerStore.getState();
  composerStore.setState({ queues: { ...c.queues, [sessionId]: [...(c.queues[sessionId] ?? []), queued] } });
  return queued;
}

function setQueue(sessionId: string, list: QueuedMessage[]): void {
  const queues = { ...composerStore.getState().queues };
  if (list.length > 0) queues[sessionId] = list;
  else delete queues[sessionId];
  composerStore.setState({ queues });
}

function removeEntry(sessionId: string, entryId: string): void {
  const list = composerStore.getState().queues[sessionId];
  if (list) setQueue(sessionId, list.filter((q) => q.id !== entryId));
}

// --- the pump -----------------------------------------------------------

let timer: ReturnType<typeof setTimeout> | null = null;
let armedKey = '';

function cancelTimer(): void {
  if (timer) clearTimeout(timer);
  timer = null;
}

/** What the pump's timer depends on: running, the first entry, the pause. */
function pumpKey(): { key: string; first: QueuedMessage | undefined; running: boolean } {
  const { id } = activeSession();
  const first = id ? composerStore.getState().queues[id]?.[0] : undefined;
  const running = !!id && isRunning(id);
  return { key: `${id}|${running}|${first?.id ?? ''}|${composerStore.getState().queuePaused}`, first, running };
}

function evaluatePump(): void {
  const { key, first, running } = pumpKey();
  if (timer && key !== armedKey) cancelTimer();
  if (timer || running || !first || composerStore.getState().queuePaused || composerStore.getState().queuedSendInFlight !== null) return;
  armedKey = key;
  timer = setTimeout(() => {
    timer = null;
    void sendQueued(first);
  }, QUEUE_SEND_DELAY_MS);
}

/** Sends one queued message in a turn of its own. */
export async function sendQueued(entry: QueuedMessage): Promise<void> {
  const { sessionId } = entry;
  if (isRunning(sessionId) || composerStore.getState().queuedSendInFlight !== null) return;
  composerStore.setState({ queuedSendInFlight: sessionId });
  removeEntry(sessionId, entry.id);
  try {
    // The session's own folder, not whatever folder is shown now.
    const record = sessionStore.getState().sessions[entry.mode]?.find((s) => s.id === sessionId);
    if ((entry.mode === 'cowork' || entry.mode === 'code') && record?.workDir) {
      uiStore.getState().setWorkDir(record.workDir);
      await invokeCommand('set_work_dir', { path: record.workDir });
    }
    const now = Date.now();
    const store = sessionStore.getState();
    store.appendUserMessage(sessionId, {
      id: newMessageId(now),
      role: 'user',
      content: entry.text,
      timestamp: now,
      ...(entry.attachments.length > 0 ? { attachments: entry.attachments.map(storedAttachment) } : {}),
    });
    store.startStreaming(sessionId);
    await invokeCommand('send_message', { message: entry.text, mode: entry.mode, sessionId, attachments: entry.attachments });
  } catch (e) {
    console.error('[Composer] queued send failed:', e);
    sessionStore.getState().finalizeStream(emptyUsage(), sessionId);
  } finally {
    if (composerStore.getState().queuedSendInFlight === sessionId) composerStore.setState({ queuedSendInFlight: null });
  }
}

/**
 * Starts the pump: it watches the stores and sends the active session's
 * first queued message 120 ms after its turn has ended. Returns its stop.
 */
export function installQueuePump(): () => void {
  const stops = [
    sessionStore.subscribe(evaluatePump),
    uiStore.subscribe(evaluatePump),
    composerStore.subscribe(evaluatePump),
  ];
  evaluatePump();
  return () => {
    for (const stop of stops) stop();
    cancelTimer();
  };
}

// --- the queue box's actions and the turn controls ---------------------

export function discardQueued(entryId: string): void {
  const { id } = activeSession();
  if (!id) return;
  setPaused(true);
  removeEntry(id, entryId);
  setTimeout(() => setPaused(false), 0);
}

/** The text Steer sends: one numbered line per queued message, oldest first. */
export function steerText(queue: QueuedMessage[]): string {
  return queue.map((q, i) => `${i + 1}. ${q.text.trim() || ATTACHMENT_ONLY_STEER_LINE}`).join('\n');
}

const runningStreamId = (): string | null => {
  const { id } = activeSession();
  if (!id) return null;
  const stream = sessionStore.getState().streaming[id];
  return stream ? stream.sessionId || id : null;
};

/** Injects the whole queue into the running turn. Items with attachments stay queued. */
export async function steerQueued(): Promise<void> {
  const { mode, id } = activeSession();
  if (!id || !isRunning(id) || agentsStore.getState().stopState[id] === 'stopping') return;
  const queue = composerStore.getState().queues[id] ?? [];
  if (queue.length === 0) return;
  const target = runningStreamId() ?? id;
  cancelTimer();
  const text = steerText(queue);
  setPaused(true);
  try {
    await invokeCommand('steer', { message: text, mode, sessionId: target });
    sessionStore.getState().addSteeredMessage(text, target);
    // The steer carried only the texts: a message with attachments is still owed its send.
    const steered = new Set(queue.map((q) => q.id));
    const left = (composerStore.getState().queues[target] ?? []).filter((q) => !steered.has(q.id) || q.attachments.length > 0);
    setQueue(target, left.map((q) => (steered.has(q.id) ? { ...q, text: '' } : q)));
  } catch (e) {
    console.error('[Composer] steer all queued failed:', e);
  } finally {
    setPaused(false);
  }
}

export async function stopTurn(): Promise<void> {
  const id = runningStreamId();
  if (!id) return;
  const agents = agentsStore.getState();
  agents.setSessionStopState(id, 'stopping');
  try {
    await invokeCommand('abort', { sessionId: id });
  } catch (e) {
    console.error('[Composer] abort failed:', e);
    agentsStore.getState().setSessionStopState(id, 'idle');
  }
}

export async function answerNow(): Promise<void> {
  const { mode } = activeSession();
  const id = runningStreamId();
  try {
    await invokeCommand('force_answer', id ? { mode, sessionId: id } : { mode });
  } catch (e) {
    console.error('[Composer] forceAnswer failed:', e);
  }
}

/** Answer Now is offered after many tool calls of a running turn, never in desktop mode. */
export function answerNowOffered(mode: Mode, toolCalls: number | null, stopping: boolean): boolean {
  return toolCalls !== null && !stopping && mode !== 'cua' && toolCalls >= ANSWER_NOW_MIN_TOOL_CALLS;
}

/** A lost engine takes every waiting message with it. */
export function dropQueues(): void {
  cancelTimer();
  setPaused(false);
  composerStore.setState({ queues: {}, queuedSendInFlight: null });
}
