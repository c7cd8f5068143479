import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetStores } from '../../testing';
import { settled } from '../../testing/markdown';
import type { Session } from '../../stores/types';
import { MessageList } from './MessageList';
import { sessionStore } from '../../stores/sessionStore';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';

const session = (id: string): Session => ({ id, mode: 'cua', title: id, createdAt: 1, updatedAt: 1, messageCount: 1, workDir: null, pinned: false });
const show = (id: string) => act(() => sessionStore.getState().setActiveSession('cua', id));

beforeEach(() => {
  resetStores();
  sessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [session('a'), session('b')] },
    messages: {
      a: [{ id: 'm1', role: 'user', content: 'open the calculator', timestamp: 1 }],
      b: [{ id: 'm2', role: 'user', content: 'something else', timestamp: 1 }],
    },
    activeSessionId: { chat: null, cowork: null, code: null, cua: 'a' },
  });
  uiStore.setState({ activeMode: 'cua' });
});
afterEach(cleanup);

describe('desktop-action progress note', () => {
  it('follows the tools store under whichever session is open until it is cleared', () => {
    render(<MessageList />);
    act(() => toolsStore.getState().setCuaProgress('Clicking "=" in Calculator'));
    expect(screen.getByTestId('cua-progress')).toHaveTextContent('Clicking "=" in Calculator');
    show('b');
    expect(screen.getByTestId('cua-progress')).toHaveTextContent('Clicking "=" in Calculator');
    act(() => toolsStore.getState().setCuaProgress(null));
    expect(screen.queryByTestId('cua-progress')).toBeNull();
  });
});

describe('a long stored conversation', () => {
  const many = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `q${i}`, role: 'user' as const, content: `Question ${i}`, timestamp: i }));
  const drawn = () => Array.from(document.querySelectorAll('[data-testid="message-list"] [data-role="user"]')).map((p) => p.textContent);

  // Frames and idle slices run when the test says, never on a clock, so a
  // busy machine draws the same steps as an idle one.
  const frames: (() => void)[] = [];
  const idle: (() => void)[] = [];
  const queue = (list: (() => void)[]) => (cb: () => void) => list.push(cb);
  beforeEach(() => {
    frames.length = 0;
    idle.length = 0;
    vi.stubGlobal('requestAnimationFrame', queue(frames));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    vi.stubGlobal('requestIdleCallback', queue(idle));
    vi.stubGlobal('cancelIdleCallback', () => {});
  });
  afterEach(() => vi.unstubAllGlobals());
  /** Runs what is queued, and what that queues, until nothing is left. */
  const drain = (list: (() => void)[]) => {
    for (let i = 0; i < 1000 && list.length > 0; i++) act(() => list.shift()!());
    expect(list).toHaveLength(0);
  };

  it('draws the newest messages first, then all of them in order, and keeps new ones drawn meanwhile', () => {
    sessionStore.setState({ messages: { a: [], b: many(150) } });
    render(<MessageList />);
    show('b');
    const first = drawn();
    expect(first.length).toBeLessThan(150);
    expect(first.at(-1)).toBe('Question 149');
    // A message added while the older ones are still coming is drawn without waiting for them.
    act(() => sessionStore.getState().appendUserMessage('b', { id: 'late', role: 'user', content: 'Late one', timestamp: 200 }));
    drain(frames);
    expect(drawn().at(-1)).toBe('Late one');
    expect(drawn().length).toBeLessThan(151);
    drain(idle);
    expect(drawn()).toEqual([...many(150).map((m) => m.content), 'Late one']);
    // Coming back to a session starts from its newest messages again.
    show('a');
    show('b');
    expect(drawn().length).toBeLessThan(151);
    expect(drawn().at(-1)).toBe('Late one');
  });

  /**
   * The list's box as a web view lays it out: 100 px a drawn message in a
   * 500 px view (happy-dom lays nothing out). Moves set by a script report no
   * scroll event, as on a machine too busy to draw a frame.
   */
  function layout() {
    const el = screen.getByTestId('message-list');
    let at = 0;
    const height = () => el.querySelectorAll('[data-role]').length * 100;
    const clamp = (v: number) => Math.max(0, Math.min(v, height() - 500));
    // Content that shrinks pulls the place up with it.
    const top = () => (at = clamp(at));
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: height });
    Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 500 });
    Object.defineProperty(el, 'scrollTop', { configurable: true, get: top, set: (v: number) => (at = clamp(v)) });
    return {
      el,
      /** Pixels between the view's bottom and the end. */
      gap: () => height() - top() - 500,
      set top(v: number) {
        at = v;
      },
    };
  }
  /** Lets the observers of what was drawn run. */
  const settle = () => act(async () => {});
  /** 150 stored messages shown; no size change is ever reported. */
  async function restore() {
    vi.stubGlobal('ResizeObserver', class { observe() {} disconnect() {} });
    sessionStore.setState({ messages: { a: [], b: many(150) } });
    render(<MessageList />);
    const box = layout();
    show('b');
    await settle();
    return box;
  }
  const slice = async () => {
    act(() => idle.shift()!());
    await settle();
  };
  const late = async () => {
    act(() => sessionStore.getState().appendUserMessage('b', { id: 'late', role: 'user', content: 'Late one', timestamp: 200 }));
    drain(frames);
    await settle();
    expect(drawn().at(-1)).toBe('Late one');
  };
  const jumpButton = () => document.querySelector('[data-testid="message-list"] ~ * button');

  it('a restored conversation lands at its end and stays there while its older messages are drawn, with no frame drawn meanwhile', async () => {
    const box = await restore();
    expect(box.gap()).toBe(0);
    let slices = 0;
    for (; idle.length > 0; slices++) {
      await slice();
      expect(box.gap(), `after slice ${slices + 1}`).toBe(0);
    }
    expect(slices).toBeGreaterThan(3);
    expect(drawn()).toHaveLength(150);
    await late();
    expect(box.gap()).toBe(0);
    expect(jumpButton()).toBeNull();
  });

  it('another session shown lands at its end with no frame drawn, though the user had just scrolled the one before', async () => {
    const box = await restore();
    // The scroll's event is still to come when the other session is chosen.
    fireEvent.wheel(box.el);
    box.top = 300;
    act(() => sessionStore.setState({ messages: { ...sessionStore.getState().messages, a: many(30) } }));
    show('a');
    await settle();
    expect(drawn().at(-1)).toBe('Question 29');
    expect(box.gap()).toBe(0);
  });

  it('one the user scrolls up while its older messages are drawn stays where the user put it', async () => {
    const box = await restore();
    await slice();
    expect(box.gap()).toBe(0);
    fireEvent.wheel(box.el);
    box.top = 1000;
    // Drawn before the user's scroll is reported.
    await slice();
    expect(box.el.scrollTop).toBe(1000);
    fireEvent.scroll(box.el);
    expect(jumpButton()).not.toBeNull();
    while (idle.length > 0) await slice();
    expect(box.el.scrollTop).toBe(1000);
    // A message the user sends then brings the list to its end.
    await late();
    expect(box.gap()).toBe(0);
  });

  it('shows and takes away the jump button without adding or taking out anything beside the list', async () => {
    // A web view goes over the whole conversation again when the list's own
    // neighbours change: over a second for End in a long one.
    const box = await restore();
    while (idle.length > 0) await slice();
    const changes: MutationRecord[] = [];
    const beside = new MutationObserver((records) => changes.push(...records));
    beside.observe(box.el.parentElement!, { childList: true });
    fireEvent.wheel(box.el);
    box.top = 1000;
    fireEvent.scroll(box.el);
    expect(jumpButton()).not.toBeNull();
    fireEvent.keyDown(box.el, { key: 'End' });
    await settle();
    expect(box.gap()).toBe(0);
    expect(jumpButton()).toBeNull();
    changes.push(...beside.takeRecords());
    expect(changes).toEqual([]);
    beside.disconnect();
  });

  it('draws messages that arrive after the session is shown newest first too', () => {
    sessionStore.setState({ messages: { a: [] } });
    render(<MessageList />);
    act(() => sessionStore.setState({ messages: { ...sessionStore.getState().messages, a: many(100) } }));
    drain(frames);
    expect(drawn().length).toBeLessThan(100);
    drain(idle);
    expect(drawn()).toHaveLength(100);
  });
});

describe('the end of a turn', () => {
  it('keeps the elements the turn drew while it streamed, and the next turn draws its own', async () => {
    render(<MessageList />);
    const s = () => sessionStore.getState();
    act(() => {
      s().startStreaming('a');
      s().appendStreamToken('First part.\n\nSecond part.\n\n', 'a');
      s().addStreamToolCall({ id: 'c1', name: 'Bash', args: { command: 'ls' }, status: 'running' }, 'a');
      s().addStreamToolResult({ id: 'c1', output: 'ok', isError: false, durationMs: 1, timestamp: 2 }, 'a');
      s().appendStreamToken('Last part.', 'a');
    });
    await waitFor(() => expect(document.querySelector('[data-live]')).toHaveTextContent('Last part.'));
    await settled(document.body);
    const turn = document.querySelector('[data-live]')!;
    const card = screen.getByTestId('tool-card');
    const last = screen.getByText('Last part.');
    act(() => s().finalizeStream({ estimatedTokens: 1, contextWindow: 1000 }, 'a'));
    await waitFor(() => expect(document.querySelector('[data-live]')).toBeNull());
    await settled(document.body);
    const done = screen.getByText('First part.').closest('[data-role="assistant"]');
    expect(done).toBe(turn);
    expect(screen.getByTestId('tool-card')).toBe(card);
    expect(screen.getByText('Last part.')).toBe(last);
    expect(s().messages.a).toHaveLength(2);

    act(() => {
      s().startStreaming('a');
      s().appendStreamToken('Another answer.', 'a');
    });
    await waitFor(() => expect(document.querySelector('[data-live]')).toHaveTextContent('Another answer.'));
    expect(document.querySelector('[data-live]')).not.toBe(turn);
    expect(document.querySelectorAll('[data-role="assistant"]')).toHaveLength(2);
  });
});
