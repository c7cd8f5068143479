import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { authStore } from '../../stores/authStore';
import { pendingStore } from '../../stores/pendingStore';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import type { Mode, Session } from '../../stores/types';
import { LeftSidebar } from './LeftSidebar';
import { useKeyboardShortcuts } from '../layout/useKeyboardShortcuts';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en' });
});
afterEach(() => {
  cleanup();
  leavePage();
});

function put(mode: Mode, list: Session[], active: string | null) {
  sessionStore.getState().setSessions(mode, list);
  sessionStore.getState().setActiveSession(mode, active);
  uiStore.getState().setMode(mode);
}
const rows = () => screen.getAllByTestId('session-row').map((r) => r.getAttribute('data-session'));
const row = (id: string) => screen.getAllByTestId('session-row').find((r) => r.getAttribute('data-session') === id)!;
const askDelete = (id: string) => {
  fireEvent.mouseEnter(row(id));
  fireEvent.click(within(row(id)).getByTestId('delete-button'));
};

describe('deleting', () => {
  it('takes two presses; Escape cancels; the first remaining session of the stored list becomes active, not the pinned top row, and is restored', async () => {
    const now = Date.now();
    put('chat', [makeSession('old', 'chat', { updatedAt: now - 5000 }), makeSession('top', 'chat', { pinned: true, updatedAt: now - 9000 }), makeSession('act', 'chat', { updatedAt: now })], 'act');
    sessionStore.getState().setSessionMessages('old', [{ id: 'm', role: 'user', content: 'hi', timestamp: 1 }]);
    render(<LeftSidebar />);
    expect(rows()).toEqual(['top', 'act', 'old']);
    askDelete('act');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('delete-confirm')).toBeNull();
    askDelete('act');
    await act(async () => fireEvent.click(screen.getByTestId('delete-confirm')));
    expect(rows()).toEqual(['top', 'old']);
    expect(sessionStore.getState().activeSessionId.chat).toBe('old');
    expect(host.commands().find((c) => c.cmd === 'restore_session')?.args).toMatchObject({ sessionId: 'old' });
    expect(host.commands().map((c) => c.cmd)).toEqual(['delete_session', 'restore_session']);
  });

  it('the bin and Confirm never select their row, also when the press began on what the pointer replaced; Escape only cancels', async () => {
    function WithKeys() {
      useKeyboardShortcuts();
      return <LeftSidebar />;
    }
    put('chat', [makeSession('a'), makeSession('b')], 'a');
    sessionStore.getState().startStreaming('a');
    render(<WithKeys />);
    // The press lands on the time, which the pin and bin replace before the click, which then reaches the row.
    fireEvent.mouseDown(within(row('b')).getByRole('button'));
    fireEvent.mouseEnter(row('b'));
    fireEvent.click(row('b'));
    askDelete('b');
    fireEvent.mouseDown(screen.getByTestId('delete-confirm'));
    expect(sessionStore.getState().activeSessionId.chat).toBe('a');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByTestId('delete-confirm')).toBeNull();
    expect(host.commands()).toEqual([]);
    // With nothing waiting, Escape is the Stop key again.
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(host.commands().map((c) => c.cmd)).toEqual(['abort']);
  });

  it('a session that is not active sends only delete_session, even when the engine refuses', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    host.answer('delete_session', () => {
      throw new Error('gone');
    });
    put('chat', [makeSession('a'), makeSession('b')], 'a');
    render(<LeftSidebar />);
    askDelete('b');
    await act(async () => fireEvent.click(screen.getByTestId('delete-confirm')));
    expect(rows()).toEqual(['a']);
    expect(host.commands().map((c) => c.cmd)).toEqual(['delete_session']);
  });
});

describe('rows', () => {
  it('selecting a Code session sets its folder, restores it or opens it new, then asks for the worktree', async () => {
    put('code', [makeSession('c1', 'code', { workDir: '/p' }), makeSession('c2', 'code', { workDir: '/p' })], 'c1');
    render(<LeftSidebar />);
    await act(async () => fireEvent.click(row('c2')));
    expect(host.commands().map((c) => [c.cmd, c.args])).toEqual([
      ['set_work_dir', { path: '/p', sessionId: 'c2' }],
      ['new_chat', { mode: 'code', sessionId: 'c2' }],
      ['get_worktree_status', { sessionId: 'c2' }],
    ]);
  });

  it('shows the shield for a pending permission and pins without a command', () => {
    put('chat', [makeSession('a'), makeSession('b', 'chat', { updatedAt: 0 })], 'a');
    pendingStore.getState().queuePermission({ id: 'p', sessionId: 'b', toolName: 'Bash' });
    render(<LeftSidebar />);
    expect(within(row('b')).getByTestId('badge-permission')).toBeInTheDocument();
    fireEvent.mouseEnter(row('b'));
    fireEvent.click(within(row('b')).getByTestId('pin-button'));
    expect(rows()).toEqual(['b', 'a']);
    expect(host.commands()).toEqual([]);
  });

  it('renews the ages every minute', () => {
    vi.useFakeTimers();
    put('chat', [makeSession('a', 'chat', { updatedAt: Date.now() })], 'a');
    render(<LeftSidebar />);
    expect(row('a').textContent).toContain('just now');
    act(() => vi.advanceTimersByTime(60_000));
    expect(row('a').textContent).toContain('1m ago');
  });

  it('a new Work session without any folder asks for the folder selector', () => {
    const seen = vi.fn();
    window.addEventListener('nalvo:open-workdir-selector', seen);
    put('cowork', [], null);
    render(<LeftSidebar />);
    fireEvent.click(screen.getByTestId('new-session'));
    expect(seen).toHaveBeenCalledTimes(1);
    expect(sessionStore.getState().sessions.cowork).toEqual([]);
    window.removeEventListener('nalvo:open-workdir-selector', seen);
  });
});

describe('groups', () => {
  const group = (folder: string) => screen.getAllByTestId('session-group').find((g) => g.getAttribute('data-folder') === folder)!;
  const header = (folder: string) => within(group(folder)).getAllByRole('button')[0];
  const icon = (folder: string) => header(folder).querySelector('svg')!.innerHTML;

  it('draws an open folder while expanded and a closed one while collapsed; a group no longer listed forgets it was collapsed', () => {
    put('code', [makeSession('a1', 'code', { workDir: '/a' }), makeSession('b1', 'code', { workDir: '/b' })], 'b1');
    render(<LeftSidebar />);
    const open = icon('/a');
    fireEvent.click(header('/a'));
    expect(within(group('/a')).queryAllByTestId('session-row')).toHaveLength(0);
    expect(icon('/a')).not.toBe(open);
    // "/a" leaves the list: no session and no working folder holds it any more.
    act(() => {
      uiStore.getState().setWorkDir('/b');
      sessionStore.getState().setSessions('code', [makeSession('b1', 'code', { workDir: '/b' })]);
    });
    expect(screen.getAllByTestId('session-group').map((g) => g.getAttribute('data-folder'))).toEqual(['/b']);
    act(() => sessionStore.getState().setSessions('code', [makeSession('a1', 'code', { workDir: '/a' }), makeSession('b1', 'code', { workDir: '/b' })]));
    expect(within(group('/a')).getAllByTestId('session-row')).toHaveLength(1);
    expect(icon('/a')).toBe(open);
  });
});

describe('status badges', () => {
  it('draw the shield with its exclamation mark and the circled check, not the plain shield and tick', () => {
    put('chat', [makeSession('w'), makeSession('d')], 'w');
    pendingStore.getState().queuePermission({ id: 'p', sessionId: 'w', toolName: 'Bash' });
    sessionStore.setState({ recentlyCompleted: { d: true } });
    render(<LeftSidebar />);
    const shield = within(row('w')).getByTestId('badge-permission');
    expect(shield).toHaveClass('animate-pulse', 'text-amber-500');
    // The exclamation mark: a stroke and a dot under the shield's outline.
    expect(shield.querySelectorAll('svg path')).toHaveLength(2);
    const done = within(row('d')).getByTestId('badge-completed');
    expect(done).toHaveClass('text-emerald-500');
    expect(done.querySelector('svg circle')).not.toBeNull();
  });
});

describe('account', () => {
  it('never loads an avatar that is not http(s) or data:, and shows a localised sign-out failure', async () => {
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    authStore.setState({ user: { id: 'u', username: 'zoe', nickname: 'zoe', avatar: 'javascript:alert(1)' }, logout: async () => Promise.reject(new Error('offline')) });
    render(<LeftSidebar />);
    expect(screen.queryByTestId('avatar')).toBeNull();
    expect(screen.getByTestId('account-foot').textContent).toContain('Z');
    await act(async () => fireEvent.click(screen.getByTitle('Sign Out')));
    expect(alert).toHaveBeenCalledWith('Sign-out failed: offline');
  });
});
