import { afterEach, describe, expect, it, vi } from 'vitest';

afterEach(() => {
  delete window.webkit;
  delete window.__nalvoWebview;
  vi.resetModules();
});

// The page's API is made once per page, from the window it finds at start.
const freshBridge = async () => (await import('./bridge')).loadShellApi();

describe('loadShellApi', () => {
  it('is there in either of the host windows, and calls through it', async () => {
    const calls: unknown[][] = [];
    window.__nalvoWebview = {
      call: async (...args: unknown[]) => {
        calls.push(args);
        return '{"ok":true,"value":"pong"}';
      },
    };
    const webview = await freshBridge();
    expect(webview).not.toBeNull();
    await expect(webview!.invoke('ping')).resolves.toBe('pong');
    expect(calls).toEqual([['ping', {}]]);

    delete window.__nalvoWebview;
    vi.resetModules();
    window.webkit = { messageHandlers: { nalvo: { postMessage: async () => '{"ok":true,"value":1}' } } } as unknown as typeof window.webkit;
    const webkit = await freshBridge();
    await expect(webkit!.invoke('ping')).resolves.toBe(1);
  });

  it('is missing outside both', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await freshBridge()).toBeNull();
  });
});
