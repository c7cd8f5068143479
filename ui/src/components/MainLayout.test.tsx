import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../testing';
import { composerStore } from '../stores/composerStore';
import { sessionStore } from '../stores/sessionStore';
import { uiStore } from '../stores/uiStore';
import { MainLayout } from './MainLayout';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en', activeMode: 'chat', workDir: null });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  leavePage();
});

const folders = () => host.commands().filter((c) => c.cmd === 'set_work_dir').map((c) => c.args);

describe('a mode switch', () => {
  it('sends only the shown session\'s own folder, not the most recent one, and its draft stays there', async () => {
    sessionStore.setState({
      sessions: {
        chat: [],
        cowork: [makeSession('w', 'cowork', { workDir: '/recent', updatedAt: 9 })],
        code: [makeSession('k', 'code', { workDir: '/own', updatedAt: 1 })],
        cua: [],
      },
      activeSessionId: { chat: null, cowork: null, code: 'k', cua: null },
    });
    render(<MainLayout />);
    await waitFor(() => expect(host.commands().length).toBe(0));
    host.clear();
    act(() => uiStore.getState().setMode('code'));
    await waitFor(() => expect(host.commands().some((c) => c.cmd === 'get_worktree_status')).toBe(true));
    expect(folders()).toEqual([{ path: '/own', sessionId: 'k' }]);
    expect(uiStore.getState().workDir).toBe('/own');
    fireEvent.change(screen.getByTestId('composer-input'), { target: { value: 'draft for own' } });
    expect(composerStore.getState().drafts['code::/own']).toBe('draft for own');
    expect(composerStore.getState().drafts['code::/recent']).toBeUndefined();
  });

  it('lands on the most recent folder when the shown session has none', async () => {
    sessionStore.setState({
      sessions: { chat: [], cowork: [makeSession('w', 'cowork', { workDir: '/recent', updatedAt: 9 })], code: [makeSession('k', 'code', { workDir: null })], cua: [] },
      activeSessionId: { chat: null, cowork: null, code: 'k', cua: null },
    });
    render(<MainLayout />);
    act(() => uiStore.getState().setMode('code'));
    await waitFor(() => expect(uiStore.getState().workDir).toBe('/recent'));
    expect(folders().every((f) => f.path === '/recent')).toBe(true);
  });
});
