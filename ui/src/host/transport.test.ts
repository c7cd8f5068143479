import { afterEach, describe, expect, it } from 'vitest';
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
    install(async () => '{"ok":false,"error":"Command nope not found"}');
    await expect(sendToHost('nope', {})).rejects.toBe('Command nope not found');
  });

  it('takes a reply given as a value as well', async () => {
    install(async () => ({ ok: true, value: 'pong' }));
    await expect(sendToHost('ping', {})).resolves.toBe('pong');
    install(async () => ({ ok: false, error: 'refused' }));
    await expect(sendToHost('ping', {})).rejects.toBe('refused');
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
    window.__nalvoWebview = { call: async () => '{"ok":false,"error":"refused"}' };
    await expect(sendToHost('get_config', {})).rejects.toBe('refused');
  });
});
