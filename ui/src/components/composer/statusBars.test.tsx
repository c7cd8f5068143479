import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { agentsStore } from '../../stores/agentsStore';
import { pendingStore } from '../../stores/pendingStore';
import { sessionStore } from '../../stores/sessionStore';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import type { PermissionRequest, SubAgent } from '../../stores/types';
import { AgentsBar, BottomRow, ContextUsage } from './BottomRow';
import { Composer } from './Composer';
import { ImeWarning } from './ImeWarning';
import { PermissionPrompt } from './PermissionPrompt';
import { meterFigures, shownPermission } from './statusBars';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en' });
  sessionStore.getState().addSession('chat', makeSession('s1'));
  sessionStore.getState().setActiveSession('chat', 's1');
});
afterEach(() => {
  cleanup();
  leavePage();
});

const req = (id: string, sessionId?: string, extra: Partial<PermissionRequest> = {}): PermissionRequest => ({
  id,
  toolName: 'Bash',
  ...(sessionId ? { sessionId } : {}),
  ...extra,
});

describe('usage link', () => {
  it.each([
    ['no site stored', null, 'https://cloud.nalvo.example/console'],
    ['a blank site', '  ', 'https://cloud.nalvo.example/console'],
    ['a site of its own', 'beta.cloud.nalvo.example/', 'https://beta.cloud.nalvo.example/console'],
  ])('with %s opens the console page of the sign-in site', async (_name, site, expected) => {
    if (site !== null) localStorage.setItem('nalvo_cloud_web_url', site);
    render(<BottomRow />);
    const link = screen.getByText('Check usage').closest('a')!;
    expect(link).toHaveAttribute('href', expected);
    fireEvent.click(link);
    await act(async () => {});
    expect(host.commands().filter((c) => c.cmd === 'open_path').map((c) => c.args)).toEqual([{ path: expected }]);
  });
});

describe('permission prompt', () => {
  it('shows the shown session’s oldest request first, then requests without a session', () => {
    const pending = [req('x', 'other'), req('n'), req('a', 's1'), req('b', 's1')];
    expect(shownPermission(pending, 's1')).toEqual({ request: pending[2], count: 2 });
    expect(shownPermission([req('x', 'other'), req('n')], 's1')).toEqual({ request: req('n'), count: 1 });
    expect(shownPermission([req('x', 'other')], 's1').request).toBeNull();
  });

  it('shows every argument beside the description, and Allow sends the decision and shows the next request', async () => {
    const long = 'rm -rf ./build && ' + 'x'.repeat(400);
    pendingStore.getState().queuePermission(req('p1', 's1', { description: 'Run a command', args: { command: long } }));
    pendingStore.getState().queuePermission(req('p2', 's1', { toolName: 'Write' }));
    render(<PermissionPrompt />);
    expect(screen.getByText('Run a command')).toBeInTheDocument();
    expect(screen.getByTestId('permission-args').textContent).toContain(long);
    expect(screen.getByText('+1 more')).toBeInTheDocument();
    for (const b of screen.getAllByRole('button')) expect(b).not.toHaveAttribute('accesskey');
    fireEvent.keyDown(window, { key: 'Enter' });
    fireEvent.keyDown(window, { key: 'y' });
    expect(pendingStore.getState().pendingPermissions).toHaveLength(2);
    host.answer('permission_response', () => new Promise(() => {}));
    await act(async () => fireEvent.click(screen.getByText('Allow')));
    expect(host.commands().map((c) => [c.cmd, c.args])).toEqual([['permission_response', { id: 'p1', decision: 'allow' }]]);
    expect(screen.getByText('Write')).toBeInTheDocument();
  });
});

describe('the keyboard after a prompt is answered', () => {
  const focused = () => {
    const a = document.activeElement;
    if (a === screen.queryByTestId('composer-input')) return 'composer';
    if (a instanceof HTMLButtonElement && a.closest('[data-testid="permission-prompt"]')) return `${a.textContent} of ${screen.getByTestId('permission-prompt').textContent?.split(' ')[0]}`;
    return a === document.body ? 'body' : (a?.tagName ?? 'none');
  };
  it.each([
    ['Allow, another request of this session waiting: its first button', 'Allow', [req('p2', 's1', { toolName: 'Write' })], 'Allow of Write'],
    ['Deny, another request of this session waiting: its first button, not the Deny the next shows in the same place', 'Deny', [req('p2', 's1', { toolName: 'Write' })], 'Allow of Write'],
    ['Always, a request without a session waiting: its first button', 'Always', [req('p2', undefined, { toolName: 'Read' })], 'Allow of Read'],
    ['Allow on the last request: the composer', 'Allow', [], 'composer'],
    ['Deny on the last request shown, one of another session waiting: the composer', 'Deny', [req('p2', 'other')], 'composer'],
  ])('%s', (_name, button, waiting, expected) => {
    pendingStore.getState().queuePermission(req('p1', 's1'));
    for (const r of waiting) pendingStore.getState().queuePermission(r);
    host.answer('permission_response', () => new Promise(() => {}));
    render(
      <>
        <PermissionPrompt />
        <Composer />
      </>,
    );
    const pressed = screen.getByText(button);
    pressed.focus();
    fireEvent.click(pressed);
    expect(focused()).toBe(expected);
  });

  it('a request that comes in while the user types, and the pointer’s press on Allow, leave the keyboard in the composer', () => {
    host.answer('permission_response', () => new Promise(() => {}));
    render(
      <>
        <PermissionPrompt />
        <Composer />
      </>,
    );
    const input = screen.getByTestId('composer-input');
    input.focus();
    act(() => pendingStore.getState().queuePermission(req('p1', 's1')));
    expect(screen.getByTestId('permission-prompt')).toBeInTheDocument();
    expect(focused()).toBe('composer');
    // Keys still on their way between the press and the click land in the composer, not on the button.
    const allow = screen.getByText('Allow');
    expect(fireEvent.mouseDown(allow)).toBe(false);
    fireEvent.click(allow);
    expect(focused()).toBe('composer');
    expect(host.commands().map((c) => c.args)).toEqual([{ id: 'p1', decision: 'allow' }]);
  });
});

describe('context meter', () => {
  it.each([
    [undefined, '0 / 196k', 0, 0, 'accent'],
    [{ estimatedTokens: 150, contextWindow: 196000 }, '150 / 196k', 0, 1, 'accent'],
    [{ estimatedTokens: 999, contextWindow: 196000 }, '999 / 196k', 1, 1, 'accent'],
    [{ estimatedTokens: 1000, contextWindow: 196000 }, '1.0k / 196k', 1, 1, 'accent'],
    [{ estimatedTokens: 12345, contextWindow: 196000 }, '12.3k / 196k', 6, 6, 'accent'],
    [{ estimatedTokens: 99000, contextWindow: 200000 }, '99.0k / 200k', 50, 50, 'warning'],
    [{ estimatedTokens: 160000, contextWindow: 200000 }, '160.0k / 200k', 80, 80, 'destructive'],
    [{ estimatedTokens: 250000, contextWindow: 196000 }, '250.0k / 196k', 128, 100, 'destructive'],
    [{ estimatedTokens: 10, contextWindow: 0 }, '10 / 0k', 0, 1, 'accent'],
  ])('%o reads %s, %d%%, %d%% wide in %s', (usage, left, percent, width, color) => {
    expect(meterFigures(usage)).toMatchObject({ left, percent, width, color });
  });

  it('compacts a session without messages with "compact" alone and ends 35 s later', async () => {
    vi.useFakeTimers();
    toolsStore.setState({ contextUsage: { s1: { estimatedTokens: 5000, contextWindow: 196000 } } });
    render(<ContextUsage />);
    await act(async () => fireEvent.click(screen.getByTestId('context-compact')));
    expect(host.commands().map((c) => c.cmd)).toEqual(['compact']);
    expect(uiStore.getState().compacting).toBe(true);
    await act(async () => vi.advanceTimersByTime(34999));
    expect(uiStore.getState().compacting).toBe(true);
    await act(async () => vi.advanceTimersByTime(1));
    expect(uiStore.getState().compacting).toBe(false);
  });

  it('gives the meter its figures as a tooltip once the pointer reaches it', () => {
    toolsStore.setState({ contextUsage: { s1: { estimatedTokens: 12345, contextWindow: 196000 } } });
    render(<ContextUsage />);
    const meter = screen.getByTestId('context-meter');
    fireEvent.pointerEnter(meter);
    expect(meter).toHaveAttribute('title', `${(12345).toLocaleString()} / ${(196000).toLocaleString()} tokens (6%)`);
    act(() => toolsStore.setState({ contextUsage: { s1: { estimatedTokens: 98000, contextWindow: 196000 } } }));
    expect(meter).toHaveAttribute('title', `${(98000).toLocaleString()} / ${(196000).toLocaleString()} tokens (50%)`);
  });

  it('has no Compact button in desktop mode', () => {
    uiStore.setState({ activeMode: 'cua' });
    render(<ContextUsage />);
    expect(screen.queryByTestId('context-compact')).toBeNull();
  });
});

describe('agents bar', () => {
  const agent = (id: string, status: SubAgent['status']): SubAgent => ({ id, name: id, description: `d-${id}`, background: false, status, startedAt: 1 });
  it.each([
    [[agent('a', 'running')], 'idle', '1 agent running'],
    [[agent('a', 'running'), agent('b', 'running'), agent('c', 'completed')], 'idle', '2 agents running'],
    [[agent('a', 'running'), agent('b', 'stopping')], 'stopping', 'Stopping 2 agents'],
    [[agent('a', 'completed')], 'stopping', null],
  ] as const)('%#: %s', (agents, stop, text) => {
    agentsStore.setState({ agents: { s1: [...agents] }, stopState: { s1: stop } });
    render(<AgentsBar />);
    if (text === null) expect(screen.queryByTestId('agents-bar')).toBeNull();
    else expect(screen.getByTestId('agents-bar').textContent).toContain(text);
  });
});

describe('input-method warning', () => {
  it('polls only in desktop mode and hides at once on leaving it', async () => {
    vi.useFakeTimers();
    host.answer('get_keyboard_input_status', { sourceId: 'pinyin', isEnglish: false, needsWarning: true });
    render(<ImeWarning />);
    await act(async () => vi.advanceTimersByTime(3000));
    expect(host.commands()).toHaveLength(0);
    await act(async () => uiStore.setState({ activeMode: 'cua' }));
    expect(screen.getByTestId('ime-warning')).toBeInTheDocument();
    await act(async () => vi.advanceTimersByTime(1200));
    expect(host.commands().length).toBe(2);
    await act(async () => uiStore.setState({ activeMode: 'chat' }));
    expect(screen.queryByTestId('ime-warning')).toBeNull();
    await act(async () => vi.advanceTimersByTime(5000));
    expect(host.commands().length).toBe(2);
  });
});
