import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, isChannelClosedError, loadApiKey, normalizeSearchEngine, type CommandArgs } from './commands';
import { HostBridge, setShellApi } from './bridge';
import { HostError } from './errors';
import { freshPage, leavePage, type FakeHost } from '../testing';
import commandFixtures from '../../../tests/fixtures/protocol/commands.json';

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

// By the host's kind alone: the words of a text decide nothing.
describe('isChannelClosedError', () => {
  it.each([
    [new HostError('channel closed', 'channel_closed'), true],
    [new HostError('sidecar config response channel closed', 'channel_closed'), true],
    [new HostError('channel closed', 'failed'), false],
    ['channel closed', false],
    [new Error('send failed: Channel Closed'), false],
    [{ message: 'ipc channel is closed', kind: 'channel_closed' }, false],
    [new HostError('timeout', 'failed'), false],
    [undefined, false],
  ])('%j → %s', (error, expected) => {
    expect(isChannelClosedError(error)).toBe(expected);
  });
});

describe('invokeCommand', () => {
  it('answers the result and leaves absent members out', async () => {
    host.answer('get_worktree_status', 'ok');
    expect(await invokeCommand('get_worktree_status', { sessionId: 's', extra: undefined } as CommandArgs<'get_worktree_status'>)).toBe('ok');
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

  it('drops a stale key left in web storage once the store holds one, never writing over it', async () => {
    localStorage.setItem('nalvo_api_key', 'sk-old');
    host.answer('get_api_key', () => 'sk-new');
    expect(await loadApiKey()).toBe('sk-new');
    expect(host.calls.some((c) => c.cmd === 'save_api_key')).toBe(false);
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
