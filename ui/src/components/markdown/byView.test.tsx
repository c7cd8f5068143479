// Drawing by the view, with an observer the test moves: a part is drawn once
// it comes near, and until then holds its place with a note in the page's
// language; what is drawn in the end is what the whole text parses to; a
// table's pieces likewise, and a list's numbers stay right past pieces not
// drawn; drawWhole draws all; a text far from the view waits for its parse
// until the near one is parsed or it comes near itself. The drawing reads no
// layout: where a part stands comes from the observer's entries, its height
// from the resize observer; the rest is drawn ahead while idle, nearest the
// view first, and a part drawn above the view keeps what shows in place.
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { TextMarkdown } from '../markdown/Markdown';
import { drawWhole, HELD_ATTR, SETTLED_ATTR, VIEW_ROOT_ATTR } from './nearView';
import { plainMarkdown, unwrapped } from '../../testing/markdown';
import { uiStore } from '../../stores/uiStore';

type Box = { top: number; bottom: number };
/** The list's view in the tests' entries: 600 px high at the top of the page. */
const VIEW: Box = { top: 0, bottom: 600 };

/** An entry as the browser gives it: the target's box, and the observer's root bounds widened by its margin. */
function entryFor(target: Element, box: Box, margin: number) {
  const rect = (b: Box) => ({ ...b, height: b.bottom - b.top, left: 0, right: 700, width: 700, x: 0, y: b.top });
  return { target, isIntersecting: true, boundingClientRect: rect(box), rootBounds: rect({ top: VIEW.top - margin, bottom: VIEW.bottom + margin }) };
}

/** An observer stand-in: the elements it watches, reported to when the test says. */
class TestTargets {
  targets = new Set<Element>();
  constructor(protected report: (entries: unknown[]) => void) {}
  observe(el: Element) {
    this.targets.add(el);
  }
  unobserve(el: Element) {
    this.targets.delete(el);
  }
  disconnect() {
    this.targets.clear();
  }
}

/** Reports only what the test says is near. */
class TestObserver extends TestTargets {
  static all = new Set<TestObserver>();
  constructor(
    report: (entries: unknown[]) => void,
    private options: IntersectionObserverInit = {},
  ) {
    super(report);
    TestObserver.all.add(this);
  }
  disconnect() {
    super.disconnect();
    TestObserver.all.delete(this);
  }
  /** The margin the observer widens its root by, in px of the tests' view. */
  private margin() {
    const m = String(this.options.rootMargin ?? '0px');
    return m.includes('%') ? ((VIEW.bottom - VIEW.top) * parseFloat(m)) / 100 : parseFloat(m);
  }
  /** Brings `el` near the view; at `box`, when given, against the tests' view. */
  static near(el: Element, box?: Box) {
    for (const o of TestObserver.all) {
      // The pass of the drawing ahead is answered by placeAhead alone.
      if (!o.targets.has(el) || o.margin() > 100_000) continue;
      o.report([box ? entryFor(el, box, o.margin()) : { target: el, isIntersecting: true, boundingClientRect: { top: 0, bottom: 0, height: 0 } }]);
    }
  }
  /** Answers the pass of the drawing ahead (an observer whose margin takes in the whole list) with each part at `boxOf`. */
  static placeAhead(boxOf: (el: Element) => Box): boolean {
    const passes = [...TestObserver.all].filter((o) => o.margin() > 100_000 && o.targets.size);
    for (const o of passes) o.report([...o.targets].map((t) => entryFor(t, boxOf(t), o.margin())));
    return passes.length > 0;
  }
  static watched(): Element[] {
    return [...TestObserver.all].flatMap((o) => [...o.targets]);
  }
}

/** Reports the heights the test gives. */
class TestResizeObserver extends TestTargets {
  static all = new Set<TestResizeObserver>();
  constructor(report: (entries: unknown[]) => void) {
    super(report);
    TestResizeObserver.all.add(this);
  }
  static resize(el: Element, height: number) {
    for (const o of TestResizeObserver.all) {
      if (o.targets.has(el)) o.report([{ target: el, borderBoxSize: [{ blockSize: height, inlineSize: 700 }], contentRect: { height } }]);
    }
  }
}

beforeAll(() => {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = TestObserver;
  vi.stubGlobal('ResizeObserver', TestResizeObserver);
});
afterAll(() => {
  delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
  vi.unstubAllGlobals();
});
afterEach(() => {
  cleanup();
  uiStore.getState().setLanguage('zh');
});

// 100 paragraphs of real prose with emphasis and links: four runs of blocks.
const PROSE = Array.from(
  { length: 100 },
  (_, i) => `Paragraph ${i}: the build cache is *warm* after [step ${i}](https://ci.example/${i}); \`npm ci\` then takes ${40 + i} s.`,
).join('\n\n');

// Settled unless told: the message list once what is near the view is drawn.
const inList = (node: React.ReactNode, settled = true) => (
  <div {...{ [VIEW_ROOT_ATTR]: '', [SETTLED_ATTR]: settled ? '' : undefined }}>
    <div className="message-content">{node}</div>
  </div>
);

const held = (el: Element) => [...el.querySelectorAll(`[${HELD_ATTR}]`)];
const parsed = (el: Element) => waitFor(() => expect(el.querySelector('[data-plain-text]')).toBeNull(), { timeout: 30_000 });
const nearAll = async (el: Element) => {
  for (let i = 0; i < 1000 && held(el).length; i++) {
    await act(async () => {
      for (const h of held(el)) TestObserver.near(h);
      await new Promise((r) => setTimeout(r, 20));
    });
  }
};

describe('drawing by the view', () => {
  it('holds each run of blocks undrawn until it comes near, with a note in the page language, then draws exactly the parse', async () => {
    uiStore.getState().setLanguage('en');
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-v-" />));
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(4));
    for (const h of held(container)) {
      expect(h.textContent).toBe('Drawing…');
      expect(parseFloat((h as HTMLElement).style.height)).toBeGreaterThan(100);
    }
    expect(container.querySelectorAll('p')).toHaveLength(0);
    // The third run comes near: it alone is drawn.
    act(() => TestObserver.near(held(container)[2]));
    await waitFor(() => expect(held(container)).toHaveLength(3));
    const shown = [...container.querySelectorAll('.md-doc p')].map((p) => p.textContent!.split(':')[0]);
    expect(shown[0]).toBe('Paragraph 64');
    expect(shown).toHaveLength(32);
    await nearAll(container);
    await waitFor(() => expect(container.querySelector('[data-md-pending]')).toBeNull());
    expect(unwrapped(container.querySelector('.message-content')!)).toBe(plainMarkdown(PROSE, 'm-v-'));
  });

  it('says so in Chinese too', async () => {
    uiStore.getState().setLanguage('zh');
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-v-" />));
    await parsed(container);
    await waitFor(() => expect(held(container).length).toBeGreaterThan(0));
    expect(held(container)[0].textContent).toBe('正在绘制…');
  });

  it('draws a long table and a long numbered list piece by piece, numbering each item as in the whole list', async () => {
    const rows = Array.from({ length: 400 }, (_, i) => `| ${i} | item ${i} with **bold** | \`ok\` |`).join('\n');
    const items = Array.from({ length: 300 }, (_, i) => `${i + 1}. check \`part_${i}\``).join('\n');
    const text = `| id | name | state |\n|---:|---|:-:|\n${rows}\n\n${items}\n`;
    const { container } = render(inList(<TextMarkdown text={text} idPrefix="m-t-" />));
    await parsed(container);
    await waitFor(() => expect(held(container).length).toBeGreaterThan(0));
    act(() => TestObserver.near(held(container)[0]));
    // The block's first pieces are drawn with it; the later pieces hold their places.
    await waitFor(() => expect(container.querySelector('table')).not.toBeNull());
    const pieces = held(container);
    expect(pieces.length).toBeGreaterThan(10);
    const tablePieces = pieces.filter((p) => p.classList.contains('md-table-chunk'));
    const listPieces = pieces.filter((p) => p.classList.contains('md-list-chunk'));
    expect(tablePieces.length).toBeGreaterThan(5);
    expect(listPieces.length).toBeGreaterThan(5);
    // A place of 32 rows is about 32 rows high.
    expect(parseFloat((tablePieces[0] as HTMLElement).style.height)).toBeGreaterThan(32 * 30);
    // A piece in the middle of the list, drawn alone: its first item carries its number in the whole list.
    const middle = listPieces[3];
    act(() => TestObserver.near(middle));
    await waitFor(() => expect(held(container)).not.toContain(middle));
    const numbered = [...container.querySelectorAll('ol li[value]')];
    expect(numbered).toHaveLength(1);
    const value = Number(numbered[0].getAttribute('value'));
    expect(numbered[0].textContent).toBe(`check part_${value - 1}`);
    await nearAll(container);
    await waitFor(() => expect(container.querySelector('[data-md-pending]')).toBeNull());
    // Drawn whole, the pieces are the parse of the whole text; the numbers given are the ones it has.
    for (const li of container.querySelectorAll('ol li[value]')) {
      expect(li.textContent).toBe(`check part_${Number(li.getAttribute('value')) - 1}`);
      li.removeAttribute('value');
    }
    expect(unwrapped(container.querySelector('.message-content')!)).toBe(plainMarkdown(text, 'm-t-'));
  });

  it('drawWhole draws every part, near or not, and resolves once all is drawn', async () => {
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-w-" />));
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(4));
    let done = false;
    void drawWhole(container.querySelector('.md-group')!).then(() => (done = true));
    await waitFor(() => expect(done).toBe(true), { timeout: 30_000 });
    expect(held(container)).toHaveLength(0);
    expect(container.querySelectorAll('.md-doc p')).toHaveLength(100);
  });

  it('sends a text far from the view to the parse only after the near one', async () => {
    const far = `${PROSE}\n\nThe far one.`;
    const near = `${PROSE}\n\nThe near one.`;
    const { container } = render(
      inList(
        <>
          <TextMarkdown text={far} idPrefix="m-f-" />
          <TextMarkdown text={near} idPrefix="m-n-" />
        </>,
      ),
    );
    const [farDoc, nearDoc] = [...container.querySelectorAll('.md-doc')];
    // Both wait as written, each saying that it is drawing.
    expect(farDoc.hasAttribute(HELD_ATTR) && nearDoc.hasAttribute(HELD_ATTR)).toBe(true);
    expect(nearDoc.querySelector('.md-held-note')).not.toBeNull();
    // Neither is sent yet: both wait to come near.
    expect(TestObserver.watched()).toEqual(expect.arrayContaining([farDoc, nearDoc]));
    act(() => TestObserver.near(nearDoc));
    // While the near one is parsed, the far one still waits.
    expect(TestObserver.watched()).toContain(farDoc);
    expect(TestObserver.watched()).not.toContain(nearDoc);
    await parsed(nearDoc);
    // The far one goes once the near one is parsed.
    await parsed(farDoc);
    expect(TestObserver.watched()).not.toContain(farDoc);
  });
});

/** Counts calls of the layout-reading parts of the DOM from now until the call it gives. */
function countLayoutReads() {
  const reads: string[] = [];
  const spies: { mockRestore(): void }[] = [];
  const owner = (name: string) => {
    let o: object | null = HTMLElement.prototype;
    while (o && !Object.getOwnPropertyDescriptor(o, name)) o = Object.getPrototypeOf(o);
    return o!;
  };
  for (const name of ['getBoundingClientRect', 'getClientRects']) {
    const o = owner(name) as Record<string, () => unknown>;
    const real = o[name];
    spies.push(vi.spyOn(o, name).mockImplementation(function (this: Element) {
      reads.push(name);
      return real.call(this);
    }));
  }
  for (const name of ['offsetHeight', 'offsetWidth', 'offsetTop', 'clientHeight', 'clientWidth', 'scrollHeight', 'scrollTop']) {
    const o = owner(name);
    const real = Object.getOwnPropertyDescriptor(o, name)!.get!;
    spies.push(vi.spyOn(o as Record<string, number>, name, 'get').mockImplementation(function (this: Element) {
      reads.push(name);
      return real.call(this) as number;
    }));
  }
  return () => {
    for (const s of spies) s.mockRestore();
    return reads;
  };
}

const groups = (el: Element) => [...el.querySelectorAll('.md-group')];

/** A list of 20,000 px shown 600 px at a time, at 5,000 px: away from its end. */
function awayFromEnd(list: HTMLElement) {
  Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => 20_000 });
  Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 600 });
  list.scrollTop = 5000;
}
const isHeld = (g: Element) => g.hasAttribute(HELD_ATTR);

describe('drawing by the view reads no layout', () => {
  it('draws a part that comes near from the observer entry alone, a long table with all its pieces too', async () => {
    const rows = Array.from({ length: 400 }, (_, i) => `| ${i} | item ${i} with **bold** | \`ok\` |`).join('\n');
    const text = `${PROSE}\n\n| id | name | state |\n|---:|---|:-:|\n${rows}\n`;
    const { container } = render(inList(<TextMarkdown text={text} idPrefix="m-r-" />));
    await parsed(container);
    await waitFor(() => expect(held(container).length).toBeGreaterThan(3));
    const stop = countLayoutReads();
    // Above the view, below it, in it: each side once.
    const [above, below, inView] = groups(container);
    act(() => TestObserver.near(above, { top: -400, bottom: -100 }));
    act(() => TestObserver.near(below, { top: 700, bottom: 900 }));
    act(() => TestObserver.near(inView, { top: 100, bottom: 300 }));
    await waitFor(() => expect(groups(container).slice(0, 3).filter(isHeld)).toEqual([]), { timeout: 30_000 });
    // The table's later pieces, above the view, as their parse brings them.
    for (let i = 0; i < 1000 && (held(container).length || container.querySelector('[data-md-pending]')); i++) {
      act(() => held(container).forEach((h) => TestObserver.near(h, { top: -900, bottom: -300 })));
      await act(() => new Promise((r) => setTimeout(r, 20)));
    }
    await waitFor(() => expect(container.querySelector('[data-md-pending]')).toBeNull(), { timeout: 30_000 });
    expect(stop()).toEqual([]);
    expect(unwrapped(container.querySelector('.message-content')!)).toBe(plainMarkdown(text, 'm-r-'));
  });

  it.each([
    ['above the view', { top: -500, bottom: -200 }, 1],
    ['in the view', { top: 100, bottom: 400 }, 0],
    ['below the view', { top: 700, bottom: 1000 }, 0],
  ])('a part drawn %s moves the list by its reported change of height only when above it', async (_where, box, moves) => {
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-k-" />));
    const list = container.firstElementChild as HTMLElement;
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(4));
    awayFromEnd(list);
    const part = groups(container)[1] as HTMLElement;
    const heldPx = parseFloat(part.style.height);
    act(() => TestObserver.near(part, box));
    await waitFor(() => expect(isHeld(part)).toBe(false), { timeout: 30_000 });
    // Drawn, it is 300 px taller than the place it held.
    act(() => TestResizeObserver.resize(part, heldPx + 300));
    expect(list.scrollTop).toBe(5000 + moves * 300);
    // Drawn whole, a later change (the window made narrower) is the browser's to place.
    act(() => TestResizeObserver.resize(part, heldPx + 900));
    expect(list.scrollTop).toBe(5000 + moves * 300);
  });

  it.each([
    ['above the view', { top: -3500, bottom: -500 }, 1],
    ['in the view', { top: 100, bottom: 3100 }, 0],
    ['below the view', { top: 700, bottom: 3700 }, 0],
  ])('a text drawn as written %s: its parse, taking its place, moves the list by the change only when above it, its note having taken no room', async (_where, box, moves) => {
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-p-" />));
    const list = container.firstElementChild as HTMLElement;
    awayFromEnd(list);
    const doc = container.querySelector('.md-doc') as HTMLElement;
    // The note stands over the text, in a place of no room of its own.
    expect(doc.querySelector(':scope > .md-doc-note > .md-held-note')).not.toBeNull();
    const stop = countLayoutReads();
    act(() => TestResizeObserver.resize(doc, 3000));
    act(() => TestObserver.near(doc, box));
    await parsed(container);
    // Sent and drawn without a look at the layout.
    expect(stop()).toEqual([]);
    // Parsed, its runs of blocks held at their estimates: 500 px less than as written.
    act(() => TestResizeObserver.resize(doc, 2500));
    expect(list.scrollTop).toBe(5000 - moves * 500);
    // Its parts drawn later move the list themselves, not through the text.
    act(() => TestResizeObserver.resize(doc, 2900));
    expect(list.scrollTop).toBe(5000 - moves * 500);
  });

  it('a part drawn above the view of a list at its end leaves the list to follow its end', async () => {
    const { container } = render(inList(<TextMarkdown text={PROSE} idPrefix="m-e-" />));
    const list = container.firstElementChild as HTMLElement;
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(4));
    let height = 20_000;
    Object.defineProperty(list, 'scrollHeight', { configurable: true, get: () => height });
    Object.defineProperty(list, 'clientHeight', { configurable: true, get: () => 600 });
    list.scrollTop = 19_400;
    const part = groups(container)[1] as HTMLElement;
    const heldPx = parseFloat(part.style.height);
    act(() => TestObserver.near(part, { top: -500, bottom: -200 }));
    await waitFor(() => expect(isHeld(part)).toBe(false), { timeout: 30_000 });
    // Drawn 200 px shorter than its place: the list's end came up to the view.
    height -= 200;
    list.scrollTop = 19_200;
    act(() => TestResizeObserver.resize(part, heldPx - 200));
    expect(list.scrollTop).toBe(19_200);
  });
});

describe('drawing ahead', () => {
  afterEach(() => {
    delete (globalThis as { requestIdleCallback?: unknown }).requestIdleCallback;
  });

  /** Idle periods that the test gives, each with room for one part (or none, as a page never idle gets them by
   * their timeout); waits of the drawing in between. */
  function idleGiven(roomPerPeriod = 1) {
    const idle: ((d: { timeRemaining(): number }) => void)[] = [];
    (globalThis as { requestIdleCallback?: unknown }).requestIdleCallback = (f: (typeof idle)[number]) => idle.push(f);
    const giveNow = () => {
      for (const f of idle.splice(0)) {
        let room = roomPerPeriod;
        f({ timeRemaining: () => room-- });
      }
    };
    const runIdle = async (waitMs = 0) => {
      await act(async () => {
        giveNow();
        await new Promise((r) => setTimeout(r, waitMs));
      });
    };
    return Object.assign(runIdle, { giveNow });
  }
  const TWO_SECTIONS = `${PROSE}\n\n${PROSE.replaceAll('Paragraph', 'Section')}`;
  // The view (0 to 600 px) is on the fifth run; runs are 500 px high and 1,000 px apart.
  const placedFrom = (all: Element[]) => (el: Element) => {
    const top = (all.indexOf(el) - 4) * 1000 + 200;
    return { top, bottom: top + 500 };
  };

  it.each([
    ['while the page is idle', 1],
    ['on a page never idle', 0],
  ])('draws the rest %s, nearest the view first, until nothing is held', async (_name, roomPerPeriod) => {
    const runIdle = idleGiven(roomPerPeriod);
    const text = TWO_SECTIONS;
    const { container } = render(inList(<TextMarkdown text={text} idPrefix="m-a-" />));
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(7));
    const all = groups(container);
    const boxOf = placedFrom(all);
    const drawnOrder: number[] = [];
    for (let i = 0; i < 200 && held(container).length; i++) {
      TestObserver.placeAhead(boxOf);
      await runIdle();
      for (const g of all) if (!isHeld(g) && !drawnOrder.includes(all.indexOf(g))) drawnOrder.push(all.indexOf(g));
    }
    expect(drawnOrder).toEqual([4, 3, 5, 2, 6, 1, 0]);
    await waitFor(() => expect(container.querySelector('[data-md-pending]')).toBeNull());
    expect(unwrapped(container.querySelector('.message-content')!)).toBe(plainMarkdown(text, 'm-a-'));
  });

  it('stops a slice well within a long idle period, however long the browser offers', async () => {
    // An idle page: 50 ms offered; each part takes 6 ms of the clock to draw.
    const idle: ((d: { timeRemaining(): number }) => void)[] = [];
    (globalThis as { requestIdleCallback?: unknown }).requestIdleCallback = (f: (typeof idle)[number]) => idle.push(f);
    const { container } = render(inList(<TextMarkdown text={TWO_SECTIONS} idPrefix="m-a-" />));
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(7));
    const boxOf = placedFrom(groups(container));
    let drawn = 0;
    for (let i = 0; i < 50 && drawn === 0; i++) {
      TestObserver.placeAhead(boxOf);
      const run = idle.splice(0);
      await act(async () => {
        for (const f of run) {
          const start = performance.now();
          let spent = 0;
          const now = vi.spyOn(performance, 'now').mockImplementation(() => start + spent);
          try {
            f({ timeRemaining: () => ((spent += 6), Math.max(0, 50 - spent)) });
          } finally {
            now.mockRestore();
          }
        }
        await new Promise((r) => setTimeout(r, 0));
      });
      drawn = 7 - held(container).length;
    }
    // Twenty-odd ms of parts at most, not the whole 50.
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThanOrEqual(4);
    // The rest, so that no slice is left waiting for an idle period that never comes.
    for (let i = 0; i < 200 && held(container).length; i++) {
      TestObserver.placeAhead(boxOf);
      const run = idle.splice(0);
      await act(async () => {
        for (const f of run) f({ timeRemaining: () => 50 });
        await new Promise((r) => setTimeout(r, 0));
      });
    }
    expect(held(container)).toHaveLength(0);
  });

  it('draws nothing ahead while the list still lays out every message, and begins once it is settled', async () => {
    const runIdle = idleGiven();
    const { container } = render(inList(<TextMarkdown text={TWO_SECTIONS} idPrefix="m-a-" />, false));
    await parsed(container);
    await waitFor(() => expect(held(container)).toHaveLength(7));
    const all = groups(container);
    const boxOf = placedFrom(all);
    // Idle periods and the waits between them, each longer than the drawing's own wait.
    for (let i = 0; i < 6; i++) {
      TestObserver.placeAhead(boxOf);
      await runIdle(60);
    }
    expect(held(container)).toHaveLength(7);
    container.querySelector(`[${VIEW_ROOT_ATTR}]`)!.setAttribute(SETTLED_ATTR, '');
    for (let i = 0; i < 200 && held(container).length; i++) {
      TestObserver.placeAhead(boxOf);
      await runIdle(60);
    }
    expect(held(container)).toHaveLength(0);
  });

  it('waits while a text that comes into view waits for its parse, then goes on', async () => {
    const runIdle = idleGiven();
    const far = <TextMarkdown key="far" text={PROSE} idPrefix="m-b-" />;
    const { container, rerender } = render(inList(far));
    const farDoc = container.querySelector('.md-doc')!;
    act(() => TestObserver.near(farDoc, { top: -9000, bottom: -5000 }));
    await parsed(farDoc);
    await waitFor(() => expect(held(farDoc)).toHaveLength(4));
    const boxOf = (el: Element) => ({ top: -9000 + groups(farDoc).indexOf(el) * 1000, bottom: -8500 + groups(farDoc).indexOf(el) * 1000 });
    // The drawing ahead has its order.
    for (let i = 0; i < 20 && !TestObserver.placeAhead(boxOf); i++) await runIdle();
    await runIdle();
    const stillHeld = held(farDoc).length;
    expect(stillHeld).toBeLessThan(4);
    // A text comes into view and is sent to its parse: an idle period given before its reply draws nothing ahead.
    act(() => rerender(inList(<>{far}<TextMarkdown key="near" text={`${PROSE}\n\nThe one in view.`} idPrefix="m-c-" /></>)));
    act(() => {
      TestObserver.near(container.querySelectorAll('.md-doc')[1], { top: 0, bottom: 4000 });
      runIdle.giveNow();
    });
    expect(held(farDoc)).toHaveLength(stillHeld);
    const nearDoc = container.querySelectorAll('.md-doc')[1];
    await parsed(nearDoc);
    for (let i = 0; i < 200 && held(farDoc).length; i++) {
      TestObserver.placeAhead(boxOf);
      await runIdle();
      await act(() => new Promise((r) => setTimeout(r, 60)));
    }
    expect(held(farDoc)).toEqual([]);
  });
});
