import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearChannelClosedReported, DISCONNECT_EVENT, invokeCommand } from '../host/commands';
import { HostError } from '../host/errors';
import { freshPage, leavePage, type FakeHost } from '../testing';
import { agentsStore } from './agentsStore';
import { handleSidecarDisconnect, syncSidecarState } from './connection';
import { pendingStore } from './pendingStore';
import { sessionStore } from './sessionStore';
import { uiStore } from './uiStore';


let host: FakeHost;

beforeEach(() => {
  host = freshPage();
  for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(leavePage);


describe('a call that finds the channel closed', () => {
  it('swallows a closed channel, reports it once per outage and ends turns at most every 1200 ms', async () => {
    vi.useFakeTimers({ now: 10_000 });
    host.answer('set_config', () => {
      throw new HostError('channel closed', 'channel_closed');
    });
    const events: unknown[] = [];
    const onEvent = (e: Event) => events.push((e as CustomEvent).detail);
    window.addEventListener(DISCONNECT_EVENT, onEvent);

    const turn = () => {
      sessionStore.getState().startStreaming('s');
      sessionStore.getState().appendStreamToken('partial', 's');
    };
    turn();
    expect(await invokeCommand('set_config', { key: 'theme', value: 'dark' })).toBeUndefined();
    expect(sessionStore.getState().streaming.s).toBeUndefined();
    turn();
    vi.advanceTimersByTime(500);
    await invokeCommand('set_config', { key: 'theme', value: 'dark' });
    expect(sessionStore.getState().streaming.s).toBeDefined();
    vi.advanceTimersByTime(800);
    await invokeCommand('set_config', { key: 'theme', value: 'dark' });
    expect(sessionStore.getState().streaming.s).toBeUndefined();

    window.removeEventListener(DISCONNECT_EVENT, onEvent);
    expect(events).toHaveLength(2);
    expect(events[0]).toMatchObject({ source: 'invoke:set_config' });
    const warnings = vi.mocked(console.warn).mock.calls.map((c) => c[0]);
    expect(warnings).toEqual([
      '[useSidecar] set_config key=theme ignored: channel closed (backend restarting or app shutting down)',
    ]);
    clearChannelClosedReported();
    await invokeCommand('set_config', { key: 'theme', value: 'dark' });
    expect(vi.mocked(console.warn)).toHaveBeenCalledTimes(2);
  });

  it('ends the turn of a send that fails right after a handled disconnect', async () => {
    vi.useFakeTimers({ now: 50_000 });
    host.answer('send_message', () => {
      throw new HostError('channel closed', 'channel_closed');
    });
    handleSidecarDisconnect('event:sidecar:crashed');
    sessionStore.getState().startStreaming('s');
    vi.advanceTimersByTime(100);
    await invokeCommand('send_message', { message: 'hi', mode: 'chat', sessionId: 's', attachments: [] });
    expect(sessionStore.getState().streaming.s).toBeUndefined();
    expect(sessionStore.getState().messages.s[0].content).toMatch(/^\*\*Error:\*\* 后端连接已断开/);
  });
});

describe('handleSidecarDisconnect', () => {
  it('ends every turn with the note, drops prompts and resets stop states', () => {
    vi.useFakeTimers({ now: 90_000 });
    uiStore.setState({ language: 'en', compacting: true });
    sessionStore.getState().startStreaming('a');
    sessionStore.getState().appendStreamToken('so far', 'a');
    sessionStore.getState().startStreaming('b');
    agentsStore.getState().setSessionStopState('b', 'stopping');
    agentsStore.getState().setSessionStopState('c', 'stopping');
    pendingStore.getState().queuePermission({ id: 'p', toolName: 'Bash' });
    expect(handleSidecarDisconnect('event:sidecar:crashed')).toBe(true);
    const { messages, streaming } = sessionStore.getState();
    expect(streaming).toEqual({});
    expect(messages.a[0].content).toBe(
      'so far\n\n**Error:** Backend connection was lost (sidecar exited or restarted). The current stream was stopped automatically.',
    );
    expect(messages.b[0].content).toMatch(/^\*\*Error:\*\* Backend/);
    expect(agentsStore.getState().stopState).toEqual({ a: 'idle', b: 'idle', c: 'stopping' });
    expect(pendingStore.getState().pendingPermissions).toEqual([]);
    expect(uiStore.getState().compacting).toBe(false);
  });
});

describe('syncSidecarState', () => {
  it('sends little on a first start', async () => {
    await syncSidecarState('init');
    expect(host.trace()).toEqual(['switch_model', 'get_api_key', 'set_config:apiKey=', 'set_config:model=nalvo-tidewell', 'list_skills']);
    expect(localStorage.getItem('nalvo_selected_model')).toBe('nalvo-tidewell');
  });

  it('sends everything stored, in order, and re-announces the active session', async () => {
    localStorage.setItem('nalvo-ui', '{"theme":"dark"}');
    localStorage.setItem('nalvo_settings_base_url', 'https://api.example.com/v1');
    localStorage.setItem('nalvo_search_engine', '  BING ');
    localStorage.setItem('nalvo_permission_level', 'auto-safe');
    host.answer('get_api_key', 'sk-1');
    uiStore.setState({ theme: 'dark', language: 'en', workDir: '/global' });
    sessionStore.getState().setSessions('chat', [
      { id: 's', mode: 'chat', title: 't', createdAt: 1, updatedAt: 1, messageCount: 1, workDir: null, pinned: false },
    ]);
    sessionStore.getState().setActiveSession('chat', 's');
    sessionStore.getState().setSessionMessages('s', [
      {
        id: 'm',
        role: 'user',
        content: 'hi',
        timestamp: 1,
        attachments: [{ name: 'p', type: 'image', mimeType: 'image/png', size: 1, data: '[image]' }],
      },
    ]);
    await syncSidecarState('restart');
    expect(host.trace()).toEqual([
      'switch_model',
      'get_api_key',
      'set_config:apiKey=sk-1',
      'set_config:baseUrl=https://api.example.com/v1',
      'set_config:model=nalvo-tidewell',
      'set_config:theme=dark',
      'set_config:showThinking=false',
      'set_config:cuaMode=fast',
      'set_config:language=en',
      'set_config:searchEngine=bing',
      'set_config:permissionMode=ask',
      'set_config:autoSafeTools=true',
      'list_skills',
      'set_work_dir',
      'set_work_dir',
      'restore_session',
      'get_worktree_status',
    ]);
    const dirs = host.calls.filter((c) => c.cmd === 'set_work_dir').map((c) => c.args);
    expect(dirs).toEqual([{ path: '/global' }, { path: '/global', sessionId: 's' }]);
    const restore = host.calls.find((c) => c.cmd === 'restore_session')!.args;
    expect(restore).toMatchObject({ mode: 'chat', sessionId: 's', workDir: '/global' });
    // The saved placeholder is no picture: it is not sent back as one.
    expect((restore.messages as { attachments: object[] }[])[0].attachments[0]).not.toHaveProperty('data');
  });

  it('opens an active session without messages or folder as a new chat', async () => {
    sessionStore.getState().setActiveSession('chat', 's');
    await syncSidecarState('init');
    expect(host.trace().slice(-2)).toEqual(['new_chat', 'get_worktree_status']);
  });

  it.each([
    ['bypass', ['set_config:permissionMode=bypass']],
    ['ask', []],
    ['whatever', []],
  ])('permission level %s', async (level, expected) => {
    localStorage.setItem('nalvo_permission_level', level);
    await syncSidecarState('init');
    expect(host.trace().filter((t) => /permissionMode|autoSafeTools/.test(t))).toEqual(expected);
  });

  it('stops at a failing step but not at a closed channel', async () => {
    host.answer('set_config', (a: Record<string, unknown>) => {
      if (a.key === 'model') throw 'bad value';
      return null;
    });
    await expect(syncSidecarState('restart')).rejects.toBe('bad value');
    expect(host.trace().at(-1)).toBe('set_config:model=nalvo-tidewell');

    host.calls.length = 0;
    host.answer('set_config', () => {
      throw new HostError('channel closed', 'channel_closed');
    });
    await syncSidecarState('restart');
    expect(host.trace().at(-1)).toBe('list_skills');
  });
});
