import { cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { Markdown, TextMarkdown } from './Markdown';
import { splitLiveBlocks, splitsSafely } from './liveBlocks';

afterEach(cleanup);

// Blank text nodes between blocks differ between the two ways and show nothing.
const html = (el: HTMLElement) => el.innerHTML.replace(/>\s+</g, '><');

function drawn(node: React.ReactNode) {
  const { container, unmount } = render(<div>{node}</div>);
  const out = html(container.firstElementChild as HTMLElement);
  unmount();
  return out;
}

const TEXTS: [string, string][] = [
  ['paragraphs, code and a table', 'One **a**.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n| a | b |\n|---|---|\n| 1 | x\\|y |\n\nEnd.'],
  ['a loose list', '- one\n\n- two\n\n  more of two\n\n1. first\n\n2. second\n\nAfter.'],
  ['headings, quotes and rules', '# Title\n\n> quoted\n\n> another\n\n---\n\nText with https://example.com and ~~gone~~.\n\n- [ ] task\n- [x] done'],
  ['footnotes', 'Note[^1] and a [ref].\n\n[^1]: The note.\n\n[ref]: https://example.com'],
  ['an HTML comment over a blank line', 'a\n\n<!-- open\n\nstill -->\n\nb'],
];

describe('finished Markdown', () => {
  it.each(TEXTS)('draws %s block by block exactly as the whole text', (_name, text) => {
    expect(drawn(<TextMarkdown text={text} idPrefix="m-x-" />)).toBe(drawn(<Markdown text={text} idPrefix="m-x-" />));
  });

  it('keeps texts with definitions or long HTML blocks whole', () => {
    expect(TEXTS.map(([, t]) => splitsSafely(t))).toEqual([true, true, true, false, false]);
  });

  it('never cuts between the items of a loose list', () => {
    expect(splitLiveBlocks('- a\n\n- b\n\n* c\n\n3) d\n\nafter')).toEqual(['- a\n\n- b\n\n* c\n\n3) d\n\n', 'after']);
  });
});

describe('live Markdown', () => {
  it('draws a growing text like a fresh draw of the same text', () => {
    const text = TEXTS[0][1] + '\n\n' + TEXTS[1][1];
    const { container, rerender } = render(<div><TextMarkdown text="" idPrefix="p-" live /></div>);
    for (let n = 7; n < text.length; n += 7) rerender(<div><TextMarkdown text={text.slice(0, n)} idPrefix="p-" live /></div>);
    rerender(<div><TextMarkdown text={text} idPrefix="p-" live /></div>);
    const grown = html(container.firstElementChild as HTMLElement);
    cleanup();
    expect(grown).toBe(drawn(<TextMarkdown text={text} idPrefix="p-" live />));
    expect(grown).toBe(drawn(<TextMarkdown text={text} idPrefix="p-" />));
  });

  it('parses a block that is slow to parse again only after a while, and then shows what came meanwhile', async () => {
    // A table is slow to parse: the row that comes right after it waits for the next parse.
    const table = '| a | b | c | d |\n|---|---|---|---|\n' + '| 1 | **2** | `3` | [4](https://example.com) |\n'.repeat(150);
    const { container, rerender } = render(<div><TextMarkdown text={table} idPrefix="s-" live /></div>);
    const rows = () => container.querySelectorAll('tbody tr').length;
    expect(rows()).toBe(150);
    rerender(<div><TextMarkdown text={table + '| 5 | 6 | 7 | 8 |\n'} idPrefix="s-" live /></div>);
    expect(rows()).toBe(150);
    // No more text comes: it shows anyway.
    await waitFor(() => expect(rows()).toBe(151));
  });

  it('keeps its block elements when the text ends and its id prefix changes', () => {
    const text = TEXTS[0][1];
    const { container, rerender } = render(<div><TextMarkdown text={text.slice(0, 40)} idPrefix="m-streaming-" live /></div>);
    rerender(<div><TextMarkdown text={text} idPrefix="m-streaming-" live /></div>);
    const before = [...container.querySelectorAll('p, pre, table')];
    rerender(<div><TextMarkdown text={text} idPrefix="m-a1-" /></div>);
    const after = [...container.querySelectorAll('p, pre, table')];
    expect(after).toHaveLength(before.length);
    after.forEach((el, i) => expect(el).toBe(before[i]));
  });
});
