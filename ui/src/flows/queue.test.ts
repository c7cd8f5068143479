import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { agentsStore } from '../stores/agentsStore';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';
import { emptyUsage, type Attachment, type Mode } from '../stores/types';
import { composerStore, initialComposerState } from '../stores/composerStore';
import { answerNowOffered, discardQueued, dropQueues, installQueuePump, steerQueued, steerText, stopTurn } from './queue';
import { sendOrQueue } from './sendFlow';

let host: FakeHost;
let stopPump: () => void;
const image: Attachment = { name: 'a.png', type: 'image', mimeType: 'image/png', size: 3, data: 'data:image/png;base64,AAA' };
const cmds = (name: string) => host.commands().filter((c) => c.cmd === name);
const queueOf = (id: string) => composerStore.getState().queues[id] ?? [];
const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function openSession(id: string, mode: Mode = 'chat', workDir: string | null = null) {
  const s = sessionStore.getState();
  s.addSession(mode, makeSession(id, mode, { workDir }));
  s.setActiveSession(mode, id);
  uiStore.getState().setMode(mode);
}
const endTurn = (id: string) => sessionStore.getState().finalizeStream(emptyUsage(), id);

beforeEach(() => {
  vi.useFakeTimers();
  host = freshPage();
  composerStore.setState(initialComposerState());
  vi.spyOn(console, 'error').mockImplementation(() => {});
  stopPump = installQueuePump();
});
afterEach(() => {
  stopPump();
  leavePage();
});

describe('the queue pump', () => {
  it('sends a message queued behind a turn 120 ms after the turn ends, one turn at a time', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    expect(await sendOrQueue('a')).toBe('queued');
    expect(await sendOrQueue('b')).toBe('queued');
    expect(sessionStore.getState().messages.s1 ?? []).toHaveLength(0);
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(119);
    expect(cmds('send_message')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(cmds('send_message').map((c) => c.args.message)).toEqual(['a']);
    expect(sessionStore.getState().messages.s1.map((m) => m.content)).toEqual(['a']);
    await vi.advanceTimersByTimeAsync(500);
    expect(cmds('send_message')).toHaveLength(1);
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(120);
    expect(cmds('send_message').map((c) => c.args.message)).toEqual(['a', 'b']);
    expect(queueOf('s1')).toEqual([]);
  });

  it('a failed queued send ends its turn and does not block the next message', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    await sendOrQueue('a');
    host.answer('send_message', () => {
      throw new Error('boom');
    });
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(120);
    expect(sessionStore.getState().streaming.s1).toBeUndefined();
    expect(composerStore.getState().queuedSendInFlight).toBeNull();
    host.answer('send_message', null);
    expect(await sendOrQueue('c')).toBe('sent');
  });

  it('a message sent while a queued send is in flight queues behind it', async () => {
    openSession('s1');
    let release!: () => void;
    host.answer('send_message', () => new Promise<void>((r) => (release = r)));
    sessionStore.getState().startStreaming('s1');
    await sendOrQueue('a');
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(120);
    expect(composerStore.getState().queuedSendInFlight).toBe('s1');
    endTurn('s1');
    expect(await sendOrQueue('b')).toBe('queued');
    release();
    await flush();
    expect(composerStore.getState().queuedSendInFlight).toBeNull();
  });

  it('uses the session’s own folder, without a session id, before the send', async () => {
    openSession('c1', 'code', '/proj/one');
    uiStore.getState().setWorkDir('/elsewhere');
    sessionStore.getState().startStreaming('c1');
    composerStore.setState({ queues: { c1: [{ id: 'q1', mode: 'code', sessionId: 'c1', text: 'x', attachments: [] }] } });
    endTurn('c1');
    await vi.advanceTimersByTimeAsync(120);
    const trace = host.commands().filter((c) => c.cmd === 'set_work_dir' || c.cmd === 'send_message');
    expect(trace.map((c) => [c.cmd, c.args])).toEqual([
      ['set_work_dir', { path: '/proj/one' }],
      ['send_message', { message: 'x', mode: 'code', sessionId: 'c1', attachments: [] }],
    ]);
    expect(uiStore.getState().workDir).toBe('/proj/one');
  });

  it('keeps the queue of a session that is not shown until it is shown again', async () => {
    openSession('A');
    sessionStore.getState().startStreaming('A');
    await sendOrQueue('for A');
    openSession('B');
    endTurn('A');
    await vi.advanceTimersByTimeAsync(1000);
    expect(cmds('send_message')).toHaveLength(0);
    sessionStore.getState().setActiveSession('chat', 'A');
    await vi.advanceTimersByTimeAsync(120);
    expect(cmds('send_message').map((c) => c.args.sessionId)).toEqual(['A']);
  });

  it('a discard pauses until the next tick and the discarded message is never sent', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    const queued = (await sendOrQueue('gone'), queueOf('s1')[0]);
    endTurn('s1');
    discardQueued(queued.id);
    expect(composerStore.getState().queuePaused).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(composerStore.getState().queuePaused).toBe(false);
    expect(cmds('send_message')).toHaveLength(0);
  });

  it('a lost engine empties every queue and nothing is sent afterwards', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    await sendOrQueue('a');
    dropQueues();
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(500);
    expect(cmds('send_message')).toHaveLength(0);
  });
});

describe('steer', () => {
  it('numbers the texts and marks a message with only an attachment', () => {
    const q = (text: string, attachments: Attachment[] = []) => ({ id: text, mode: 'chat' as const, sessionId: 's', text, attachments });
    expect(steerText([q(' a '), q('b')])).toBe('1. a\n2. b');
    expect(steerText([q('', [image])])).toBe('1. [attachment-only message]');
  });

  it('sends all queued texts at once, clears the queue, and keeps what carries an attachment', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    await sendOrQueue('a');
    await sendOrQueue('see this', [image]);
    await sendOrQueue('b');
    await steerQueued();
    expect(cmds('steer').map((c) => c.args)).toEqual([{ message: '1. a\n2. see this\n3. b', mode: 'chat', sessionId: 's1' }]);
    expect(sessionStore.getState().streaming.s1.steeredMessages.map((m) => m.text)).toEqual(['1. a\n2. see this\n3. b']);
    const left = queueOf('s1');
    expect(left).toHaveLength(1);
    expect(left[0].attachments).toHaveLength(1);
    expect(left[0].text).toBe('');
    endTurn('s1');
    await vi.advanceTimersByTimeAsync(120);
    expect(cmds('send_message')[0].args.attachments).toHaveLength(1);
  });

  it('a failed steer keeps the queue', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    await sendOrQueue('a');
    host.answer('steer', () => {
      throw new Error('no');
    });
    await steerQueued();
    expect(queueOf('s1')).toHaveLength(1);
    expect(composerStore.getState().queuePaused).toBe(false);
  });
});

describe('stop and answer now', () => {
  it('marks the session stopping and returns to idle when abort fails', async () => {
    openSession('s1');
    sessionStore.getState().startStreaming('s1');
    await stopTurn();
    expect(cmds('abort').map((c) => c.args)).toEqual([{ sessionId: 's1' }]);
    expect(agentsStore.getState().stopState.s1).toBe('stopping');
    host.answer('abort', () => {
      throw new Error('no');
    });
    await stopTurn();
    expect(agentsStore.getState().stopState.s1).toBe('idle');
  });

  it.each([
    ['chat', 9, false, false],
    ['chat', 10, false, true],
    ['cua', 12, false, false],
    ['code', 12, true, false],
    ['code', null, false, false],
  ] as const)('in %s with %s tool calls (stopping %s) offered: %s', (mode, calls, stopping, offered) => {
    expect(answerNowOffered(mode, calls, stopping)).toBe(offered);
  });
});
