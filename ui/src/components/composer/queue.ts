// Messages waiting behind a running turn, per session. Framework-free: the
// queue box draws them, the send flow adds to them.
import type { Attachment, Mode } from '../../stores/types';
import { composerStore, type QueuedMessage } from './composerState';
import { newQueueId } from './records';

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

/** A lost engine takes every waiting message with it. */
export function dropQueues(): void {
  composerStore.setState({ queues: {}, queuedSendInFlight: null });
}
