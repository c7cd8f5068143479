import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setShellApi } from '../../host';
import { installFakeHost, type FakeHost } from '../../testing';
import { handleShortcutKey, resetShortcutAbort, shortcutAbort } from './useKeyboardShortcuts';
import { resetCommandState } from '../../stores/connection';
import { agentsStore } from '../../stores/agentsStore';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';

let host: FakeHost;
const calls = () => host.commands();
beforeEach(() => {
  host = installFakeHost();
  resetCommandState();
  resetShortcutAbort();
  uiStore.setState({ activeMode: 'chat', diffModal: null, settingsOpen: false, resumeModal: null, leftSidebarOpen: true, rightSidebarOpen: true });
  sessionStore.setState({ activeSessionId: { chat: 's1', cowork: null, code: null, cua: null }, streaming: {} });
  agentsStore.setState({ stopState: {} });
});
afterEach(() => setShellApi(undefined));

const key = (init: KeyboardEventInit, target?: HTMLElement) => {
  const e = new KeyboardEvent('keydown', { cancelable: true, ...init });
  if (target) Object.defineProperty(e, 'target', { value: target });
  handleShortcutKey(e, { isAuthenticated: () => true });
  return e;
};
const flush = () => new Promise((ok) => setTimeout(ok, 0));

describe('window keys', () => {
  it.each([
    [{ key: '1', ctrlKey: true }, 'chat'],
    [{ key: '2', ctrlKey: true }, 'cua'],
    [{ key: '3', metaKey: true }, 'cowork'],
    [{ key: '4', ctrlKey: true }, 'code'],
  ])('%o switches to %s', (init, mode) => {
    uiStore.setState({ activeMode: mode === 'chat' ? 'code' : 'chat' });
    expect(key(init).defaultPrevented).toBe(true);
    expect(uiStore.getState().activeMode).toBe(mode);
  });

  it('Ctrl+Shift+2 aborts the active session without switching', async () => {
    key({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true });
    await flush();
    expect(uiStore.getState().activeMode).toBe('chat');
    expect(calls()).toEqual([{ cmd: 'abort', args: { sessionId: 's1' } }]);
  });

  it('one press that also arrives as the global shortcut aborts once', async () => {
    key({ key: '@', code: 'Digit2', ctrlKey: true, shiftKey: true });
    expect(shortcutAbort(null)).toBe(false);
    expect(shortcutAbort(null, Date.now() + 1000)).toBe(true);
    await flush();
    expect(calls().map((c) => c.args)).toEqual([{ sessionId: 's1' }, {}]);
  });

  it('Ctrl+B toggles the left panel, Ctrl+Shift+B (reported as "B") the right one', () => {
    expect(key({ key: 'B', code: 'KeyB', ctrlKey: true, shiftKey: true }).defaultPrevented).toBe(true);
    expect(uiStore.getState()).toMatchObject({ leftSidebarOpen: true, rightSidebarOpen: false });
    key({ key: 'B', code: 'KeyB', metaKey: true, shiftKey: true });
    expect(uiStore.getState()).toMatchObject({ leftSidebarOpen: true, rightSidebarOpen: true });
    key({ key: 'b', code: 'KeyB', ctrlKey: true });
    expect(uiStore.getState()).toMatchObject({ leftSidebarOpen: false, rightSidebarOpen: true });
    // Another letter on the same key of another layout is not B.
    key({ key: 'и', code: 'KeyB', ctrlKey: true });
    expect(uiStore.getState().leftSidebarOpen).toBe(false);
  });

  it('Escape closes one layer at a time, then aborts outside text fields', async () => {
    uiStore.setState({ diffModal: { filePath: 'f', before: '', after: '', language: '' }, settingsOpen: true, resumeModal: [] });
    key({ key: 'Escape' });
    expect(uiStore.getState().diffModal).toBeNull();
    key({ key: 'Escape' });
    expect(uiStore.getState().settingsOpen).toBe(false);
    // The resume dialog closes without stopping the turn behind it.
    key({ key: 'Escape' });
    expect(uiStore.getState().resumeModal).toBeNull();
    await flush();
    expect(calls()).toEqual([]);
    key({ key: 'Escape' }, document.createElement('textarea'));
    await flush();
    expect(calls()).toEqual([]);
    key({ key: 'Escape' }, document.body);
    await flush();
    expect(calls()).toEqual([{ cmd: 'abort', args: { sessionId: 's1' } }]);
  });

  it('Escape stops a running turn as the Stop button does; a refused abort makes it idle again', async () => {
    const stopState = () => agentsStore.getState().getSessionStopState('s1');
    key({ key: 'Escape' }, document.body);
    expect(stopState()).toBe('idle');
    sessionStore.getState().startStreaming('s1');
    key({ key: 'Escape' }, document.body);
    expect(stopState()).toBe('stopping');
    await flush();
    agentsStore.getState().setSessionStopState('s1', 'idle');
    host.answer('abort', () => {
      throw new Error('refused');
    });
    key({ key: 'Escape' }, document.body);
    expect(stopState()).toBe('stopping');
    await flush();
    expect(stopState()).toBe('idle');
    expect(calls().map((c) => c.cmd)).toEqual(['abort', 'abort', 'abort']);
  });

  it('before sign-in the keys do nothing and Escape is swallowed', async () => {
    const e = new KeyboardEvent('keydown', { key: 'Escape', cancelable: true });
    handleShortcutKey(e, { isAuthenticated: () => false });
    const one = new KeyboardEvent('keydown', { key: '2', ctrlKey: true, cancelable: true });
    handleShortcutKey(one, { isAuthenticated: () => false });
    await flush();
    expect(e.defaultPrevented).toBe(true);
    expect(uiStore.getState().activeMode).toBe('chat');
    expect(calls()).toEqual([]);
  });
});
