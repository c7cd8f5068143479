import { afterEach, describe, expect, it } from 'vitest';
import { sendToHost } from './transport';

type Handler = (message: unknown) => Promise<unknown>;
const install = (postMessage: Handler) => {
  window.webkit = { messageHandlers: { nalvo: { postMessage } } } as unknown as typeof window.webkit;
};

afterEach(() => {
  delete window.webkit;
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
});
