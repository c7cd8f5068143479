import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, type FakeHost } from '../../testing';
import type { CommandName } from '../../host';
import { Composer } from './Composer';
import { composerStore, initialComposerState } from '../../stores/composerStore';
import { resetCommandState } from '../../stores/connection';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';

let host: FakeHost;
const calls = () => host.commands();
const failWith = (cmd: CommandName, error: string | null) =>
  host.answer(cmd, () => {
    if (error !== null) throw error;
    return null;
  });

const empty = () => ({ chat: [], cowork: [], code: [], cua: [] });

beforeEach(() => {
  host = installFakeHost();
  resetCommandState();
  composerStore.setState(initialComposerState());
  uiStore.setState({ activeMode: 'chat', workDir: null, gitBranch: null, language: 'en', compacting: false });
  sessionStore.setState({ sessions: empty(), activeSessionId: { chat: null, cowork: null, code: null, cua: null }, messages: {}, streaming: {} });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const input = () => screen.getByTestId('composer-input') as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const enter = (init: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(input(), { key: 'Enter', ...init });
const sent = () => calls().filter((c) => c.cmd === 'send_message');
const session = (id: string, mode: 'chat' | 'cowork' | 'code' | 'cua', workDir: string | null = null, updatedAt = 1) => ({
  id, mode, title: id, createdAt: updatedAt, updatedAt, messageCount: 0, workDir, pinned: false,
});

describe('keys', () => {
  it('Enter sends, Shift+Enter and an empty input do not', async () => {
    render(<Composer />);
    enter();
    type('line one');
    enter({ shiftKey: true });
    expect(sent()).toHaveLength(0);
    type('hello');
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0].args).toEqual({ message: 'hello', mode: 'chat', sessionId: expect.stringMatching(/^session_/), attachments: [] });
    expect(input().value).toBe('');
  });

  it('Enter during a composition and within 50 ms after it sends nothing', async () => {
    vi.useFakeTimers();
    render(<Composer />);
    type('ni hao');
    fireEvent.compositionStart(input());
    enter();
    fireEvent.compositionEnd(input());
    enter();
    act(() => vi.advanceTimersByTime(49));
    enter();
    expect(sent()).toHaveLength(0);
    act(() => vi.advanceTimersByTime(2));
    enter();
    vi.useRealTimers();
    await waitFor(() => expect(sent()).toHaveLength(1));
  });

  // Each event carries the time it was made at; the web view may hand a key to the page before the press made ahead of it.
  const made = <E extends Event>(e: E, at: number): E => Object.defineProperty(e, 'timeStamp', { value: at });
  const keyAt = (target: Element, key: string, at: number, init: KeyboardEventInit = {}) =>
    fireEvent(target, made(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }), at));
  /** A press on the input at `at`, and the focus its default action gives. */
  const pressAt = (target: Element, at: number) => {
    fireEvent(target, made(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }), at));
    act(() => (target as HTMLElement).focus());
    fireEvent(target, made(new MouseEvent('mouseup', { bubbles: true, button: 0 }), at + 5));
  };
  /** What the field itself takes once it has the focus: the rest of the keys. */
  const typeRest = (rest: string) => fireEvent.change(input(), { target: { value: input().value + rest } });

  it.each([
    ['the first key, made after the press, reached the page before it: it comes first', [['o', 577]], 472, 'rdinary 0', 'ordinary 0'],
    ['three keys made after the press, Shift+Return among them: all of them, in order', [['l', 500], ['Enter', 510, true], ['o', 520]], 472, 'ng', 'l\nong'],
    ['a key made before the press: typed into nothing, it stays out', [['x', 400], ['o', 577]], 472, 'k', 'ok'],
    ['a shortcut made after the press: not text, it stays out', [['k', 577, false, true], ['h', 580]], 472, 'i', 'hi'],
  ] as const)('%s', async (_name, early, press, rest, expected) => {
    render(<Composer />);
    for (const [key, at, shift, ctrl] of early as readonly (readonly [string, number, boolean?, boolean?])[]) keyAt(document.body, key, at, { shiftKey: !!shift, ctrlKey: !!ctrl });
    pressAt(input(), press);
    typeRest(rest);
    expect(input().value).toBe(expected);
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0].args).toMatchObject({ message: expected.trim() });
  });

  it('a whole message and its Return made after the press and handed over before it: sent whole, once', async () => {
    render(<Composer />);
    [...'hi there'].forEach((key, i) => keyAt(document.body, key, 600 + 8 * i));
    keyAt(document.body, 'Enter', 700);
    pressAt(input(), 590);
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0].args).toMatchObject({ message: 'hi there' });
    expect(input().value).toBe('');
  });

  it('keys that reached no field, then the focus by a press elsewhere or by script; a key a control took: nothing is put in', () => {
    render(
      <>
        <button type="button">elsewhere</button>
        <Composer />
      </>,
    );
    keyAt(document.body, 'a', 577);
    pressAt(screen.getByText('elsewhere'), 472);
    act(() => input().focus());
    keyAt(document.body, 'b', 700);
    act(() => input().blur());
    act(() => input().focus());
    expect(input().value).toBe('');
    // A Space the focused button took, made after the press into the input: the button's alone.
    act(() => screen.getByText('elsewhere').focus());
    keyAt(screen.getByText('elsewhere'), ' ', 900);
    pressAt(input(), 850);
    expect(input().value).toBe('');
  });

  it('takes no key while compacting, and the send button is disabled', () => {
    uiStore.setState({ compacting: true });
    render(<Composer />);
    type('x');
    enter();
    expect(sent()).toHaveLength(0);
    expect(screen.getByTestId('send-button')).toBeDisabled();
  });
});

describe('sessions and titles', () => {
  it('a first message of 60 characters: created with 50, renamed to 40', async () => {
    const renames: string[] = [];
    const unsub = sessionStore.subscribe((s) => renames.push(s.sessions.chat[0]?.title));
    render(<Composer />);
    const text = 'a'.repeat(30) + '\n' + 'b'.repeat(29);
    type(text);
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    unsub();
    expect(renames.find(Boolean)).toBe(text.slice(0, 50) + '…');
    expect(sessionStore.getState().sessions.chat[0].title).toBe('a'.repeat(30) + ' ' + 'b'.repeat(9) + '…');
    const [newChat] = calls().filter((c) => c.cmd === 'new_chat');
    expect(newChat.args).toEqual({ mode: 'chat', sessionId: sent()[0].args.sessionId });
  });

  it('an attachment alone opens a session titled "New session" and sends an empty message', async () => {
    render(<Composer />);
    const file = { name: 'a.txt', type: 'file' as const, mimeType: 'text/plain', size: 3, content: 'abc' };
    act(() => composerStore.setState({ attachments: [file] }));
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0].args).toMatchObject({ message: '', attachments: [file] });
    expect(sessionStore.getState().sessions.chat[0].title).toBe('New session');
  });

  it('a failed new session keeps the text; a failed send shows an error note', async () => {
    render(<Composer />);
    failWith('new_chat', 'no engine');
    type('keep me');
    enter();
    await waitFor(() => expect(calls().some((c) => c.cmd === 'new_chat')).toBe(true));
    await act(async () => {});
    expect(sent()).toHaveLength(0);
    expect(input().value).toBe('keep me');

    failWith('new_chat', null);
    failWith('send_message', 'engine refused');
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    const id = sessionStore.getState().activeSessionId.chat!;
    await waitFor(() => expect(sessionStore.getState().streaming[id]).toBeUndefined());
    const messages = sessionStore.getState().messages[id];
    expect(messages.map((m) => m.role)).toEqual(['user', 'assistant']);
    expect(messages[1].content).toBe('**Error:** engine refused');
  });
});

describe('queueing', () => {
  it('queues while the session runs and keeps the order behind the queue', async () => {
    sessionStore.setState({ sessions: { ...empty(), chat: [session('s1', 'chat')] }, activeSessionId: { chat: 's1', cowork: null, code: null, cua: null } });
    sessionStore.getState().startStreaming('s1');
    render(<Composer />);
    expect(input().placeholder).toBe('Type a message (Enter to queue, or click Steer)...');
    type('later');
    enter();
    await waitFor(() => expect(composerStore.getState().queues.s1).toHaveLength(1));
    expect(sent()).toHaveLength(0);
    expect(input().placeholder).toBe('Message queued...');
    // The turn ended: a new message never overtakes the queued one.
    act(() => sessionStore.setState({ streaming: {} }));
    type('after');
    enter();
    await waitFor(() => expect(sent().map((c) => c.args.message)).toEqual(['later']));
    await waitFor(() => expect(composerStore.getState().queues.s1.map((q) => q.text)).toEqual(['after']));
    act(() => {
      window.dispatchEvent(new CustomEvent('nalvo:sidecar-disconnected', { detail: {} }));
    });
    expect(composerStore.getState().queues).toEqual({});
  });
});

describe('drafts and folders', () => {
  it('keeps one draft per mode and folder', () => {
    render(<Composer />);
    act(() => uiStore.getState().setMode('code'));
    act(() => uiStore.getState().setWorkDir('/a'));
    type('for A');
    act(() => uiStore.getState().setMode('chat'));
    expect(input().value).toBe('');
    type('/com');
    act(() => uiStore.getState().setMode('code'));
    expect(input().value).toBe('for A');
    act(() => uiStore.getState().setWorkDir('/b/'));
    expect(input().value).toBe('');
    act(() => uiStore.getState().setWorkDir('/a'));
    expect(input().value).toBe('for A');
    act(() => uiStore.getState().setMode('chat'));
    expect(input().value).toBe('/com');
    expect(composerStore.getState()).toMatchObject({ paletteVisible: true, paletteQuery: 'com' });
    act(() => uiStore.getState().setMode('cua'));
    act(() => uiStore.getState().setMode('chat'));
    expect(composerStore.getState().paletteVisible).toBe(true);
  });

  it('in "cowork" without any known folder opens the selector, sends nothing and keeps the text', async () => {
    uiStore.setState({ activeMode: 'cowork' });
    render(<Composer />);
    type('organise');
    enter();
    await waitFor(() => expect(composerStore.getState().selectorOpen).toBe(true));
    expect(sent()).toHaveLength(0);
    expect(input().value).toBe('organise');
    expect(screen.getByText('No recent workspaces yet. Add a new project to continue.')).toBeInTheDocument();
  });

  it('lands on the most recently used folder and restores a session\'s own folder before sending', async () => {
    sessionStore.setState({
      sessions: { ...empty(), chat: [session('c', 'chat', '/old', 1)], code: [session('k', 'code', '/proj', 5)] },
      activeSessionId: { chat: null, cowork: null, code: 'k', cua: null },
    });
    uiStore.setState({ activeMode: 'cowork' });
    render(<Composer />);
    await waitFor(() => expect(uiStore.getState().workDir).toBe('/proj'));
    expect(calls().filter((c) => c.cmd === 'set_work_dir')[0].args).toEqual({ path: '/proj' });
    expect(sessionStore.getState().sessions.cowork).toEqual([]);

    act(() => {
      uiStore.getState().setMode('code');
      uiStore.getState().setWorkDir('/elsewhere');
    });
    host.clear();
    type('fix it');
    enter();
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(calls().map((c) => c.cmd)).toEqual(['set_work_dir', 'send_message']);
    expect(calls()[0].args).toEqual({ path: '/proj', sessionId: 'k' });
  });
});

describe('the git banner', () => {
  const showWarning = (warning: { type: string; path?: string }) => {
    act(() => {
      sessionStore.setState({
        sessions: { ...empty(), cowork: [session('s1', 'cowork', '/work/site')] },
        activeSessionId: { chat: null, cowork: 's1', code: null, cua: null },
      });
      uiStore.setState({ activeMode: 'cowork', gitWarning: { sessionId: 's1', ...warning } });
    });
  };

  it('makes the repository in the folder the warning names', async () => {
    render(<Composer />);
    showWarning({ type: 'not-a-repo', path: '/work/site' });
    fireEvent.click(await screen.findByText('Init Git Repo'));
    await waitFor(() => expect(calls().filter((c) => c.cmd === 'init_git_repo')).toEqual([{ cmd: 'init_git_repo', args: { path: '/work/site' } }]));
    expect(uiStore.getState().gitWarning).toBeNull();
  });

  // The host needs the folder: a call without one could only fail there.
  it('sends nothing for a warning that names no folder, and says so', async () => {
    render(<Composer />);
    showWarning({ type: 'not-a-repo' });
    fireEvent.click(await screen.findByText('Init Git Repo'));
    expect(uiStore.getState().gitWarning).toBeNull();
    expect(console.error).toHaveBeenCalledWith('[Composer] init repo failed:', 'the warning names no folder');
    expect(calls().filter((c) => c.cmd === 'init_git_repo')).toEqual([]);
  });
});
