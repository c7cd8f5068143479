import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TextMarkdown } from './Markdown';
import { splitBlocks } from '../../markdown/markdownBlocks';
import { drawnSettled, manualFrames, plainMarkdown, settled, unwrapped } from '../../testing/markdown';

afterEach(cleanup);

const TEXTS: [string, string][] = [
  ['paragraphs, code and a table', 'One **a**.\n\n```js\nconst a = 1;\n\nconst b = 2;\n```\n\n| a | b |\n|---|---|\n| 1 | x\\|y |\n\nEnd.'],
  ['a loose list', '- one\n\n- two\n\n  more of two\n\n1. first\n\n2. second\n\nAfter.'],
  ['headings, quotes and rules', '# Title\n\n> quoted\n\n> another\n\n---\n\nText with https://example.com and ~~gone~~.\n\n- [ ] task\n- [x] done'],
  ['footnotes', 'Note[^1] and a [ref].\n\n[^1]: The note.\n\n[ref]: https://example.com'],
  ['an HTML comment over a blank line', 'a\n\n<!-- open\n\nstill -->\n\nb'],
  ['HTML blocks shown as text, one after another', '<details>\n<summary>More</summary>\n\nInside **bold**.\n\n</details>\n\n<details>\n<summary>Again</summary>\n\n</details>\n\n<br>\n\n<br>\n<p align="center">x</p>\n\nEnd <b>inline</b>.\n\n<hr>\n\n<!-- start -->\n\n[x]: https://x.example\n\n<!-- end -->'],
  ['definitions after their use, in a quote, with an escaped bracket and over two lines', '[one] and [t\\]wo] and [three\nlines] and [Four][].\n\n> [one]: https://one.example\n\n[t\\]wo]: https://two.example "Two"\n\nMiddle.\n\n[three lines]: https://three.example\n\n[FOUR]: https://four.example\n\n[one]: https://not-the-first.example'],
  ['references in a heading, defined in a later block', '# Title [![badge][badge-image]][badge-url]\n\n[badge-image]: https://img.example/b.svg\n[badge-url]: https://ci.example\n'],
  ['CR LF line ends', 'A line\r\nand more\r\n\r\n```py\r\nprint(1)\r\n```\r\n\r\n| a |\r\n|---|\r\n| 1 |\r\n'],
];

const CRLF = TEXTS.length - 1;

describe('finished Markdown', () => {
  it.each(TEXTS.slice(0, CRLF))('draws %s exactly as the whole text parsed at once', async (_name, text) => {
    expect(await drawnSettled(<TextMarkdown text={text} idPrefix="m-x-" />)).toBe(plainMarkdown(text, 'm-x-'));
  });

  it('draws CR LF text as LF text, and its code without CR', async () => {
    const [, text] = TEXTS[CRLF];
    const drawn = await drawnSettled(<TextMarkdown text={text} idPrefix="m-x-" />);
    expect(drawn).toBe(plainMarkdown(text.replace(/\r\n/g, '\n'), 'm-x-'));
    expect(drawn).not.toContain('\r');
    expect(drawn).not.toContain('U+000D');
  });

  it('draws a table of 300 rows and a list of 200 items whole, exactly as parsed at once', async () => {
    const rows = Array.from({ length: 300 }, (_, i) => `| ${i} | **b${i}** | \`c\` | [d](https://d.example/${i}) |`).join('\n');
    const items = Array.from({ length: 200 }, (_, i) => `- item ${i} with _emphasis_`).join('\n');
    const text = `| a | b | c | d |\n|:--|---|--:|:-:|\n${rows}\n\n${items}\n`;
    const drawn = await drawnSettled(<TextMarkdown text={text} idPrefix="m-x-" />);
    expect(drawn).toBe(plainMarkdown(text, 'm-x-'));
    expect(drawn).not.toContain('data-plain-text');
  });

  // Long lists are parsed a run of items at a time where that parses alike; each of these is drawn as the whole list parsed at once.
  const items = (n: number, item: (i: number) => string) => Array.from({ length: n }, (_, i) => item(i)).join('');
  it.each([
    ['tasks only late in the list', items(150, (i) => (i < 120 ? `- item ${i} with **bold**\n` : `- [${i % 2 ? 'x' : ' '}] task ${i}\n`))],
    ['an ordered list from 7 with nested items and code', items(140, (i) => `${i + 7}. step \`${i}\`\n   - nested *${i}*\n     more of it\n`)],
    ['a rule among the items', items(80, (i) => `- a ${i}\n`) + '- - -\n' + items(80, (i) => `- b ${i}\n`)],
    ['a lazy line at the margin', items(90, (i) => `- a ${i}\n`) + 'lazy words\n' + items(40, (i) => `- b ${i}\n`)],
    ['another bullet starts another list', items(100, (i) => `- a ${i}\n`) + items(100, (i) => `* b ${i}\n`)],
    ['a definition in a late item used by an early one', '- see [the ref]\n' + items(100, (i) => `- a ${i}\n`) + '- [the ref]: https://ref.example\n'],
    ['a blank line late in the list, which makes it loose', items(100, (i) => `- a ${i}\n`) + '\n' + items(10, (i) => `- b ${i}\n`)],
  ])('draws a long list with %s exactly as the whole text parsed at once', async (_name, text) => {
    expect(await drawnSettled(<TextMarkdown text={text} idPrefix="m-l-" />)).toBe(plainMarkdown(text, 'm-l-'));
  });

  it('copies a long table drawn in pieces whole, every row in order', async () => {
    const text = '| n | sq |\n|---|---|\n' + Array.from({ length: 300 }, (_, i) => `| ${i} | ${i * i} |`).join('\n') + '\n';
    const { container } = render(<TextMarkdown text={text} idPrefix="m-c-" />);
    await settled(container);
    expect(container.querySelectorAll('table').length).toBeGreaterThan(1);
    const write = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    fireEvent.click(container.querySelector('button[aria-label="Copy as spreadsheet table"]')!);
    const lines = write.mock.calls[0][0].split('\n');
    expect(lines).toHaveLength(301);
    expect(lines[0]).toBe('n\tsq');
    expect(lines[300]).toBe('299\t89401');
  });

  it('never cuts between the items of a loose list', () => {
    expect(splitBlocks('- a\n\n- b\n\n* c\n\n3) d\n\nafter')).toEqual(['- a\n\n- b\n\n* c\n\n3) d\n\n', 'after']);
  });
});

describe('live Markdown', () => {
  it('draws a growing text like a fresh draw of the same text, CR LF split between frames included', async () => {
    const text = TEXTS.map(([, t]) => t).join('\n\n');
    const { container, rerender } = render(<div><TextMarkdown text="" idPrefix="p-" live /></div>);
    // Steps of 7 cut between CR and LF more than once.
    for (let n = 7; n < text.length; n += 7) {
      rerender(<div><TextMarkdown text={text.slice(0, n)} idPrefix="p-" live /></div>);
      if (n % 70 === 0) await settled(container);
    }
    rerender(<div><TextMarkdown text={text} idPrefix="p-" live /></div>);
    await settled(container);
    const grown = unwrapped(container.firstElementChild as HTMLElement);
    cleanup();
    expect(grown).toBe(await drawnSettled(<TextMarkdown text={text} idPrefix="p-" />));
  });

  it('streams a long table a piece of rows at a time into the same elements, drawn as the same table at the end', async () => {
    const head = '| n | name |\n|---|---|\n';
    const rows = Array.from({ length: 400 }, (_, i) => `| ${i} | row *${i}* |\n`);
    const { container, rerender } = render(<div><TextMarkdown text={head} idPrefix="t-" live /></div>);
    // A table that grows into pieces keeps the rows it drew: drawn again, thousands of rows held the page.
    let firstRow: Element | null = null;
    for (let n = 0; n <= rows.length; n += 50) {
      rerender(<div><TextMarkdown text={head + rows.slice(0, n).join('')} idPrefix="t-" live /></div>);
      await settled(container);
      expect(container.querySelectorAll('tbody tr')).toHaveLength(n);
      if (n > 0) expect(container.querySelector('tbody tr')).toBe((firstRow ??= container.querySelector('tbody tr')));
    }
    rerender(<div><TextMarkdown text={head + rows.join('')} idPrefix="t-" /></div>);
    await settled(container);
    expect(container.querySelector('tbody tr')).toBe(firstRow);
    expect(container.querySelectorAll('.md-table-wrap')).toHaveLength(1);
    expect(unwrapped(container.firstElementChild!)).toBe(plainMarkdown(head + rows.join(''), 't-'));
  });

  it('resolves a reference once its definition streams in, in a block finished before it', async () => {
    const first = 'See [the guide].\n\nMore text.\n\n';
    const { container, rerender } = render(<div><TextMarkdown text={first} idPrefix="r-" live /></div>);
    await settled(container);
    expect(container.querySelector('a')).toBeNull();
    rerender(<div><TextMarkdown text={first + '[the guide]: https://guide.example\n'} idPrefix="r-" live /></div>);
    await settled(container);
    expect(container.querySelector('a')?.getAttribute('href')).toBe('https://guide.example');
  });

  it('keeps its block elements when the text ends and its id prefix stays', async () => {
    const text = TEXTS[0][1];
    const { container, rerender } = render(<div><TextMarkdown text={text.slice(0, 40)} idPrefix="m-x-" live /></div>);
    rerender(<div><TextMarkdown text={text} idPrefix="m-x-" live /></div>);
    await settled(container);
    const before = [...container.querySelectorAll('p, pre, table')];
    rerender(<div><TextMarkdown text={text} idPrefix="m-x-" /></div>);
    await settled(container);
    const after = [...container.querySelectorAll('p, pre, table')];
    expect(after).toHaveLength(before.length);
    after.forEach((el, i) => expect(el).toBe(before[i]));
  });
});

describe('numbered lists', () => {
  // What the list's padding must hold: the widest number, in the list or across a long list's pieces.
  it.each([
    ['five items', Array.from({ length: 5 }, (_, i) => `${i + 1}. step ${i}`).join('\n'), null],
    ['99 items', Array.from({ length: 99 }, (_, i) => `${i + 1}. step ${i}`).join('\n'), null],
    ['three items from 998', '998. a\n999. b\n1000. c', '3.7em'],
    ['3,000 items, drawn in pieces', Array.from({ length: 3000 }, (_, i) => `${i + 1}. check \`part_${i}\``).join('\n'), '3.7em'],
    ['10,000 items from 1', Array.from({ length: 10_000 }, (_, i) => `${i + 1}. x`).join('\n'), '4.4em'],
  ])('%s: room for the widest number', async (_name, text, room) => {
    const { container } = render(<TextMarkdown text={text} idPrefix="m-o-" />);
    await settled(container);
    const ol = container.querySelector('ol')!;
    expect(ol.style.paddingLeft || null).toBe(room);
    expect(unwrapped(container)).toBe(plainMarkdown(text, 'm-o-'));
  }, 60_000);
});

describe('wide tables', () => {
  const table = (columns: number) => ['a', '-', '1'].map((c) => `|${Array.from({ length: columns }, (_, i) => (c === '-' ? '---' : `${c}${i}`)).join('|')}|`).join('\n');
  it.each([
    [3, null],
    [50, null],
    [51, '408rem'],
    [4000, '32000rem'],
  ])('%i columns: laid out at a fixed width per column only past 50 (%s)', async (columns, width) => {
    const text = table(columns);
    const { container } = render(<TextMarkdown text={text} idPrefix="m-w-" />);
    await settled(container);
    const el = container.querySelector('table')!;
    expect(el.style.width || null).toBe(width);
    expect(el.classList.contains('md-table-wide')).toBe(width !== null);
    expect(unwrapped(container)).toBe(plainMarkdown(text, 'm-w-'));
  }, 60_000);

  it('copies a row still being drawn whole, every cell in order', async () => {
    const clock = manualFrames();
    const write = vi.fn((_text: string) => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
    try {
      const { container } = render(<TextMarkdown text={table(1000)} idPrefix="m-w-" />);
      while (!container.querySelector('tr[data-md-pending]')) await clock.next();
      fireEvent.click(container.querySelector('button[aria-label="Copy as spreadsheet table"]')!);
      while (!write.mock.calls.length) await clock.next();
    } finally {
      clock.restore();
    }
    const [head, row] = write.mock.calls[0][0].split('\n');
    expect(head.split('\t')).toEqual(Array.from({ length: 1000 }, (_, i) => `a${i}`));
    expect(row.split('\t')).toEqual(Array.from({ length: 1000 }, (_, i) => `1${i}`));
  }, 60_000);
});
