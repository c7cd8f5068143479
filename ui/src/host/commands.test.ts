import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, isChannelClosedError, loadApiKey, normalizeSearchEngine, clearChannelClosedReported, DISCONNECT_EVENT } from './commands';
import { HostBridge, setShellApi } from './bridge';
import { freshPage, leavePage, type FakeHost } from '../testing';
import commandFixtures from '../../../tests/fixtures/protocol/commands.json';
import { agentsStore } from '../stores/agentsStore';
import { handleSidecarDisconnect, syncSidecarState } from '../stores/connection';
import { pendingStore } from '../stores/pendingStore';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';

let host: FakeHost;

beforeEach(() => {
  host = freshPage();
  for (const level of ['warn', 'info', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});
afterEach(leavePage);

describe('HostBridge', () => {
  it('registers with the host, fans events out and unregisters', async () => {
    const seen: unknown[] = [];
    const off = await host.bridge.listen('sidecar:token', (e) => seen.push(e.payload));
    expect(host.calls[0]).toEqual({ cmd: 'plugin:event|listen', args: commandFixtures['plugin:event|listen'] });
    host.emit('sidecar:token', { text: 'a' });
    host.emit('sidecar:other', { text: 'b' });
    await off();
    host.emit('sidecar:token', { text: 'c' });
    expect(seen).toEqual([{ text: 'a' }]);
    expect(host.calls[1]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'sidecar:token', eventId: 1 } });
  });

  it('keeps delivering to other handlers when one throws', async () => {
    const seen: string[] = [];
    await host.bridge.listen('x', () => {
      throw new Error('bad');
    });
    await host.bridge.listen('x', () => seen.push('second'));
    host.emit('x', null);
    expect(seen).toEqual(['second']);
  });
});

describe('isChannelClosedError', () => {
  it.each([
    ['channel closed', true],
    [new Error('send failed: Channel Closed'), true],
    ['IPC channel is closed', true],
    [{ message: 'ipc channel is closed' }, true],
    ['timeout', false],
    [undefined, false],
  ])('%j → %s', (error, expected) => {
    expect(isChannelClosedError(error)).toBe(expected);
  });
});

describe('invokeCommand', () => {
  it('answers the result and leaves absent members out', async () => {
    host.answer('get_worktree_status', 'ok');
    expect(await invokeCommand('get_worktree_status', { sessionId: 's', extra: undefined })).toBe('ok');
    expect(host.calls.at(-1)).toEqual({ cmd: 'get_worktree_status', args: { sessionId: 's' } });
  });

  it('passes other failures on after logging them', async () => {
    host.answer('abort', () => {
      throw 'engine busy';
    });
    await expect(invokeCommand('abort', {})).rejects.toBe('engine busy');
    expect(console.error).toHaveBeenCalledWith('[useSidecar] invoke abort failed:', 'engine busy');
  });

  it('answers nothing without the shell API', async () => {
    setShellApi(null);
    expect(await invokeCommand('abort', {})).toBeUndefined();
  });

  it('swallows a closed channel, reports it once per outage and ends turns at most every 1200 ms', async () => {
    vi.useFakeTimers({ now: 10_000 });
    host.answer('set_config', () => {
      throw 'channel closed';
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
      throw 'channel closed';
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
      throw 'channel closed';
    });
    await syncSidecarState('restart');
    expect(host.trace().at(-1)).toBe('list_skills');
  });
});

it.each([
  ['  BING ', 'bing'],
  ['baidu', 'baidu'],
  ['google', 'duckduckgo'],
  ['', 'duckduckgo'],
])('normalizeSearchEngine(%j) = %s', (text, expected) => {
  expect(normalizeSearchEngine(text)).toBe(expected);
});

describe('loadApiKey', () => {
  it('moves a key left in web storage to the credential store once', async () => {
    localStorage.setItem('nalvo_api_key', 'sk-old');
    expect(await loadApiKey()).toBe('sk-old');
    expect(host.calls.at(-1)).toEqual({ cmd: 'save_api_key', args: { key: 'sk-old' } });
    expect(localStorage.getItem('nalvo_api_key')).toBeNull();
  });

  it('keeps the old key where it is while the host cannot store it', async () => {
    localStorage.setItem('nalvo_api_key', 'sk-old');
    host.answer('save_api_key', () => {
      throw 'Command save_api_key not available';
    });
    expect(await loadApiKey()).toBe('sk-old');
    expect(localStorage.getItem('nalvo_api_key')).toBe('sk-old');
  });

  it('treats a host without the credential commands as no key', async () => {
    host.answer('get_api_key', () => {
      throw 'Command get_api_key not available';
    });
    expect(await loadApiKey()).toBe('');
  });
});

it('a fresh bridge answers its own listener ids', async () => {
  const send = vi.fn(async () => 42);
  const b = new HostBridge(send, () => () => {});
  const off = await b.listen('e', () => {});
  await off();
  expect(send.mock.calls).toEqual([
    ['plugin:event|listen', { event: 'e' }],
    ['plugin:event|unlisten', { event: 'e', eventId: 42 }],
  ]);
});
