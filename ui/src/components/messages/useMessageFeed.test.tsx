import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { settled } from '../../testing/markdown';
import { tabbable } from 'tabbable';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetStores } from '../../testing';
import type { Message, Session } from '../../stores/types';
import { MessageList } from './MessageList';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';

const session = (id: string): Session => ({ id, mode: 'chat', title: id, createdAt: 1, updatedAt: 1, messageCount: 1, workDir: null, pinned: false });

// A turn as users have them: a question, then an answer with a link, a
// code block, a table and a tool card, each with controls of its own.
const ANSWER = [
  'See [the guide](https://docs.example.org/setup) first.',
  '',
  '```ts',
  'export const add = (a: number, b: number) => a + b;',
  '```',
  '',
  '| file | lines |',
  '|---|---|',
  '| add.ts | 1 |',
].join('\n');
const turn = (i: number): Message[] => [
  { id: `q${i}`, role: 'user', content: `Question ${i}`, timestamp: i * 10 },
  {
    id: `a${i}`,
    role: 'assistant',
    content: ANSWER,
    timestamp: i * 10 + 5,
    toolCalls: [{ id: `t${i}`, name: 'Bash', args: { command: `ls ${i}` }, status: 'complete', timestamp: i * 10 + 1, textOffset: 0 }],
    toolResults: [{ id: `t${i}`, output: 'add.ts', isError: false, durationMs: 4, timestamp: i * 10 + 2 }],
  },
];
const conversation = (turns: number) => Array.from({ length: turns }, (_, i) => turn(i)).flat();

function Window() {
  return (
    <>
      <button type="button">before</button>
      <MessageList />
      <button type="button">after</button>
    </>
  );
}

const articles = () => [...document.querySelectorAll<HTMLElement>('[role="feed"] > article')];
const stops = () => tabbable(document.body);
/** The Tab stops inside the list, each named by the message it stands in. */
const stopsByMessage = () => {
  const all = articles();
  return stops()
    .filter((s) => s.closest('[role="feed"]'))
    .map((s) => all.indexOf(s.closest('article')!));
};
const focused = () => document.activeElement;

beforeEach(async () => {
  resetStores();
  sessionStore.setState({
    sessions: { chat: [session('a'), session('b')], cowork: [], code: [], cua: [] },
    messages: { a: conversation(3), b: conversation(1) },
    activeSessionId: { chat: 'a', cowork: null, code: null, cua: null },
  });
  uiStore.setState({ activeMode: 'chat', language: 'en' });
});
afterEach(cleanup);

const drawn = async () => {
  render(<Window />);
  // The answers parsed and drawn, however long a busy machine takes.
  await settled(document.body);
  expect(document.querySelectorAll('.code-block')).toHaveLength(3);
};

describe('the message list as one stop of the Tab order', () => {
  it('is a feed of articles, each placed in the conversation, named by who wrote it', async () => {
    await drawn();
    const feed = screen.getByRole('feed');
    expect(feed).toHaveAttribute('aria-label', 'Conversation');
    expect(articles().map((a) => [a.getAttribute('aria-posinset'), a.getAttribute('aria-setsize'), a.getAttribute('aria-label')])).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => [String(n), '6', n % 2 ? 'You' : 'Assistant']),
    );
  });

  it('holds one message in the Tab order, the newest, with its own controls only', async () => {
    await drawn();
    const last = articles().at(-1)!;
    expect(articles().map((a) => a.tabIndex)).toEqual([-1, -1, -1, -1, -1, 0]);
    const inList = stops().filter((s) => s.closest('[role="feed"]'));
    // The message, its tool card, its link, its code block's Copy, the table's MD and XLS, and the copy of the message.
    expect(inList[0]).toBe(last);
    expect(new Set(stopsByMessage())).toEqual(new Set([5]));
    expect(inList.map((s) => s.getAttribute('aria-label') ?? s.textContent)).toEqual(
      expect.arrayContaining(['the guide', 'Copy', 'Copy as Markdown table', 'Copy as spreadsheet table', 'Copy message']),
    );
    // The window's other controls stay where they were: the list is one stop between them.
    const all = stops();
    expect(all[0]).toHaveTextContent('before');
    expect(all.at(-1)).toHaveTextContent('after');
    expect(all.length).toBe(2 + inList.length);
  });

  it.each([
    ['PageUp', 4],
    ['Home', 0],
    ['End', 5],
    ['PageDown', 5],
  ])('%s from the newest takes message %i, whose controls then are the stops', async (key, to) => {
    await drawn();
    act(() => articles().at(-1)!.focus());
    fireEvent.keyDown(focused()!, { key });
    expect(focused()).toBe(articles()[to]);
    expect(articles().filter((a) => a.tabIndex === 0)).toEqual([articles()[to]]);
    expect(new Set(stopsByMessage())).toEqual(new Set([to]));
  });

  it('walks the whole conversation and back with Page Down and Page Up, and stops at its ends', async () => {
    await drawn();
    act(() => articles()[0].focus());
    const seen = [];
    for (let i = 0; i < 7; i++) {
      seen.push(articles().indexOf(focused() as HTMLElement));
      fireEvent.keyDown(focused()!, { key: 'PageDown' });
    }
    for (let i = 0; i < 7; i++) {
      fireEvent.keyDown(focused()!, { key: 'PageUp' });
      seen.push(articles().indexOf(focused() as HTMLElement));
    }
    expect(seen).toEqual([0, 1, 2, 3, 4, 5, 5, 4, 3, 2, 1, 0, 0, 0]);
  });

  it('Ctrl+End and Ctrl+Home leave the list for the stop after it and the one before', async () => {
    await drawn();
    act(() => articles()[2].focus());
    fireEvent.keyDown(focused()!, { key: 'End', ctrlKey: true });
    expect(focused()).toHaveTextContent('after');
    act(() => articles()[2].focus());
    fireEvent.keyDown(focused()!, { key: 'Home', ctrlKey: true });
    expect(focused()).toHaveTextContent('before');
  });

  it('keys on a control inside a message stay the control\'s', async () => {
    await drawn();
    const link = screen.getAllByText('the guide').at(-1)!.closest('a')!;
    act(() => link.focus());
    fireEvent.keyDown(link, { key: 'Home' });
    expect(focused()).toBe(link);
  });

  it('a control pressed or focused in an older message makes that one current', async () => {
    await drawn();
    const copy = articles()[1].querySelector<HTMLElement>('.code-block button')!;
    expect(copy.tabIndex).toBe(-1);
    act(() => copy.focus());
    expect(copy.tabIndex).toBe(0);
    expect(articles().map((a) => a.tabIndex)).toEqual([-1, 0, -1, -1, -1, -1]);
    expect(new Set(stopsByMessage())).toEqual(new Set([1]));
  });

  it('keeps the controls of messages drawn later out of the Tab order, and gives a control back its own tab index', async () => {
    await drawn();
    act(() => articles()[0].focus());
    act(() => sessionStore.getState().setSessionMessages('a', [...conversation(3), ...turn(7)]));
    await waitFor(() => expect(articles()).toHaveLength(8));
    await settled(document.body);
    expect(document.querySelectorAll('.code-block')).toHaveLength(4);
    expect(new Set(stopsByMessage())).toEqual(new Set([0]));
    // A control with a tab index of its own gets it back when its message is current again.
    fireEvent.keyDown(focused()!, { key: 'End' });
    const own = articles().at(-1)!.querySelector<HTMLElement>('.code-block button')!;
    own.setAttribute('tabindex', '3');
    fireEvent.keyDown(focused()!, { key: 'Home' });
    expect(own.getAttribute('tabindex')).toBe('-1');
    fireEvent.keyDown(focused()!, { key: 'End' });
    expect(own.getAttribute('tabindex')).toBe('3');
  });

  it.each([
    ['while the focus is in the newest message, it stays the stop', 5, false, 5],
    ['once the focus has left the newest message, the newer one is the stop', 5, true, 7],
    ['once the focus has left an older message, that one stays the stop', 2, true, 2],
  ])('a new turn arrives: %s', async (_what, at, leave, stop) => {
    await drawn();
    const copy = articles()[at].querySelector<HTMLElement>('button[aria-label="Copy message"]')!;
    act(() => copy.focus());
    if (leave) act(() => screen.getByText('after').focus());
    act(() => sessionStore.getState().setSessionMessages('a', [...conversation(3), ...turn(7)]));
    await waitFor(() => expect(articles()).toHaveLength(8));
    expect(articles().map((a) => a.tabIndex).indexOf(0)).toBe(stop);
    expect(new Set(stopsByMessage())).toEqual(new Set([stop]));
  });

  it('another session starts again at its newest message', async () => {
    await drawn();
    act(() => articles()[0].focus());
    act(() => sessionStore.getState().setActiveSession('chat', 'b'));
    await waitFor(() => expect(articles()).toHaveLength(2));
    expect(articles().map((a) => a.tabIndex)).toEqual([-1, 0]);
    act(() => sessionStore.getState().setActiveSession('chat', 'a'));
    await waitFor(() => expect(articles()).toHaveLength(6));
    expect(articles().map((a) => a.tabIndex)).toEqual([-1, -1, -1, -1, -1, 0]);
  });
});

describe('arrow keys in a message taller than the view', () => {
  // The list shows 0..400 px; message i stands at the boxes given.
  const place = (boxes: [number, number][]) => {
    const list = screen.getByTestId('message-list');
    list.getBoundingClientRect = () => new DOMRect(0, 0, 700, 400);
    articles().forEach((a, i) => {
      const [top, bottom] = boxes[i] ?? [5000, 5100];
      a.getBoundingClientRect = () => new DOMRect(0, top, 700, bottom - top);
    });
  };

  it.each([
    ['ArrowDown', 'a message that ends below the view scrolls on', [[-100, 900]], 0, false],
    ['ArrowDown', 'one that ends in it gives way to the next', [[-100, 300]], 1, true],
    ['ArrowUp', 'one that starts above the view scrolls back', [[0, 0], [-200, 300]], 1, false],
    ['ArrowUp', 'one that starts in it gives way to the one before', [[-500, -100], [10, 300]], 0, true],
  ] as const)('%s: %s', async (key, _what, boxes, to, taken) => {
    await drawn();
    const from = key === 'ArrowDown' ? 0 : 1;
    act(() => articles()[from].focus());
    place(boxes as unknown as [number, number][]);
    const e = fireEvent.keyDown(focused()!, { key });
    // A key left to the browser scrolls the list.
    expect(e).toBe(!taken);
    expect(focused()).toBe(articles()[to]);
  });
});
