import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadSessionsSaved, sessionsSavedText, SESSIONS_STORAGE_KEY } from './sessionStore';
import { flushSaves } from './persist';
import { resetStores, makeSession } from '../testing';
import { emptyUsage, type Message } from './types';
import { changesStore } from './changesStore';
import { sessionStore } from './sessionStore';
import { toolsStore } from './toolsStore';
import { uiStore } from './uiStore';
import { buildTimeline, groupTimeline, liveTurnParts } from '../components/messages/timeline';

const S = 'session_a';
const store = () => sessionStore.getState();
const session = makeSession;

beforeEach(() => {
  resetStores();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('finalizeStream', () => {
  it('keeps a turn with only thinking as one message with empty content', () => {
    store().startStreaming(S);
    store().appendStreamThinking('hmm', S);
    store().finalizeStream(emptyUsage(), S);
    const [m] = store().messages[S];
    expect(m).toMatchObject({ role: 'assistant', content: '', thinking: 'hmm' });
    expect(typeof m.thinkingDurationMs).toBe('number');
    expect(store().streaming[S]).toBeUndefined();
  });

  it('drops an empty turn without a message or mark', () => {
    store().startStreaming(S);
    store().finalizeStream(emptyUsage(), S);
    expect(store().messages[S]).toBeUndefined();
    expect(store().recentlyCompleted[S]).toBeUndefined();
    expect(store().streaming[S]).toBeUndefined();
  });

  it('splits a turn at a steering text sent after the second call', () => {
    store().startStreaming(S);
    for (const id of ['c1', 'c2']) {
      store().addStreamToolCall({ id, name: 'Read', args: {}, status: 'running' }, S);
      store().addStreamToolResult({ id, output: 'ok', isError: false, durationMs: 1, timestamp: 1 }, S);
    }
    store().addSteeredMessage('use tabs', S);
    store().addStreamToolCall({ id: 'c3', name: 'Edit', args: {}, status: 'running' }, S);
    store().appendStreamToken('  Done.  ', S);
    store().finalizeStream(emptyUsage(), S);
    const list = store().messages[S];
    expect(list.map((m) => [m.role, m.content])).toEqual([
      ['assistant', ''],
      ['user', 'use tabs'],
      ['assistant', 'Done.'],
    ]);
    expect(list[0].toolCalls?.map((c) => c.id)).toEqual(['c1', 'c2']);
    expect(list[0].toolResults?.map((r) => r.id)).toEqual(['c1', 'c2']);
    expect(list[1].id).toMatch(/^msg_\d+_steer_/);
    expect(list[2].toolCalls?.map((c) => c.id)).toEqual(['c3']);
    const stamps = list.map((m) => m.timestamp);
    expect([...stamps].sort((a, b) => a - b)).toEqual(stamps);
    expect(new Set(stamps).size).toBe(3);
  });

  it('puts the thinking before a steering text sent before any call', () => {
    store().startStreaming(S);
    store().appendStreamThinking('plan', S);
    store().addSteeredMessage('shorter please', S);
    store().finalizeStream(emptyUsage(), S);
    expect(store().messages[S].map((m) => [m.role, m.content, m.thinking])).toEqual([
      ['assistant', '', 'plan'],
      ['user', 'shorter please', undefined],
    ]);
  });

  it.each([
    ['blank lines before the answer', '\n\n'],
    ['blanks and a tab before the answer', ' \t\n \n'],
    ['nothing before the answer', ''],
  ])('keeps the text around its cards where it streamed: %s', (_name, lead) => {
    store().startStreaming(S);
    const parts: [string, string | null][] = [
      [lead + "I'll read the config first.", 'Read'],
      [' Then the tests:', 'Bash'],
      [' they pass, so the fix goes in.', 'Edit'],
      [' Done.\n\n', null],
    ];
    parts.forEach(([text, tool], i) => {
      store().appendStreamToken(text, S);
      if (tool) store().addStreamToolCall({ id: `c${i}`, name: tool, args: {}, status: 'complete', timestamp: 100 + 10 * i }, S);
    });
    const drawn = (m: Message) =>
      groupTimeline(buildTimeline(m, false, 0)).map((e) => (e.kind === 'content' ? e.text.trim() : e.kind));
    const [part] = liveTurnParts(store().streaming[S], 1000);
    const live = part.kind === 'assistant' ? drawn(part.message) : [];
    store().finalizeStream(emptyUsage(), S);
    const [m] = store().messages[S];
    expect(m.content.startsWith("I'll")).toBe(true);
    const expected = ["I'll read the config first.", 'tools', 'Then the tests:', 'tools', 'they pass, so the fix goes in.', 'tools', 'Done.'];
    expect(live).toEqual(expected);
    expect(drawn(m)).toEqual(expected);
  });

  it('puts the summary of a turn that wrote only blanks after its cards', () => {
    store().startStreaming(S);
    store().appendStreamToken('\n\n', S);
    store().addStreamToolCall({ id: 'c', name: 'Read', args: {}, status: 'complete', timestamp: 10 }, S);
    store().addStreamToolResult({ id: 'c', output: 'ok', isError: false, durationMs: 1, timestamp: 11 }, S);
    store().appendStreamToken('\n', S);
    store().finalizeStream(emptyUsage(), S);
    const [m] = store().messages[S];
    expect(groupTimeline(buildTimeline(m, false, 0)).map((e) => (e.kind === 'content' ? e.text : e.kind))).toEqual(['tools', 'Completed 1 tool call.']);
  });

  it('marks the session recently completed for 5 seconds', () => {
    vi.useFakeTimers();
    store().startStreaming(S);
    store().appendStreamToken('hi', S);
    store().finalizeStream(emptyUsage(), S);
    expect(store().recentlyCompleted[S]).toBe(true);
    vi.advanceTimersByTime(5000);
    expect(store().recentlyCompleted[S]).toBeUndefined();
  });
});

describe('stream addressing', () => {
  it('acts on the only stream when no id is given', () => {
    store().startStreaming(S);
    store().appendStreamToken('x');
    expect(store().streaming[S].text).toBe('x');
  });

  it('changes nothing without an id while two sessions stream', () => {
    store().startStreaming('a');
    store().startStreaming('b');
    const before = store().streaming;
    store().appendStreamToken('x');
    expect(store().streaming).toBe(before);
  });

  it('places a call at the current text length', () => {
    store().startStreaming(S);
    store().appendStreamToken('abc', S);
    store().addStreamToolCall({ id: 'c', name: 'Read', args: {}, status: 'running' }, S);
    expect(store().streaming[S].toolCalls[0].textOffset).toBe(3);
  });
});

describe('deleteSession', () => {
  it('picks the next active session and drops the other stores afterwards', async () => {
    store().setSessions('chat', [session('a'), session('b')]);
    store().setActiveSession('chat', 'a');
    changesStore.getState().addChange('a', {
      filePath: 'x',
      type: 'edit',
      before: '',
      after: '',
      stats: { additions: 0, deletions: 0 },
      toolCallId: 't',
      timestamp: 1,
    });
    toolsStore.getState().setTodos('a', [{ id: '1', content: 'x', status: 'pending' }]);
    store().deleteSession('chat', 'a');
    expect(store().activeSessionId.chat).toBe('b');
    await Promise.resolve();
    expect(changesStore.getState().changes.a).toBeUndefined();
    expect(toolsStore.getState().todos.a).toBeUndefined();
  });
});

describe('saved copy', () => {
  const msg = (i: number, extra: Partial<Message> = {}): Message => ({
    id: `m${i}`,
    role: 'user',
    content: `text ${i}`,
    timestamp: i,
    ...extra,
  });

  it('keeps the last 200 messages and writes image data as the placeholder', () => {
    const list = Array.from({ length: 201 }, (_, i) => msg(i));
    list[200] = msg(200, {
      attachments: [{ name: 'p.png', type: 'image', mimeType: 'image/png', size: 3, data: 'data:image/png;base64,AAA' }],
    });
    list[199] = msg(199, { content: 'inline data:image/jpeg;base64,QUJD+/= end' });
    store().setSessionMessages(S, list);
    flushSaves();
    const saved = JSON.parse(localStorage.getItem(SESSIONS_STORAGE_KEY)!);
    expect(Object.keys(saved)).toEqual(['sessions', 'activeSessionId', 'messages']);
    expect(saved.messages[S]).toHaveLength(200);
    expect(saved.messages[S][0].id).toBe('m1');
    expect(saved.messages[S][199].attachments[0].data).toBe('[image]');
    expect(saved.messages[S][198].content).toBe('inline [image] end');
    // The state in memory is not cut.
    expect(store().messages[S]).toHaveLength(201);

    const loaded = loadSessionsSaved();
    expect(loaded.messages[S][199].attachments?.[0]).toEqual({ name: 'p.png', type: 'image', mimeType: 'image/png', size: 3 });
  });

  it('loads a state without "cua" entries with an empty list and no active session', () => {
    localStorage.setItem(
      SESSIONS_STORAGE_KEY,
      JSON.stringify({ sessions: { chat: [session('a')], cowork: [], code: [] }, activeSessionId: { chat: 'a' } }),
    );
    const loaded = loadSessionsSaved();
    expect(loaded.sessions.cua).toEqual([]);
    expect(loaded.activeSessionId).toEqual({ chat: 'a', cowork: null, code: null, cua: null });
  });

  it.each([
    ['not JSON', '{oops'],
    ['a list', '[1,2]'],
    ['wrong field types', JSON.stringify({ sessions: 5, activeSessionId: 'x', messages: [] })],
    ['wrong entries', JSON.stringify({ sessions: { chat: [null, 3, { title: 'no id' }] }, messages: { a: 'x', b: [7, { id: 'm' }] } })],
  ])('falls back per field on %s', (_name, text) => {
    localStorage.setItem(SESSIONS_STORAGE_KEY, text);
    const loaded = loadSessionsSaved();
    expect(loaded.sessions).toEqual({ chat: [], cowork: [], code: [], cua: [] });
    expect(Object.values(loaded.messages).flat()).toEqual([]);
  });

  it('loads a call stored as running without a result as stopped: no turn runs across a reload', () => {
    const call = (id: string, status: string) => ({ id, name: 'Bash', args: {}, status, timestamp: 1 });
    localStorage.setItem(
      SESSIONS_STORAGE_KEY,
      JSON.stringify({
        messages: {
          a: [{ id: 'm', role: 'assistant', content: '', timestamp: 1, toolCalls: [call('done', 'running'), call('open', 'running'), call('bad', 'error')], toolResults: [{ id: 'done', output: 'ok', isError: false, durationMs: 1, timestamp: 2 }] }],
        },
      }),
    );
    expect(loadSessionsSaved().messages.a[0].toolCalls?.map((c) => [c.id, c.status])).toEqual([
      ['done', 'running'],
      ['open', 'stopped'],
      ['bad', 'error'],
    ]);
  });

  it('keeps good sessions next to bad ones', () => {
    localStorage.setItem(
      SESSIONS_STORAGE_KEY,
      JSON.stringify({ sessions: { code: [{ id: 'ok', title: 7, pinned: 'yes' }, 'junk'] } }),
    );
    expect(loadSessionsSaved().sessions.code).toEqual([
      { id: 'ok', mode: 'code', title: '', createdAt: 0, updatedAt: 0, messageCount: 0, workDir: null, pinned: false },
    ]);
  });

  it('reports a full storage and keeps the previous copy', () => {
    localStorage.setItem(SESSIONS_STORAGE_KEY, sessionsSavedText(store()));
    const before = localStorage.getItem(SESSIONS_STORAGE_KEY);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const setItem = vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    store().addSession('chat', session('new'));
    flushSaves();
    setItem.mockRestore();
    expect(localStorage.getItem(SESSIONS_STORAGE_KEY)).toBe(before);
    expect(warn).toHaveBeenCalledWith('[Session] localStorage quota exceeded — session data not persisted');
    expect(uiStore.getState().storageFull).toEqual(['sessions']);
    warn.mockRestore();
  });
});
