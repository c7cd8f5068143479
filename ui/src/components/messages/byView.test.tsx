// Drawing by the view, with an observer the test moves: a part is drawn once
// it comes near, and until then holds its place with a note in the page's
// language; what is drawn in the end is what the whole text parses to; a
// table's pieces likewise, and a list's numbers stay right past pieces not
// drawn; drawWhole draws all; a text far from the view waits for its parse
// until the near one is parsed or it comes near itself.
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { TextMarkdown } from './Markdown';
import { drawWhole, HELD_ATTR, VIEW_ROOT_ATTR } from './nearView';
import { plainMarkdown, unwrapped } from '../../testing/markdown';
import { uiStore } from '../../stores/uiStore';

/** Reports only what the test says is near. */
class TestObserver {
  static all = new Set<TestObserver>();
  targets = new Set<Element>();
  constructor(private report: (entries: { target: Element; isIntersecting: boolean; boundingClientRect: DOMRect }[]) => void) {
    TestObserver.all.add(this);
  }
  observe(el: Element) {
    this.targets.add(el);
  }
  unobserve(el: Element) {
    this.targets.delete(el);
  }
  disconnect() {
    this.targets.clear();
  }
  /** Brings `el` near the view. */
  static near(el: Element) {
    for (const o of TestObserver.all) if (o.targets.has(el)) o.report([{ target: el, isIntersecting: true, boundingClientRect: el.getBoundingClientRect() }]);
  }
  static watched(): Element[] {
    return [...TestObserver.all].flatMap((o) => [...o.targets]);
  }
}

beforeAll(() => {
  (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver = TestObserver;
});
afterAll(() => {
  delete (globalThis as { IntersectionObserver?: unknown }).IntersectionObserver;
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

const inList = (node: React.ReactNode) => (
  <div {...{ [VIEW_ROOT_ATTR]: '' }}>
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
    const tablePieces = pieces.filter((p) => p.classList.contains('md-table-piece'));
    const listPieces = pieces.filter((p) => p.tagName === 'LI');
    expect(tablePieces.length).toBeGreaterThan(5);
    expect(listPieces.length).toBeGreaterThan(5);
    // A place of 32 rows is about 32 rows high.
    expect(parseFloat((tablePieces[0] as HTMLElement).style.height)).toBeGreaterThan(32 * 30);
    // A piece in the middle of the list, drawn alone: its first item carries its number in the whole list.
    const middle = listPieces[3];
    act(() => TestObserver.near(middle));
    await waitFor(() => expect(held(container)).not.toContain(middle));
    const numbered = [...container.querySelectorAll('ol > li[value]')];
    expect(numbered).toHaveLength(1);
    const value = Number(numbered[0].getAttribute('value'));
    expect(numbered[0].textContent).toBe(`check part_${value - 1}`);
    await nearAll(container);
    await waitFor(() => expect(container.querySelector('[data-md-pending]')).toBeNull());
    // Drawn whole, the pieces are the parse of the whole text; the numbers given are the ones it has.
    for (const li of container.querySelectorAll('ol > li[value]')) {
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
