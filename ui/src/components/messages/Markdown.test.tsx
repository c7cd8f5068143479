import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LiveMarkdown, Markdown, MessageMarkdown } from './Markdown';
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
    expect(drawn(<MessageMarkdown text={text} idPrefix="m-x-" />)).toBe(drawn(<Markdown text={text} idPrefix="m-x-" />));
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
    const { container, rerender } = render(<div><LiveMarkdown text="" idPrefix="p-" /></div>);
    for (let n = 7; n < text.length; n += 7) rerender(<div><LiveMarkdown text={text.slice(0, n)} idPrefix="p-" /></div>);
    rerender(<div><LiveMarkdown text={text} idPrefix="p-" /></div>);
    const grown = html(container.firstElementChild as HTMLElement);
    cleanup();
    expect(grown).toBe(drawn(<LiveMarkdown text={text} idPrefix="p-" />));
    expect(grown).toBe(drawn(<MessageMarkdown text={text} idPrefix="p-" />));
  });
});
