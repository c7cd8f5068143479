import { act, cleanup, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPace, MAX_IDLE, TYPING_INTERVAL, TYPING_MS } from './renderPace';
import { useFrameSelector } from './useFrameSelector';
import { takeDrawing } from './drawBudget';
import { FRAME_NODES } from './markdownLimits';

describe('the stream pace', () => {
  // Each case: the draws (start, end), the keys, when it is asked, the wait it gives.
  it.each([
    ['nothing drawn yet: at once', [], [], 0, 0],
    ['idle as long as the last draw took', [[100, 130]], [], 130, 30],
    ['the idle counts from the end of the draw', [[100, 130]], [], 150, 10],
    ['past the idle: at once', [[100, 130]], [], 170, 0],
    ['a long draw idles no more than the cap', [[100, 400]], [], 400, MAX_IDLE],
    ['the latest draw sets the idle, not the longest', [[100, 400], [500, 505]], [], 505, 5],
    ['typing: the interval from the last draw start', [[100, 110]], [200], 210, 100 + TYPING_INTERVAL - 210],
    ['typing and a long draw: the longer of the two', [[100, 900]], [950], 950, 100 + TYPING_INTERVAL - 950],
    ['a key long ago is not typing', [[100, 110]], [200], 200 + TYPING_MS, 0],
    ['a key before any draw: the interval from nothing', [], [50], 60, 0],
  ])('%s', (_name, draws, keys, now, wait) => {
    const pace = createPace();
    for (const [start, end] of draws) pace.drawn(start, end);
    for (const k of keys) pace.key(k);
    expect(pace.delay(now)).toBeCloseTo(wait, 6);
  });
});

/** A store whose value is a stream's text, or a message list. */
function store(initial: { text: string; messages: number }) {
  let state = initial;
  const listeners = new Set<() => void>();
  return {
    getState: () => state,
    subscribe: (l: () => void) => (listeners.add(l), () => listeners.delete(l)),
    set(next: Partial<typeof state>) {
      state = { ...state, ...next };
      listeners.forEach((l) => l());
    },
  };
}

type S = ReturnType<typeof store>;
type V = { text: string; messages: number };
const same = (a: V, b: V) => a.text === b.text && a.messages === b.messages;
// As the message list has it: only the stream growing waits.
const grew = (a: V, b: V) => a.messages === b.messages;

function Shown({ source }: { source: S }) {
  const v = useFrameSelector<V, V>(source, 'k', (s) => s, same, grew);
  return <div data-testid="shown">{`${v.messages}:${v.text}`}</div>;
}

// The page's pace is one for all views, so the clock goes on from test to test.
let now = 0;
const advance = async (ms: number) => {
  for (let i = 0; i < ms; i++) {
    now++;
    await act(async () => vi.advanceTimersByTime(1));
  }
};
// Keys written into a field, as into the composer.
const field = document.body.appendChild(document.createElement('textarea'));
const typed = () => field.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
  now += 10_000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('a paced view', () => {
  // A view whose stream has been drawn once, which sets the pace.
  const drawnOnce = async () => {
    const source = store({ text: '', messages: 0 });
    const view = render(<Shown source={source} />);
    const shown = () => view.getByTestId('shown').textContent;
    source.set({ text: 'a' });
    await advance(50);
    expect(shown()).toBe('0:a');
    return { source, shown };
  };

  it('draws the latest text eventually while the user keeps typing, and a new message at once', async () => {
    const { source, shown } = await drawnOnce();
    // Then keys every 20 ms while the stream grows.
    let drawnAt = -1;
    for (let t = 0; t < 2 * TYPING_INTERVAL; t += 20) {
      typed();
      source.set({ text: `a${t}` });
      await advance(20);
      if (drawnAt < 0 && shown() !== "0:a") drawnAt = t;
    }
    // Held back while typing, but not for longer than the interval.
    expect(drawnAt).toBeGreaterThan(TYPING_INTERVAL / 2);
    expect(drawnAt).toBeLessThanOrEqual(TYPING_INTERVAL + 20);
    // A change that is not the stream growing cuts the wait short.
    typed();
    source.set({ text: 'b' });
    source.set({ messages: 1, text: 'done' });
    await advance(20);
    expect(shown()).toBe('1:done');
    // And the last text is drawn once the keys stop.
    typed();
    source.set({ text: 'last' });
    await advance(TYPING_INTERVAL + 50);
    expect(shown()).toBe('1:last');
  });

  it('holds a draw already asked for when a key comes before its frame', async () => {
    const { source, shown } = await drawnOnce();
    // Past the idle after that draw, the next is asked for the next frame; a key comes first.
    source.set({ text: 'ab' });
    typed();
    await advance(50);
    expect(shown()).toBe('0:a');
    await advance(TYPING_INTERVAL);
    expect(shown()).toBe('0:ab');
  });
});

describe('the drawing of parsed Markdown', () => {
  it('goes a frame at a time, at the pace of the stream: while the user types, a step per interval, then the rest', async () => {
    const total = 20 * FRAME_NODES;
    let drawn = 0;
    const steps: number[] = [];
    const step = () => {
      drawn += takeDrawing(total - drawn, step);
      steps.push(now);
    };
    step();
    // Keys every 20 ms for three intervals: the drawing waits between its steps.
    const typingFrom = now;
    for (let t = 0; t < 3 * TYPING_INTERVAL; t += 20) {
      typed();
      await advance(20);
    }
    const whileTyping = steps.filter((at) => at > typingFrom);
    expect(whileTyping.length).toBeGreaterThan(0);
    expect(whileTyping.length).toBeLessThanOrEqual(3);
    expect(drawn).toBeLessThan(total);
    // Once the keys stop, the rest comes, each step followed by an idle as long as it took.
    await advance(TYPING_MS + 40 * 50);
    expect(drawn).toBe(total);
  });

  it('is not held back by keys that move the list rather than write', async () => {
    const list = document.body.appendChild(document.createElement('div'));
    list.tabIndex = 0;
    const total = 4 * FRAME_NODES;
    let drawn = 0;
    const step = () => {
      drawn += takeDrawing(total - drawn, step);
    };
    step();
    for (const key of ['End', 'Home', 'PageDown', 'PageUp']) list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    // Each step waits only for the one before it: well within one typing interval.
    await advance(TYPING_INTERVAL / 2);
    expect(drawn).toBe(total);
    expect(document.documentElement.dataset.typing).toBeUndefined();
    list.remove();
  });
});
