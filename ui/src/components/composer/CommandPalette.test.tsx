import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { Composer } from './Composer';
import { composerStore, initialComposerState } from '../../stores/composerStore';
import { resetPlanning } from '../../flows/slash';
import { sessionStore } from '../../stores/sessionStore';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import { handleSidecarEvent } from '../../stores/sidecarEvents';
import type { Mode } from '../../stores/types';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  composerStore.setState(initialComposerState());
  resetPlanning();
  uiStore.setState({ language: 'en' });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  leavePage();
});

const input = () => screen.getByTestId('composer-input') as HTMLTextAreaElement;
const type = (text: string) => fireEvent.change(input(), { target: { value: text, selectionStart: text.length } });
const key = (k: string, init: Partial<KeyboardEventInit> = {}) => fireEvent.keyDown(input(), { key: k, ...init });
const rows = () => screen.queryAllByTestId('palette-row').map((r) => r.textContent ?? '');
const cmds = (name: string) => host.commands().filter((c) => c.cmd === name);
const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

function withSession(mode: Mode, id = 's1', messages = 0) {
  uiStore.setState({ activeMode: mode, workDir: mode === 'chat' || mode === 'cua' ? null : '/w' });
  const s = makeSession(id, mode, { workDir: mode === 'chat' || mode === 'cua' ? null : '/w' });
  sessionStore.getState().addSession(mode, s);
  sessionStore.getState().setActiveSession(mode, id);
  for (let i = 0; i < messages; i++) {
    sessionStore.getState().appendUserMessage(id, { id: `m${i}`, role: 'user', content: `hi ${i}`, timestamp: i });
  }
}

describe('the palette', () => {
  it('opens on "/", filters by the query, moves with the arrows and chooses with Enter', async () => {
    withSession('chat', 's1', 2);
    render(<Composer />);
    type('/');
    expect(rows()).toHaveLength(7);
    type('/c');
    expect(rows().map((r) => r.match(/^\/[a-z-]+/)?.[0])).toEqual(['/clear', '/compact', '/continue', '/help', '/list-skills']);
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowUp');
    expect(screen.getAllByTestId('palette-row')[1]).toHaveAttribute('aria-selected', 'true');
    key('ArrowUp');
    key('ArrowUp');
    expect(screen.getAllByTestId('palette-row')[0]).toHaveAttribute('aria-selected', 'true');
    key('Enter');
    await settle();
    // "clear": messages gone, the session stays, the engine gets a new chat.
    expect(sessionStore.getState().messages.s1 ?? []).toEqual([]);
    expect(sessionStore.getState().sessions.chat.map((s) => s.id)).toEqual(['s1']);
    expect(cmds('new_chat').map((c) => c.args)).toEqual([{ mode: 'chat', sessionId: 's1' }]);
    expect(input().value).toBe('');
    expect(screen.queryByTestId('command-palette')).toBeNull();
  });

  it('leaves Enter alone while an input method composes, for 50 ms after it ends, and while compacting', async () => {
    withSession('chat', 's1', 2);
    render(<Composer />);
    type('/cl');
    const stillThere = () => {
      expect(sessionStore.getState().messages.s1).toHaveLength(2);
      expect(screen.getByTestId('command-palette')).toBeInTheDocument();
    };
    fireEvent.compositionStart(input());
    key('Enter');
    stillThere();
    // The commit's own Enter comes just after the composition ended.
    fireEvent.compositionEnd(input());
    key('Enter');
    stillThere();
    await act(async () => { await new Promise((r) => setTimeout(r, 60)); });
    act(() => uiStore.getState().setCompacting(true));
    key('Enter');
    stillThere();
    act(() => uiStore.getState().setCompacting(false));
    key('Enter');
    await settle();
    expect(sessionStore.getState().messages.s1 ?? []).toEqual([]);
  });

  it('takes Escape for itself: the folder selector stays open', () => {
    withSession('code');
    render(<Composer />);
    act(() => composerStore.setState({ selectorOpen: true }));
    type('/c');
    key('Escape');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    expect(composerStore.getState().selectorOpen).toBe(true);
  });

  it('an empty palette takes no keys: the first Enter sends the slash text', async () => {
    withSession('chat');
    render(<Composer />);
    type('/nothing-matches');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    key('Enter');
    await settle();
    expect(cmds('send_message').map((c) => c.args.message)).toEqual(['/nothing-matches']);
  });

  it('an "insert" entry only fills the input; arguments typed after it are sent as the text', async () => {
    withSession('code');
    render(<Composer />);
    type('/insta');
    expect(screen.getAllByTestId('palette-row')[0]).toHaveTextContent('args');
    fireEvent.mouseDown(screen.getAllByTestId('palette-row')[0]);
    expect(input().value).toBe('/install ');
    expect(host.commands().filter((c) => c.cmd !== 'set_work_dir')).toEqual([]);
    type('/install my-plugin');
    key('Enter');
    await settle();
    expect(cmds('send_message').map((c) => c.args.message)).toEqual(['/install my-plugin']);
  });

  it('choosing a skill sends its prompt and keeps waiting attachments; typing it sends the text itself', async () => {
    withSession('code');
    const file = { name: 'a.txt', type: 'file' as const, mimeType: 'text/plain', size: 1, content: 'a' };
    composerStore.setState({ attachments: [file] });
    render(<Composer />);
    type('/commit');
    key('Tab');
    await settle();
    expect(cmds('send_message')[0].args).toMatchObject({ attachments: [] });
    expect(String(cmds('send_message')[0].args.message)).toMatch(/^Review the current git status/);
    expect(composerStore.getState().attachments).toEqual([file]);
  });

  it('shows "plugin" for engine skills and the Chinese badges and descriptions in zh', () => {
    withSession('code');
    uiStore.setState({ language: 'zh' });
    toolsStore.getState().setSkills('code', [{ name: 'deploy', description: 'Ship' }]);
    render(<Composer />);
    type('/deploy');
    expect(rows()).toEqual(['/deployShip需参数插件']);
    type('/commit');
    expect(rows()[0]).toContain('技能');
  });

  it('in cua a slash is literal: no palette, and "/clear" is sent unchanged', async () => {
    withSession('cua', 's1', 1);
    render(<Composer />);
    type('/clear');
    expect(screen.queryByTestId('command-palette')).toBeNull();
    key('Enter');
    await settle();
    expect(cmds('send_message').map((c) => c.args.message)).toEqual(['/clear']);
    expect(sessionStore.getState().messages.s1).toHaveLength(2);
  });
});

describe('typed commands and actions', () => {
  it('"/Help me" runs help in the mode, ignoring the argument', async () => {
    withSession('chat');
    render(<Composer />);
    type('/Help me');
    key('Enter');
    await settle();
    const last = sessionStore.getState().messages.s1.at(-1)!;
    expect(last.id).toMatch(/^help_\d+$/);
    expect(last.role).toBe('assistant');
    expect(last.content.startsWith('# Nalvo Help')).toBe(true);
    expect(cmds('send_message')).toEqual([]);
  });

  it('plan-mode belongs to its session: two sessions each start from off', async () => {
    withSession('code', 'a');
    render(<Composer />);
    type('/plan-mode');
    key('Enter');
    await settle();
    withSession('code', 'b');
    type('/plan-mode');
    key('Enter');
    await settle();
    sessionStore.getState().setActiveSession('code', 'a');
    type('/plan-mode');
    key('Enter');
    await settle();
    expect(cmds('set_planning_mode').map((c) => c.args)).toEqual([
      { sessionId: 'a', enabled: true },
      { sessionId: 'b', enabled: true },
      { sessionId: 'a', enabled: false },
    ]);
  });

  it('compact restores the conversation first and turns compacting off when it fails', async () => {
    withSession('code', 's1', 1);
    host.answer('compact', () => {
      throw 'engine down';
    });
    render(<Composer />);
    type('/compact');
    key('Enter');
    await settle();
    expect(host.trace().filter((c) => c === 'restore_session' || c === 'compact')).toEqual(['restore_session', 'compact']);
    expect(cmds('restore_session')[0].args).toMatchObject({ mode: 'code', sessionId: 's1', workDir: '/w' });
    expect(uiStore.getState().compacting).toBe(false);
    expect(console.error).toHaveBeenCalledWith('[Composer] compact failed:', 'engine down');
  });

  it('a typed /compact gives the composer back after 35 s when the engine never reports, and an ended one leaves no timer behind', async () => {
    vi.useFakeTimers();
    try {
      withSession('chat', 's1', 1);
      render(<Composer />);
      type('/compact');
      key('Enter');
      await act(async () => vi.advanceTimersByTimeAsync(0));
      expect(cmds('compact')).toHaveLength(1);
      expect(uiStore.getState().compacting).toBe(true);
      expect(input()).toHaveAttribute('placeholder', 'Compacting context... please wait');
      await act(async () => vi.advanceTimersByTimeAsync(34_999));
      expect(uiStore.getState().compacting).toBe(true);
      await act(async () => vi.advanceTimersByTimeAsync(1));
      expect(uiStore.getState().compacting).toBe(false);

      // The engine ends the next one at 20 s; a third started then runs its own full 35 s.
      type('/compact');
      key('Enter');
      await act(async () => vi.advanceTimersByTimeAsync(20_000));
      act(() => uiStore.getState().setCompacting(false));
      type('/compact');
      key('Enter');
      await act(async () => vi.advanceTimersByTimeAsync(34_000));
      expect(cmds('compact')).toHaveLength(3);
      expect(uiStore.getState().compacting).toBe(true);
      await act(async () => vi.advanceTimersByTimeAsync(1_000));
      expect(uiStore.getState().compacting).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('resume: the list, a typed index or title loads that session; a bad target adds the note and keeps the text', async () => {
    withSession('chat');
    render(<Composer />);
    type('/resume');
    key('Enter');
    await settle();
    expect(cmds('list_sessions').map((c) => c.args)).toEqual([{ mode: 'chat' }]);
    act(() =>
      handleSidecarEvent('sidecar:sessionList', {
        sessions: [
          { id: 'old1', mode: 'chat', title: 'First', updatedAt: 1, messageCount: 3 },
          { id: 'old2', mode: 'chat', title: ' Second ', updatedAt: 2, messageCount: 4 },
        ],
      }),
    );
    for (const [typed, id] of [['/resume 2', 'old2'], ['/resume second', 'old2'], ['/resume old1', 'old1']] as const) {
      host.clear();
      type(typed);
      key('Enter');
      await settle();
      expect(cmds('load_session').map((c) => c.args)).toEqual([{ sessionId: id }]);
      expect(input().value).toBe(typed);
    }
    host.clear();
    type('/resume 02');
    key('Enter');
    await settle();
    expect(cmds('load_session')).toEqual([]);
    expect(sessionStore.getState().messages.s1.at(-1)!.content).toBe('Invalid resume target. Run `/resume` first, then `/resume <index|name|id>`.');
    expect(input().value).toBe('/resume 02');
  });
});
