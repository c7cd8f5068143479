import { afterEach, describe, expect, it } from 'vitest';
import { errorText } from '../common/values';
import { HostError, errorKind } from './errors';
import { sendToHost } from './transport';

type Handler = (message: unknown) => Promise<unknown>;
const install = (postMessage: Handler) => {
  window.webkit = { messageHandlers: { nalvo: { postMessage } } } as unknown as typeof window.webkit;
};

afterEach(() => {
  delete window.webkit;
  delete window.__nalvoWebview;
});

describe('sendToHost', () => {
  it('reads the answer from the JSON text the host replies with, in its member order', async () => {
    install(async () => '{"ok":true,"value":{"sourceId":"unsupported","isEnglish":true,"needsWarning":false}}');
    const value = await sendToHost('get_keyboard_input_status', {});
    expect(Object.keys(value as object)).toEqual(['sourceId', 'isEnglish', 'needsWarning']);
    install(async () => '{"ok":false,"error":"Command nope not found","kind":"unknown_command"}');
    await expect(sendToHost('nope', {})).rejects.toEqual(new HostError('Command nope not found', 'unknown_command'));
  });

  it('takes a reply given as a value as well', async () => {
    install(async () => ({ ok: true, value: 'pong' }));
    await expect(sendToHost('ping', {})).resolves.toBe('pong');
    install(async () => ({ ok: false, error: 'refused', kind: 'refused' }));
    await expect(sendToHost('ping', {})).rejects.toMatchObject({ message: 'refused', kind: 'refused' });
  });

  it('calls through the bound function of the webview window, with the same replies', async () => {
    const calls: unknown[][] = [];
    window.__nalvoWebview = {
      call: async (...args: unknown[]) => {
        calls.push(args);
        return '{"ok":true,"value":{"b":1,"a":2}}';
      },
    };
    const value = await sendToHost('get_config', undefined);
    expect(calls).toEqual([['get_config', {}]]);
    expect(Object.keys(value as object)).toEqual(['b', 'a']);
    window.__nalvoWebview = { call: async () => '{"ok":false,"error":"refused","kind":"refused"}' };
    await expect(sendToHost('get_config', {})).rejects.toMatchObject({ message: 'refused', kind: 'refused' });
  });

  // The page shows the host's text as it showed it when errors came as text;
  // a host that names no kind, or one this page does not know, answers "failed".
  it('throws the host\'s text with its kind, "failed" when the kind is missing or unknown', async () => {
    const cases: [string, string][] = [
      ['{"ok":false,"error":"channel closed","kind":"channel_closed"}', 'channel_closed'],
      ['{"ok":false,"error":"channel closed"}', 'failed'],
      ['{"ok":false,"error":"disk full","kind":"disk_full"}', 'failed'],
    ];
    for (const [reply, kind] of cases) {
      install(async () => reply);
      const error = await sendToHost('abort', {}).catch((e: unknown) => e);
      expect(error).toBeInstanceOf(HostError);
      expect(errorKind(error)).toBe(kind);
      expect(errorText(error)).toBe(JSON.parse(reply).error);
      expect(String(error)).toBe(JSON.parse(reply).error);
    }
  });
});
