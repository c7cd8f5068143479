import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useScrollFollow } from './useScrollFollow';

function List({ session, progress, sent = null }: { session: string | null; progress: number; sent?: string | null }) {
  const listRef = useRef<HTMLDivElement>(null);
  const endRef = useRef<HTMLDivElement>(null);
  const { isAtBottom, jumpToLatest } = useScrollFollow(listRef, endRef, session, progress, sent);
  return (
    <div>
      <div ref={listRef} data-testid="list">
        <button type="button">Copy</button>
        <div ref={endRef} tabIndex={-1} data-testid="end" />
      </div>
      {!isAtBottom && <button onClick={jumpToLatest}>Jump to latest</button>}
    </div>
  );
}

/** A scrolling box of 1000 px content in a 200 px window. */
function metrics(el: HTMLElement) {
  let top = 800;
  let height = 1000;
  Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => height });
  Object.defineProperty(el, 'clientHeight', { configurable: true, get: () => 200 });
  Object.defineProperty(el, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = Math.min(v, height - 200)) });
  el.scrollTo = ((opts: ScrollToOptions) => (top = Math.min(opts.top ?? top, height - 200))) as typeof el.scrollTo;
  return {
    get top() { return top; },
    set top(v: number) { top = v; },
    /** The content grows (or shrinks) without a scroll. */
    set height(v: number) { height = v; },
  };
}

const nextFrame = () => act(() => new Promise<void>((ok) => requestAnimationFrame(() => ok())));

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('the scroll rule', () => {
  it.each([
    [2, true],
    [3, false],
  ])('%i px above the bottom: following %s', async (distance, follows) => {
    const view = render(<List session="a" progress={0} />);
    const m = metrics(screen.getByTestId('list'));
    await nextFrame();
    fireEvent.wheel(screen.getByTestId('list'));
    m.top = 800 - distance;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.queryByText('Jump to latest') === null).toBe(follows);
    view.rerender(<List session="a" progress={1} />);
    await nextFrame();
    expect(m.top).toBe(follows ? 800 : 800 - distance);
  });

  it('a message the user sends brings the list to its end however far it was scrolled away; a session shown or a turn growing does not', async () => {
    const view = render(<List session="a" progress={0} sent="q1" />);
    const m = metrics(screen.getByTestId('list'));
    await nextFrame();
    fireEvent.wheel(screen.getByTestId('list'));
    m.top = 100;
    fireEvent.scroll(screen.getByTestId('list'));
    view.rerender(<List session="a" progress={1} sent="q1" />);
    await nextFrame();
    expect(m.top).toBe(100);
    m.height = 300_000;
    view.rerender(<List session="a" progress={2} sent="q2" />);
    expect(m.top).toBe(300_000 - 200);
    expect(screen.queryByText('Jump to latest')).toBeNull();
    // It follows the turn that answers it.
    m.height = 301_000;
    view.rerender(<List session="a" progress={3} sent="q2" />);
    await nextFrame();
    expect(m.top).toBe(301_000 - 200);
  });

  it('another session always lands at its bottom; the button jumps back', async () => {
    const view = render(<List session="a" progress={0} />);
    const m = metrics(screen.getByTestId('list'));
    fireEvent.wheel(screen.getByTestId('list'));
    m.top = 100;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.getByText('Jump to latest')).toBeInTheDocument();
    view.rerender(<List session="b" progress={0} />);
    await nextFrame();
    expect(m.top).toBe(800);
    expect(screen.queryByText('Jump to latest')).toBeNull();

    fireEvent.wheel(screen.getByTestId('list'));

    m.top = 0;
    fireEvent.scroll(screen.getByTestId('list'));
    fireEvent.click(screen.getByText('Jump to latest'));
    expect(m.top).toBe(800);
    expect(screen.queryByText('Jump to latest')).toBeNull();
    view.rerender(<List session="b" progress={5} />);
    await nextFrame();
    expect(m.top).toBe(800);
  });

  it('keeps following when its own move is reported after the content grew, and stops only when the user scrolls up', async () => {
    const view = render(<List session="a" progress={0} />);
    const m = metrics(screen.getByTestId('list'));
    await nextFrame();
    expect(m.top).toBe(800);
    // Tokens drawn between the move and its scroll event: the bottom is now 500 px lower.
    m.height = 1500;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.queryByText('Jump to latest')).toBeNull();
    view.rerender(<List session="a" progress={1} />);
    await nextFrame();
    expect(m.top).toBe(1300);

    m.height = 1800;
    fireEvent.wheel(screen.getByTestId('list'));
    m.top = 1250;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.getByText('Jump to latest')).toBeInTheDocument();
    view.rerender(<List session="a" progress={2} />);
    await nextFrame();
    expect(m.top).toBe(1250);
    // Back down past the list's last move, short of the bottom: still away.
    fireEvent.wheel(screen.getByTestId('list'));
    m.top = 1400;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.getByText('Jump to latest')).toBeInTheDocument();
  });

  it('content that grows with no new message (older ones drawn above, fonts, late layout) keeps a following list at its end, and leaves a scrolled-away one', async () => {
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          resized.push(cb);
        }
        observe() {}
        disconnect() {}
      },
    );
    render(<List session="a" progress={12} />);
    const m = metrics(screen.getByTestId('list'));
    await nextFrame();
    expect(m.top).toBe(800);
    m.height = 5000;
    act(() => resized.forEach((cb) => cb()));
    expect(m.top).toBe(4800);
    fireEvent.scroll(screen.getByTestId('list'));
    expect(screen.queryByText('Jump to latest')).toBeNull();
    // The web view moves it while rows above are laid out: no wheel, key or press, so back to the end.
    m.top = 3100;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(m.top).toBe(4800);
    expect(screen.queryByText('Jump to latest')).toBeNull();

    fireEvent.wheel(screen.getByTestId('list'));

    m.top = 1000;
    fireEvent.scroll(screen.getByTestId('list'));
    m.height = 9000;
    act(() => resized.forEach((cb) => cb()));
    expect(m.top).toBe(1000);
  });
});

describe('focus belongs to the user', () => {
  it.each([
    ['a control that takes the focus', 'Copy', false],
    ['the end marker, focused from the jump button', 'end', true],
  ])('a scroll that %s brings about: back at the end %s', async (_what, target, back) => {
    render(<List session="a" progress={0} />);
    const m = metrics(screen.getByTestId('list'));
    await nextFrame();
    const el = target === 'end' ? screen.getByTestId('end') : screen.getByText(target);
    act(() => el.focus());
    m.top = 300;
    fireEvent.scroll(screen.getByTestId('list'));
    expect(m.top).toBe(back ? 800 : 300);
    expect(screen.queryByText('Jump to latest') === null).toBe(back);
  });

  // The list shows 0..200 px; the focused control stands at `top`; the content grows by `grow`.
  it.each([
    ['in view near the top, a jump would carry it out', 10, 20, 100, false],
    ['in view near the bottom, it stays in view after the jump', 150, 20, 100, true],
    ['already out of view above', -500, 20, 100, true],
    ['taller than the view, its end stays in view', -400, 590, 100, true],
    ['taller than the view, all of it would leave', -400, 450, 100, false],
  ])('new content with a focused control %s: follows %s', async (_what, top, height, grow, follows) => {
    const view = render(<List session="a" progress={0} />);
    const list = screen.getByTestId('list');
    const m = metrics(list);
    await nextFrame();
    const copy = screen.getByText('Copy');
    list.getBoundingClientRect = () => new DOMRect(0, 0, 500, 200);
    copy.getBoundingClientRect = () => new DOMRect(0, top, 60, height);
    act(() => copy.focus());
    m.height = 1000 + grow;
    view.rerender(<List session="a" progress={1} />);
    await nextFrame();
    expect(m.top).toBe(follows ? 800 + grow : 800);
    expect(screen.queryByText('Jump to latest') === null).toBe(follows);
  });

  it.each([
    ['a focused control keeps its place', true, false, 350],
    ['with no focus in the list the place is left', false, false, 300],
    ['a scroll of the user whose event is still to come is left', true, true, 420],
  ])('scrolled away, content above grows by 50 px: %s', async (_what, focus, pendingScroll, top) => {
    const resized: (() => void)[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        constructor(cb: () => void) {
          resized.push(cb);
        }
        observe() {}
        disconnect() {}
      },
    );
    render(<List session="a" progress={0} />);
    const list = screen.getByTestId('list');
    const m = metrics(list);
    await nextFrame();
    const copy = screen.getByText('Copy');
    let copyTop = 100;
    list.getBoundingClientRect = () => new DOMRect(0, 0, 500, 200);
    copy.getBoundingClientRect = () => new DOMRect(0, copyTop - (m.top - 300), 60, 20);
    fireEvent.wheel(list);
    m.top = 300;
    fireEvent.scroll(list);
    if (focus) act(() => copy.focus());
    // Blocks above laid out taller: the control stands 50 px lower in the content.
    m.height = 1050;
    copyTop = 150;
    if (pendingScroll) m.top = 420;
    act(() => resized.forEach((cb) => cb()));
    expect(m.top).toBe(top);
  });
});
