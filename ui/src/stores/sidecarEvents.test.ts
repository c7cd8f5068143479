import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleSidecarEvent, resumeByIndex, resumeByNameOrId, SIDECAR_EVENTS, STOP_SETTLE_TIMEOUT_MS } from './sidecarEvents';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { bridgeState } from '../stores/bridgeState';
import { estimateContextTokens } from '../stores/algorithms';
import turn from '../../../tests/fixtures/protocol/turn.json';
import events from '../../../tests/fixtures/protocol/events.json';
import { agentsStore } from './agentsStore';
import { changesStore } from './changesStore';
import { loadSessionsSaved, SESSIONS_STORAGE_KEY, sessionsSavedText, sessionStore } from './sessionStore';
import { pendingStore } from './pendingStore';
import type { Message } from './types';
import { startSidecarBridge } from './sidecarBridge';
import { toolsStore } from './toolsStore';
import { uiStore } from './uiStore';

const S = 'session_a';
const sessions = () => sessionStore.getState();
const emit = (event: string, payload: unknown) => handleSidecarEvent(event, payload);
const session = makeSession;

let host: FakeHost;

beforeEach(() => {
  host = freshPage();
  for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(leavePage);

describe('a recorded turn', () => {
  it('ends in one message with calls, results and changes', () => {
    sessions().startStreaming(S);
    for (const { event, payload } of turn) emit(event, payload);
    const [m] = sessions().messages[S];
    expect(m.content).toBe('I changed `a` to 2.');
    expect(m.thinking).toBe('Look at the file first.');
    expect(m.toolCalls?.map((c) => [c.id, c.status])).toEqual([
      ['call_1', 'complete'],
      ['call_2', 'complete'],
    ]);
    expect(m.toolCalls?.[1].textOffset).toBe(0);
    expect(m.toolResults?.[0]).toMatchObject({ id: 'call_1', sessionId: S, output: 'export const a = 1;' });
    expect(m.changes).toHaveLength(1);
    expect(changesStore.getState().changes[S]).toHaveLength(1);
  });

  it('estimates a completion of 0 tokens from the messages stored before the turn ends, stopping or not', () => {
    const question = { id: 'u1', role: 'user' as const, content: 'Change a to 2 in the parser module, please.', timestamp: 1 };
    const zero = { sessionId: S, usage: { estimatedTokens: 0, contextWindow: 196000 } };
    // A first turn without a stored message stores 0, though the turn leaves a message behind.
    sessions().startStreaming(S);
    sessions().appendStreamToken('A long answer that would count if it were estimated.', S);
    emit('sidecar:complete', zero);
    expect(sessions().messages[S]).toHaveLength(1);
    expect(toolsStore.getState().contextUsage[S].estimatedTokens).toBe(0);

    sessions().setSessionMessages(S, [question]);
    sessions().startStreaming(S);
    sessions().appendStreamToken('Done.', S);
    emit('sidecar:complete', zero);
    expect(toolsStore.getState().contextUsage[S].estimatedTokens).toBe(estimateContextTokens([question]));

    sessions().setSessionMessages(S, [question]);
    sessions().startStreaming(S);
    agentsStore.getState().setSessionStopState(S, 'stopping');
    emit('sidecar:complete', zero);
    expect(bridgeState.deferredCompletions[S].estimatedTokens).toBe(estimateContextTokens([question]));
    expect(toolsStore.getState().contextUsage[S].estimatedTokens).toBe(estimateContextTokens([question]));
  });

  it('ends the streaming turn after the user switched sessions, when the event has no id', () => {
    sessions().setActiveSession('chat', 'other');
    sessions().startStreaming(S);
    emit('sidecar:token', { text: 'hi' });
    emit('sidecar:complete', { usage: { estimatedTokens: 10, contextWindow: 196000 } });
    expect(sessions().streaming[S]).toBeUndefined();
    expect(sessions().messages[S][0].content).toBe('hi');
    expect(toolsStore.getState().contextUsage[S].estimatedTokens).toBe(10);
  });

  it('stores 0 for a session without messages', () => {
    sessions().setActiveSession('chat', S);
    emit('sidecar:complete', { sessionId: S, usage: { estimatedTokens: 0, contextWindow: 196000 } });
    expect(toolsStore.getState().contextUsage[S].estimatedTokens).toBe(0);
  });

  it('moves todos in progress back to pending at completion', () => {
    toolsStore.getState().setTodos(S, [{ id: '1', content: 'x', status: 'in_progress', activeForm: 'x-ing' }]);
    emit('sidecar:complete', events['sidecar:complete']);
    expect(toolsStore.getState().todos[S][0].status).toBe('pending');
  });
});

describe('errors', () => {
  it.each([
    ['with text', 'partial', 'partial\n\n**Error:** rate limited'],
    ['without text', '', '**Error:** rate limited'],
  ])('end the turn %s', (_name, text, expected) => {
    sessions().startStreaming(S);
    if (text) sessions().appendStreamToken(text, S);
    emit('sidecar:error', events['sidecar:error']);
    expect(sessions().messages[S][0].content).toBe(expected);
    expect(toolsStore.getState().contextUsage[S]).toBeUndefined();
  });
});

describe('stopping', () => {
  beforeEach(() => {
    sessions().startStreaming(S);
    sessions().appendStreamToken('half', S);
    agentsStore.getState().trackAgent(S, {
      id: 'agent_1',
      name: 'a',
      description: '',
      background: false,
      status: 'running',
      startedAt: 1,
    });
    emit('sidecar:abortRequested', events['sidecar:abortRequested']);
  });

  it('defers a completion until a confirmed settle, then adds the stopped note', () => {
    emit('sidecar:complete', { sessionId: S, usage: { estimatedTokens: 777, contextWindow: 196000 } });
    expect(sessions().streaming[S]).toBeDefined();
    expect(bridgeState.deferredCompletions[S].estimatedTokens).toBe(777);
    emit('sidecar:abortSettled', events['sidecar:abortSettled']);
    const list = sessions().messages[S];
    expect(list.map((m) => m.content)).toEqual(['half', '已停止：主任务和所有子智能体均已终止。']);
    expect(list[1].id).toMatch(/^abort_settled_\d+$/);
    expect(agentsStore.getState().getSessionStopState(S)).toBe('idle');
    expect(agentsStore.getState().agents[S][0].status).toBe('aborted');
  });

  it.each([
    ['not confirmed', { sessionId: S, confirmed: false }],
    ['with unresolved agents', { sessionId: S, confirmed: true, unresolvedAgentIds: ['agent_1'] }],
  ])('stays stopping when the settle is %s', (_name, payload) => {
    emit('sidecar:abortSettled', payload);
    expect(agentsStore.getState().getSessionStopState(S)).toBe('stopping');
    expect(sessions().streaming[S]).toBeDefined();
  });

  it("closes the stopped turn's prompts and shows its unanswered calls as stopped, also after a reload", () => {
    emit('sidecar:toolCall', { id: 'read', name: 'Read', args: {}, sessionId: S });
    emit('sidecar:toolResult', { id: 'read', output: 'x', sessionId: S });
    emit('sidecar:toolCall', { id: 'rm', name: 'Bash', args: { command: 'rm -rf build' }, sessionId: S });
    const pending = pendingStore.getState();
    pending.queuePermission({ id: 'p1', sessionId: S, toolName: 'Bash' });
    pending.queuePermission({ id: 'p2', sessionId: 'other', toolName: 'Write' });
    pending.queueQuestion({ id: 'q1', sessionId: S });
    sessions().startStreaming('other');
    emit('sidecar:abortSettled', events['sidecar:abortSettled']);
    const calls = (list: Message[]) => list.flatMap((m) => m.toolCalls ?? []).map((c) => [c.id, c.status]);
    expect(calls(sessions().messages[S])).toEqual([['read', 'complete'], ['rm', 'stopped']]);
    expect(pendingStore.getState().pendingPermissions.map((r) => r.id)).toEqual(['p2']);
    expect(pendingStore.getState().pendingQuestions).toEqual([]);
    localStorage.setItem(SESSIONS_STORAGE_KEY, sessionsSavedText(sessions()));
    expect(calls(loadSessionsSaved().messages[S])).toEqual([['read', 'complete'], ['rm', 'stopped']]);
  });

  it('drops a prompt without a session with the last running turn only', () => {
    pendingStore.getState().queuePermission({ id: 'p0', toolName: 'Bash' });
    sessions().startStreaming('other');
    emit('sidecar:abortSettled', events['sidecar:abortSettled']);
    expect(pendingStore.getState().pendingPermissions.map((r) => r.id)).toEqual(['p0']);
    agentsStore.getState().setSessionStopState('other', 'stopping');
    emit('sidecar:abortSettled', { ...events['sidecar:abortSettled'], sessionId: 'other' });
    expect(pendingStore.getState().pendingPermissions).toEqual([]);
  });

  it('keeps a completion that came before an error', () => {
    emit('sidecar:complete', { sessionId: S, usage: { estimatedTokens: 5, contextWindow: 196000 } });
    emit('sidecar:error', { sessionId: S, message: 'x' });
    expect(bridgeState.deferredCompletions[S].estimatedTokens).toBe(5);
  });

  it('settles after a time-out when the stop is never confirmed', async () => {
    vi.useFakeTimers();
    const stop = await startSidecarBridge(host.bridge);
    emit('sidecar:abortSettled', { sessionId: S, confirmed: false });
    vi.advanceTimersByTime(STOP_SETTLE_TIMEOUT_MS);
    expect(agentsStore.getState().getSessionStopState(S)).toBe('idle');
    expect(sessions().streaming[S]).toBeUndefined();
    expect(sessions().messages[S].at(-1)?.content).toBe('引擎未确认停止，已在超时后结束本轮。');
    stop();
  });
});

describe('events without a session id while several turns stream', () => {
  const change = { filePath: '/p/a.ts', type: 'edit', before: 'a', after: 'b', toolCallId: 't' };
  it.each([
    ['started first', ['first', 'second']],
    ['started again after the other', ['second', 'first']],
  ])('act on the stream %s', (_name, order) => {
    sessions().startStreaming('first');
    sessions().startStreaming('second');
    if (order[0] === 'second') sessions().startStreaming('first');
    const [oldest, other] = order;
    emit('sidecar:changeRecorded', change);
    expect(sessions().streaming[oldest].changes).toHaveLength(1);
    expect(sessions().streaming[other].changes).toHaveLength(0);
    expect(changesStore.getState().changes[oldest]).toHaveLength(1);
    emit('sidecar:error', { message: 'rate limited' });
    expect(sessions().streaming[oldest]).toBeUndefined();
    expect(sessions().messages[oldest].at(-1)?.content).toContain('**Error:** rate limited');
    expect(sessions().streaming[other]).toBeDefined();
  });
});

describe('changes', () => {
  it('records a change outside an open turn in the changes panel', () => {
    emit('sidecar:changeRecorded', events['sidecar:changeRecorded']);
    expect(changesStore.getState().changes[S]).toHaveLength(1);
  });

  it('keeps two changes of one file twice in the turn and once in the panel', () => {
    sessions().startStreaming(S);
    emit('sidecar:changeRecorded', events['sidecar:changeRecorded']);
    emit('sidecar:changeRecorded', events['sidecar:changeRecorded']);
    expect(sessions().streaming[S].changes).toHaveLength(2);
    expect(changesStore.getState().changes[S]).toHaveLength(1);
  });
});

describe('sessions', () => {
  it('renames a session of another mode in its own list', () => {
    sessions().setSessions('code', [session(S, 'code')]);
    emit('sidecar:sessionTitle', events['sidecar:sessionTitle']);
    expect(sessions().sessions.code[0].title).toBe('Parser work');
  });

  it('renames the active session when the title has no id', () => {
    sessions().setSessions('chat', [session('x')]);
    sessions().setActiveSession('chat', 'x');
    emit('sidecar:sessionTitle', { title: 'New name' });
    expect(sessions().sessions.chat[0].title).toBe('New name');
  });

  it('a title without an id names the streaming session, not the one the user switched to', () => {
    sessions().setSessions('chat', [session('shown'), session('busy')]);
    sessions().setActiveSession('chat', 'busy');
    sessions().startStreaming('busy');
    sessions().setActiveSession('chat', 'shown');
    emit('sidecar:sessionTitle', { title: 'Busy turn' });
    expect(sessions().sessions.chat.map((x) => [x.id, x.title])).toEqual([['shown', 'shown'], ['busy', 'Busy turn']]);
  });

  it('finds the worktree session in every mode and clears after a merge', () => {
    uiStore.setState({ activeMode: 'chat' });
    sessions().setSessions('code', [session(S, 'code')]);
    emit('sidecar:worktreeChanged', events['sidecar:worktreeChanged']);
    expect(sessions().sessions.code[0]).toMatchObject({ worktreeBranch: 'nalvo/session_a', worktreeBaseBranch: 'main' });
    emit('sidecar:mergeWorktreeState', events['sidecar:mergeWorktreeState']);
    emit('sidecar:changeRecorded', events['sidecar:changeRecorded']);
    toolsStore.getState().setTodos(S, [{ id: '1', content: 'x', status: 'in_progress', activeForm: 'x-ing' }]);
    emit('sidecar:worktreeChanged', { sessionId: S, active: false });
    expect(sessions().sessions.code[0].worktreeBranch).toBeNull();
    expect(changesStore.getState().changes[S]).toBeUndefined();
    expect(toolsStore.getState().todos[S][0]).toEqual({ id: '1', content: 'x', status: 'completed' });
  });

  it('ignores a folder change for another session', () => {
    sessions().setActiveSession('chat', 'mine');
    emit('sidecar:workDirChanged', events['sidecar:workDirChanged']);
    expect(uiStore.getState().workDir).toBeNull();
    emit('sidecar:workDirChanged', { ...events['sidecar:workDirChanged'], sessionId: 'mine' });
    expect(uiStore.getState()).toMatchObject({ workDir: '/home/u/proj', gitBranch: 'main' });
  });

  it('leaves the skills of "cua" empty', () => {
    emit('sidecar:skillList', events['sidecar:skillList']);
    const { skills } = toolsStore.getState();
    expect([skills.chat.length, skills.cowork.length, skills.code.length, skills.cua.length]).toEqual([1, 1, 1, 0]);
  });
});

describe('resuming', () => {
  const listed = (n: number, mode = 'chat') =>
    Array.from({ length: n }, (_, i) => ({ id: `r${i + 1}`, mode, title: i === 0 ? '' : `Title ${i + 1}`, updatedAt: i }));

  it('opens the dialog with the first 20 of the active mode', () => {
    emit('sidecar:sessionList', { sessions: listed(30) });
    expect(uiStore.getState().resumeModal).toHaveLength(20);
    expect(bridgeState.resumeCandidates[0].title).toBe('Untitled');
  });

  it('adds a note when only other modes are listed', () => {
    uiStore.setState({ language: 'en' });
    sessions().setActiveSession('chat', 'x');
    emit('sidecar:sessionList', { sessions: listed(3, 'code') });
    expect(uiStore.getState().resumeModal).toBeNull();
    expect(sessions().messages.x[0].content).toBe('No saved sessions found to resume.');
  });

  it('loads the picked entry into the mode it was listed for', () => {
    uiStore.setState({ language: 'en', activeMode: 'code' });
    emit('sidecar:sessionList', { sessions: listed(3, 'code') });
    expect(resumeByIndex(4)).toBe(false);
    expect(resumeByIndex(2)).toBe(true);
    expect(host.calls.at(-1)).toEqual({ cmd: 'load_session', args: { sessionId: 'r2' } });
    emit('sidecar:sessionLoaded', { sessionId: 'r2', data: { messages: [{ role: 'user', content: 'hi', timestamp: 1 }] } });
    expect(sessions().sessions.code[0]).toMatchObject({ id: 'r2', title: 'Title 2', messageCount: 1 });
    expect(sessions().activeSessionId.code).toBe('r2');
    expect(sessions().messages.r2.map((m) => m.content)).toEqual(['hi', 'Resumed session: Title 2']);
    expect(bridgeState.pendingResumeTarget).toBeNull();
  });

  it.each([
    ['r3', true],
    ['  title 2 ', true],
    ['nothing', false],
    ['   ', false],
  ])('resumeByNameOrId(%j) = %s', (text, expected) => {
    emit('sidecar:sessionList', { sessions: listed(3) });
    expect(resumeByNameOrId(text)).toBe(expected);
  });
});

describe('bad input', () => {
  it.each([
    ['sidecar:token', { text: 5 }],
    ['sidecar:token', 'text'],
    ['sidecar:complete', { sessionId: S }],
    ['sidecar:complete', { sessionId: S, usage: { estimatedTokens: '9' } }],
    ['sidecar:toolCall', { sessionId: S, name: 'x' }],
    ['sidecar:toolResult', { sessionId: S, id: 'c', isError: 'yes' }],
    ['sidecar:changeRecorded', { sessionId: S }],
    ['sidecar:sessionTitle', { sessionId: S, title: 3 }],
    ['sidecar:skillList', { skills: 'pdf' }],
    ['sidecar:todosUpdated', { sessionId: S, todos: {} }],
    ['sidecar:contextUsage', { sessionId: S, usage: null }],
    ['sidecar:agentSpawned', { id: 'a' }],
    ['sidecar:permissionRequest', {}],
  ])('%s with %j is ignored with a warning', (event, payload) => {
    sessions().startStreaming(S);
    const before = [sessions(), toolsStore.getState(), changesStore.getState(), agentsStore.getState()];
    expect(() => emit(event, payload)).not.toThrow();
    expect([sessions(), toolsStore.getState(), changesStore.getState(), agentsStore.getState()]).toEqual(before);
    expect(console.warn).toHaveBeenCalled();
  });
});

describe('the bridge', () => {
  it('listens to 38 events, then re-synchronises', async () => {
    expect(SIDECAR_EVENTS).toHaveLength(38);
    expect(new Set(SIDECAR_EVENTS)).toEqual(new Set(Object.keys(events)));
    const stop = await startSidecarBridge(host.bridge);
    const listens = host.calls.filter((c) => c.cmd === 'plugin:event|listen');
    expect(listens).toHaveLength(38);
    await vi.waitFor(() => expect(host.trace()).toContain('list_skills'));
    expect(host.trace()[0]).toBe('switch_model');
    stop();
    await vi.waitFor(() => expect(host.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(38));
  });

  it('re-synchronises after a restart but not while restarting', async () => {
    await startSidecarBridge(host.bridge);
    await vi.waitFor(() => expect(host.trace()).toContain('list_skills'));
    host.calls.length = 0;
    host.emit('sidecar:restarting', events['sidecar:restarting']);
    expect(host.trace()).toEqual([]);
    host.emit('sidecar:restarted', events['sidecar:restarted']);
    await vi.waitFor(() => expect(host.trace()).toContain('list_skills'));
    expect(host.trace()[0]).toBe('switch_model');
  });

  it('ends running turns on a crash', () => {
    sessions().startStreaming(S);
    emit('sidecar:crashed', null);
    expect(sessions().streaming[S]).toBeUndefined();
    expect(console.error).toHaveBeenCalledWith('[Sidecar] Process crashed');
  });

  it('handles every fixture payload without throwing', () => {
    for (const [event, payload] of Object.entries(events)) expect(() => emit(event, payload)).not.toThrow();
  });
});

describe('desktop-action progress', () => {
  it('is set by any update and cleared by the next completion of any turn', () => {
    sessions().startStreaming('a');
    sessions().startStreaming('b');
    emit('sidecar:cuaBrainUpdate', { sessionId: 'a', update: 'clicking' });
    expect(toolsStore.getState().cuaProgress).toBe('clicking');
    emit('sidecar:cuaBrainUpdate', {});
    expect(toolsStore.getState().cuaProgress).toBeNull();
    emit('sidecar:cuaBrainUpdate', { sessionId: 'a', update: { step: 2 } });
    emit('sidecar:complete', { sessionId: 'b', usage: { estimatedTokens: 5, contextWindow: 196000 } });
    expect(toolsStore.getState().cuaProgress).toBeNull();
  });
});
