import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { Markdown, TextMarkdown } from './Markdown';
import { boundMarkdown } from '../../markdown/markdownBounds';
import { breakPoints, LONG_RUN, RUN_PIECE, RUN_STEP, standsInPieces } from '../../markdown/longRuns';
import { FRAME_NODES, MARKDOWN_CHARS, MARKDOWN_COST, MARKDOWN_DEPTH, MARKDOWN_SQUARE_COST } from '../../markdown/markdownLimits';
import { manualFrames, renderSettled, settled } from '../../testing/markdown';
import { markdownStack } from './markdownLoader';
import { cutText, markControls, NAME_CHARS, showControls, TOOLTIP_CHARS } from '../common/controlMarks';
import { ToolCallCard } from '../cards/ToolCards';
import { controlTexts, invisibleTexts, renderTexts, rtlText, writingTexts } from '../../../../tests/fixtures/hostile-texts.js';
import { codeAnswers } from '../../../../tests/fixtures/real-texts.js';
import { WorkDirSelector } from '../composer/WorkDirSelector';
import { LeftSidebar } from '../sidebar/LeftSidebar';
import { UserBubble } from '../messages/UserBubble';
import { freshPage, leavePage, makeSession } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { handleSidecarEvent } from '../../stores/sidecarEvents';

beforeAll(() => markdownStack.load());
// Hostile texts are parsed whole, and the test page draws far slower than a browser.
vi.setConfig({ testTimeout: 90_000 });
afterEach(cleanup);
// A task parses a bounded amount of new Markdown: each test starts a task of its own, as each frame of the page does.
const nextTask = () => new Promise((done) => setTimeout(done));
beforeEach(nextTask);

const marksIn = (el: Element) => [...el.querySelectorAll('[data-control]')].map((m) => m.getAttribute('data-control'));

describe('hostile answer text', () => {
  // The whole text is still on the page, as Markdown or as written.
  it.each(renderTexts.filter((c) => !c.huge))('$name: bounded, and nothing of it lost', async ({ text }) => {
    const t = text();
    const { markdown, rest, cost } = boundMarkdown(t);
    expect(markdown + rest).toBe(t);
    expect(markdown.length).toBeLessThanOrEqual(MARKDOWN_CHARS);
    expect(cost).toBeLessThanOrEqual(MARKDOWN_COST);
    const { container } = (await renderSettled(<TextMarkdown text={t} idPrefix="m-h-" />));
    // Markdown drops the markers it used; the letters all stay.
    const letters = (s: string) => s.replace(/[^A-Za-z0-9]/g, '').length;
    expect(letters(container.textContent ?? '')).toBeGreaterThanOrEqual(letters(t) - letters(markdown));
  });

  it('keeps ordinary Markdown whole: emphasis, nested lists, long lists and tables with bold cells, setext headings', async () => {
    const table = '| a | b |\n|---|---|\n' + '| 1 | 2 |\n'.repeat(200);
    const nested = Array.from({ length: MARKDOWN_DEPTH }, (_, i) => ' '.repeat(2 * i) + '- item').join('\n');
    const wide = '| name | kind | size | owner | state | note |\n|---|---|---|---|---|---|\n' + '| `src/file_name.ts` | file | 1.2 KB | _team_ | **ok** | [link](https://example.com) |\n'.repeat(300);
    const list = '- **Term**: an item with `code`, _emphasis_ and [a link](https://example.com)\n'.repeat(150);
    const readme = 'Title\n=====\n\nIntro.\n\nUsage\n-----\n\n' + 'Section\n-------\nText with **bold** and a <!-- note --> here.\n> quoted\n> more\n\n'.repeat(20);
    const texts = ['Some **bold**, _emphasis_ and [a link](https://example.com).', nested, '> '.repeat(MARKDOWN_DEPTH) + 'quoted', table, list, readme];
    for (const t of texts) expect(boundMarkdown(t).rest).toBe('');
    // Big tables of ordinary size fit: 200 rows of 4 columns, 100 rows of 6 with bold, code and links.
    expect(boundMarkdown('| country | capital | people | area |\n|---|---|---:|---:|\n' + '| Country name | Capital city | 12,345,678 | 123,456 km² |\n'.repeat(200)).rest).toBe('');
    expect(boundMarkdown(wide.split('\n').slice(0, 102).join('\n')).rest).toBe('');
    const { container } = (await renderSettled(<Markdown text={table} idPrefix="m-t-" />));
    expect(container.querySelectorAll('tbody tr')).toHaveLength(200);
    expect(container.querySelector('[data-plain-text]')).toBeNull();
  });

  it('draws the lines after a budget is spent as written, in the same block', async () => {
    const t = 'Intro with **bold**.\n' + '> '.repeat(100) + 'deep\nafter';
    const { container } = (await renderSettled(<Markdown text={t} idPrefix="m-d-" />));
    expect(container.querySelector('strong')?.textContent).toBe('bold');
    expect(container.querySelector('blockquote')).toBeNull();
    expect(container.querySelector('[data-plain-text]')?.textContent).toBe('> '.repeat(100) + 'deep\nafter');
  });

  // Nesting by indentation counts as the parser nests: the line that would
  // open level MARKDOWN_DEPTH + 1 and all after it are drawn as written.
  const level = (i: number, indent: number, marker = '-') => ' '.repeat(indent * i) + `${marker} level ${i}\n`;
  const deep = MARKDOWN_DEPTH + 1;
  it.each([
    ['two blanks a level', (i: number) => level(i, 2)],
    ['four blanks a level, ordered', (i: number) => level(i, 4, '1.')],
    ['tabs', (i: number) => '\t'.repeat(i) + `* level ${i}\n`],
    ['a lazy line after each item', (i: number) => level(i, 2) + 'lazy text\n'],
    ['a quote in each item', (i: number) => ' '.repeat(4 * i) + `- > level ${i}\n`],
    ['two markers a line', (i: number) => ' '.repeat(4 * i) + `- - level ${i}\n`],
    ['indented after 40 quote markers', (i: number) => '> '.repeat(40) + '  '.repeat(i) + `- level ${i}\n`],
    ['indented after a quote marker, with a lazy line', (i: number) => '> ' + '   '.repeat(i) + `1. level ${i}\nlazy\n`],
    ['footnote definitions', (i: number) => '    '.repeat(i) + `[^n${i}]: note ${i}\n`],
    ['footnote definitions holding items', (i: number) => '      '.repeat(i) + `[^n${i}]: - note ${i}\n`],
  ])('counts a list nested by indentation, %s, as deep as the parser nests it', (_name, line) => {
    const lines = Array.from({ length: 3 * deep }, (_, i) => line(i));
    const t = lines.join('');
    const { markdown, rest } = boundMarkdown(t);
    expect(rest.length).toBeGreaterThan(0);
    expect(markdown.length).toBeLessThan(lines.slice(0, deep).join('').length);
  });

  it.each([
    ['a nest as deep as the limit', Array.from({ length: MARKDOWN_DEPTH }, (_, i) => level(i, 2)).join('')],
    ['a long list going in and out', Array.from({ length: 3000 }, (_, i) => level(i % 5, 2)).join('')],
    ['lists after a blank line back at the margin', Array.from({ length: 200 }, (_, i) => level(i % 40, 2) + (i % 40 === 39 ? '\nA paragraph.\n\n' : '')).join('')],
    ['code indented under items', Array.from({ length: 300 }, (_, i) => `- item ${i}\n\n        code ${i}\n        - not an item\n\n`).join('')],
    ['quoted lists going in and out', Array.from({ length: 2000 }, (_, i) => '> '.repeat(3) + level(i % 6, 3)).join('')],
    ['quotes that end at each blank line', Array.from({ length: 500 }, (_, i) => '> '.repeat(1 + (i % 30)) + `quote ${i}\n\n`).join('')],
    ['footnotes each beside the last', Array.from({ length: 2000 }, (_, i) => `[^n${i}]: A note with *emphasis*.\n    More of it.\n\n    - an item in it\n`).join('')],
    ['thematic breaks of spaced dashes and stars', Array.from({ length: 200 }, (_, i) => '* * *\n- - - -\ntext\n'.repeat(1) + ` - level ${i}\n`).join('')],
  ])('keeps %s whole', (_name, t) => {
    expect(boundMarkdown(t).rest).toBe('');
  });

  // Inline nests: each pair moves what it holds as the parser makes it.
  const paragraph = (n: number, unit: string) => Array.from({ length: n }, () => unit).join('');
  it.each([
    ['images in links 1,500 deep', '[!['.repeat(1500) + 'a' + ']()'.repeat(1500)],
    ['images 1,000 deep', '!['.repeat(1000) + 'a' + '](b)'.repeat(1000)],
    ['emphasis alternating 2,000 deep', '*a _a '.repeat(1000) + 'b' + ' a_ a*'.repeat(1000)],
    ['strikethrough and strong 60 deep, over lines', '~~a **b\n'.repeat(30) + 'c' + ' b** a~~\n'.repeat(30)],
    ['emphasis 40 deep around 400,000 characters', '*a _a '.repeat(20) + 'word '.repeat(80_000) + ' a_ a*'.repeat(20)],
  ])('cuts a paragraph nesting %s', (_name, t) => {
    expect(boundMarkdown(t).rest.length).toBeGreaterThan(0);
  });

  it.each([
    ['emphasis as deep as the limit', '*a _a '.repeat(MARKDOWN_DEPTH / 2) + 'b' + ' a_ a*'.repeat(MARKDOWN_DEPTH / 2)],
    ['a paragraph of 400 links, images and emphasis', paragraph(400, '[**a link**](https://example.com/a_b) and ![an *image*](x.png), ')],
    ['Python names with stars and underscores never closed', paragraph(500, 'call f(*args, **kwargs) on some_snake_case_name; ')],
    ['one long emphasised paragraph', '*' + 'word '.repeat(60_000) + '*'],
    ['link labels holding brackets', paragraph(1000, '[see [note] and [the `a[i]` form]](#notes) ')],
  ])('keeps %s whole', (_name, t) => {
    expect(boundMarkdown(t).rest).toBe('');
  });

  it.each([
    ['one row of 20,000 columns', ['|a', '|-', '|1'].map((c) => c.repeat(20_000) + '|\n').join(''), false],
    ['five rows of 8,000 columns', ['|a', '|-', ...Array(5).fill('|1')].map((c) => c.repeat(8_000) + '|\n').join(''), false],
    ['four rows of 4,000 columns', ['|a', '|-', '|1', '|2'].map((c) => c.repeat(4000) + '|\n').join(''), true],
    ['a spreadsheet of 300 columns and 100 rows', ['|name', '|---', ...Array(100).fill('| 12.5 ')].map((c) => c.repeat(300) + '|\n').join(''), true],
  ])('costs a table by its width as well as its cells: %s', (_name, t, whole) => {
    expect(boundMarkdown(t).rest === '').toBe(whole);
  });

  it('draws a list nested 700 levels by indentation as Markdown to the limit, the rest as written', async () => {
    const t = renderTexts.find((c) => c.name === 'a list nested 700 levels by indentation')!.text();
    const { container } = await renderSettled(<Markdown text={t} idPrefix="m-n-" />);
    let depth = 0;
    for (let ul = container.querySelector('ul'); ul; ul = ul.querySelector(':scope > li > ul')) depth++;
    expect(depth).toBe(MARKDOWN_DEPTH);
    expect(container.querySelector('[data-plain-text]')?.textContent?.startsWith(' '.repeat(2 * MARKDOWN_DEPTH) + `- level ${MARKDOWN_DEPTH}`)).toBe(true);
  });

  it('keeps right-to-left paragraphs as written, with no marks', async () => {
    const { container } = (await renderSettled(<Markdown text={rtlText} idPrefix="m-r-" />));
    expect([...container.querySelectorAll('p')].map((p) => p.textContent)).toEqual(rtlText.split('\n\n'));
    expect(marksIn(container)).toEqual([]);
  });
});

describe('budgets that bound the parse time', () => {
  it('stop the syntaxes whose cost grows with the square of the lines early, and draw the rest as written', async () => {
    for (const name of ['4,000 setext headings', 'an HTML comment opener on every line', 'lazy quote continuations', 'lazy lines in a list item', 'CDATA and declaration openers']) {
      const t = renderTexts.find((c) => c.name === name)!.text();
      const { markdown, rest } = boundMarkdown(t);
      // Within every character budget, yet only a part is parsed.
      expect(t.length, name).toBeLessThanOrEqual(2 * MARKDOWN_CHARS);
      expect(markdown.length, name).toBeLessThan(t.length / 2);
      expect(rest.length, name).toBeGreaterThan(0);
    }
    expect(MARKDOWN_SQUARE_COST).toBeLessThan(MARKDOWN_COST);
  });

  it('never count what fenced code holds', async () => {
    const code = 'def some_name(a_b, *args, **kwargs):\n    return [x_y for x_y in a_b]  # ~~ [not] a link ~~\n'.repeat(400);
    const inList = `1. Run:\n\n   \`\`\`python\n${code.replace(/^(?=.)/gm, '   ')}   \`\`\`\n\n2. Done **now**.`;
    expect(boundMarkdown(inList).rest).toBe('');
    // Setext underlines and quote markers inside code are code.
    expect(boundMarkdown('> ~~~\n' + '> a\n> =\n'.repeat(3000) + '> ~~~\n').rest).toBe('');
  });

  // What only looks like a fence, or a fence the parser has left, is text to it: costly delimiters after it are counted.
  it.each([
    ['a fence more indented than its list item', '- a\n  para\n      ```\n' + '      *a_ [b\n'.repeat(12000)],
    ['a paragraph continued by an indented fence', 'para\n        ```\n' + '        *a_ [b\n'.repeat(12000)],
    ['lines less indented than the list item of their fence', '1.  ```\n' + '   *a_ [b\n'.repeat(12000)],
    ['a fence in a nested list, then lines at the margin', '- a\n  - b\n\n   ```\n' + '*a_ [b\n'.repeat(12000)],
    ['a fence inside an HTML comment', '<!--\n\n```\n-->\n' + '*a_ [b\n'.repeat(12000)],
    ['a fence inside an HTML block in a quote', '> <div>\n> ```\n>\n' + '> *a_ [b\n'.repeat(12000)],
  ])('count what follows %s', (_name, t) => {
    expect(boundMarkdown(t).rest.length).toBeGreaterThan(t.length / 2);
  });

  // 12 answers of 40 small tables each, and a table of two rows of 2,000 cells: no frame draws more than its share.
  const table = (i: number) => `| k${i} | v |\n|---|---|\n| a | **b** |\n| c | [d](https://d.example) |\n\n`;
  const wideRow = ['| h', '|---', '| 1'].map((c) => Array.from({ length: 2000 }, (_, i) => `${c}${c.endsWith('-') ? '' : i} `).join('') + '|\n').join('');
  it.each([
    ['a restored session of many-block messages', Array.from({ length: 12 }, (_, m) => Array.from({ length: 40 }, (_, i) => table(m * 1000 + i)).join('')), 'table', 12 * 40],
    ['a table row of 2,000 cells', [wideRow], 'th, td', 2 * 2000],
  ])('draw %s a frame of drawing at a time, all of it in the end', async (_name, texts, drawnOf, drawnCount) => {
    const clock = manualFrames();
    const { container } = render(
      <div>
        {texts.map((t, i) => (
          <TextMarkdown key={i} text={t} idPrefix={`m-r${i}-`} />
        ))}
      </div>,
    );
    // What each frame added to the page, frame by frame until all is drawn.
    const frames: number[] = [];
    const count = () => container.querySelectorAll('*').length;
    let last = count();
    try {
      while (container.querySelector('[data-md-pending]')) {
        await clock.next();
        const now = count();
        if (now !== last) frames.push(now - last);
        last = now;
      }
    } finally {
      clock.restore();
    }
    expect(container.querySelectorAll(drawnOf)).toHaveLength(drawnCount);
    // A table's nodes become a few more elements (its frame and copy buttons): a frame's worth stays bounded.
    expect(frames.filter((n) => n >= 3 * FRAME_NODES)).toEqual([]);
    expect(frames.filter((n) => n > 0).length).toBeGreaterThan(2);
  });
});

function copyOf(block: Element): string {
  const write = vi.fn((_text: string) => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText: write }, configurable: true });
  fireEvent.click(block.querySelector('button')!);
  return write.mock.calls.at(-1)![0] as string;
}

// A web view lays a word of hundreds of thousands of characters out slowly:
// such runs are drawn with break opportunities, which hold no character.
describe('long runs without a break', () => {
  const run = (n: number) => Array.from({ length: n }, (_, i) => 'QWxhZGRpbjpvcGVuIHNlc2FtZQ0123456789+/'[(i * 7) % 38]).join('');
  const r = run(6000);
  /** The lengths of the text between one break opportunity and the next, in an element. */
  const stretches = (el: Element) => {
    const out = [0];
    const walk = (n: Node) => {
      for (const c of n.childNodes) {
        if (c.nodeName === 'WBR') out.push(0);
        else if (c.nodeType === 3) out[out.length - 1] += (c as Text).data.length;
        else walk(c);
      }
    };
    walk(el);
    return out;
  };

  it.each([
    ['a paragraph', `Intro.\n\n${r}\n`, 'p'],
    ['a heading', `## ${r}\n`, 'h2'],
    ['a table cell', `| a | b |\n|---|---|\n| x | ${r} |\n`, 'td'],
    ['a list item', `- one\n- two ${r} three\n`, 'li'],
    ['emphasis in a paragraph', `Some **${r}** words.`, 'strong'],
  ])('%s: a break opportunity every few characters, and the text as it came', async (_name, text, where) => {
    const { container } = await renderSettled(<Markdown text={text} idPrefix="m-b-" />);
    const el = [...container.querySelectorAll(where)].find((e) => e.textContent!.includes(r));
    expect(el).toBeDefined();
    // Nothing is inserted into the text: what is selected and copied is the text itself.
    expect(el!.textContent).toContain(r);
    const lengths = stretches(el!);
    expect(Math.max(...lengths)).toBeLessThanOrEqual(RUN_STEP + LONG_RUN);
    expect(lengths.length).toBeGreaterThan(r.length / RUN_STEP - 2);
  });

  // Laid out as one, a run of hundreds of thousands of characters held a frame however many breaks it had.
  it.each([
    ['a paragraph', (l: string) => `Intro ${l} end.\n`, 'p'],
    ['a heading', (l: string) => `## ${l}\n`, 'h2'],
    ['a table cell', (l: string) => `| a |\n|---|\n| ${l} |\n`, 'td'],
  ])('%s: a run longer than a piece stands in pieces inside it, the text as it came', async (_name, make, where) => {
    const long = run(3 * RUN_PIECE + 100);
    const { container } = await renderSettled(<Markdown text={`${make(long)}\nA short ${r} one.\n`} idPrefix="m-p-" />);
    const el = container.querySelector(where)!;
    expect(el.textContent).toContain(long);
    const pieces = [...el.querySelectorAll('.md-run-piece')];
    expect(pieces.length).toBe(4);
    // Each piece its own stretch of the text, with its break opportunities; together the whole.
    expect(pieces.map((p) => p.textContent).join('') === el.textContent).toBe(true);
    for (const p of pieces) {
      expect(p.textContent!.length).toBeLessThanOrEqual(RUN_PIECE + RUN_STEP + LONG_RUN);
      expect(Math.max(...stretches(p))).toBeLessThanOrEqual(RUN_STEP + LONG_RUN);
    }
    // A text shorter than a piece keeps its breaks alone.
    expect(container.querySelectorAll('.md-run-piece')).toHaveLength(4);
  });

  // What a message tells the list: its text stands in pieces, which skip their own layout.
  it.each([
    ['one run longer than a piece', run(RUN_PIECE + 1), true],
    ['a run just as long as a piece', run(RUN_PIECE) + ' and words', false],
    ['a long run after words, before a line end', 'some words '.repeat(100) + run(RUN_PIECE + 1) + '\nmore', true],
    ['many runs a little shorter than a piece', (run(RUN_PIECE - 1) + ' ').repeat(5), false],
    ['runs parted by a no-break space', (run(RUN_PIECE / 2) + '\u00a0').repeat(4), false],
    ['runs parted by an ideographic space and a line separator', run(RUN_PIECE - 3) + '\u3000' + run(RUN_PIECE - 3) + '\u2028' + run(RUN_PIECE - 3), false],
    ['a run across the end of a piece, from near the start', 'a b ' + run(2 * RUN_PIECE + 5), true],
    ['words', 'word '.repeat(20_000), false],
  ])('%s', (_name, text, pieces) => {
    expect(standsInPieces(text)).toBe(pieces);
  });

  it('leaves code to scroll, whole, and ordinary words and addresses as they are', async () => {
    const url = 'https://example.com/' + 'a'.repeat(200);
    const text = `\`\`\`\n${r}\n\`\`\`\n\nInline \`${r}\` code.\n\nSee ${url} and some ordinary words ${'word '.repeat(400)}`;
    const { container } = await renderSettled(<Markdown text={text} idPrefix="m-c-" />);
    expect(container.querySelectorAll('code')).toHaveLength(2);
    for (const code of container.querySelectorAll('code')) {
      expect(code.querySelector('wbr')).toBeNull();
      expect(code.textContent).toBe(r);
    }
    expect(copyOf(container.querySelector('.code-block')!)).toBe(r);
    expect(container.querySelectorAll('p')[1].querySelector('wbr')).toBeNull();
    expect(breakPoints(url + ' ' + 'word '.repeat(400))).toEqual([]);
  });

  it('never parts a character from what belongs to it', () => {
    const graphemes = [
      '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}',
      '\u{1F3F4}\u{E0067}\u{E0062}\u{E0065}\u{E006E}\u{E0067}\u{E007F}',
      '\u{1F1EC}\u{1F1E7}',
      'e\u0301\u0302',
      '\u{1F44B}\u{1F3FD}',
      '1\uFE0F\u20E3',
      '\u845B\u{E0100}',
      '\u{1F600}',
    ];
    for (const g of graphemes) {
      const text = g.repeat(Math.ceil(2000 / g.length));
      const bounds = new Set([...new Intl.Segmenter().segment(text)].map((s) => s.index));
      const points = breakPoints(text);
      expect(points.length, g).toBeGreaterThan(0);
      expect(points.filter((p) => !bounds.has(p)), g).toEqual([]);
    }
  });
});

describe('code in answers', () => {
  // Every code block is one code element holding all of its code, and its Copy gives exactly that code.
  function expectCode(container: Element, blocks: string[], language: string) {
    const found = [...container.querySelectorAll('.code-block')];
    expect(found).toHaveLength(blocks.length);
    found.forEach((block, i) => {
      const codes = block.querySelectorAll('code');
      expect(codes).toHaveLength(1);
      expect(codes[0].textContent).toBe(blocks[i]);
      expect(block.textContent!.toLowerCase()).toContain(language);
      expect(copyOf(block)).toBe(blocks[i]);
    });
    expect(container.querySelector('[data-plain-text]')).toBeNull();
  }

  it.each(codeAnswers)('$name: whole in one code block with its Copy, restored and streamed in 40 pieces', async ({ text, blocks, language }) => {
    const t = text();
    const want = blocks();
    expectCode((await renderSettled(<TextMarkdown text={t} idPrefix="m-r-" />)).container, want, language);
    cleanup();
    const { container, rerender } = render(<TextMarkdown text="" idPrefix="m-s-" live />);
    const step = Math.ceil(t.length / 40);
    for (let n = step; n < t.length; n += step) {
      act(() => rerender(<TextMarkdown text={t.slice(0, n)} idPrefix="m-s-" live />));
      await settled(container);
      // While it streams, what has come of each block is code already.
      const codes = [...container.querySelectorAll('.code-block code')].map((c) => c.textContent!);
      codes.forEach((code, i) => expect((want[i] + '\n').startsWith(code.slice(0, code.lastIndexOf('\n') + 1))).toBe(true));
      expect(container.querySelector('[data-plain-text]')).toBeNull();
    }
    rerender(<TextMarkdown text={t} idPrefix="m-s-" live />);
    await settled(container);
    expectCode(container, want, language);
    rerender(<TextMarkdown text={t} idPrefix="m-s-" />);
    await settled(container);
    expectCode(container, want, language);
  });

  it('keeps long code whole in a text parsed as one for its link definitions, and an HTML comment in code does not make it one', async () => {
    const { text, blocks, language } = codeAnswers[0];
    const withDefinition = `${text()}\n\nSee [the docs][d].\n\n[d]: https://example.com/docs`;
    const { container } = (await renderSettled(<TextMarkdown text={withDefinition} idPrefix="m-w-" />));
    expectCode(container, blocks(), language);
    expect(container.querySelector('a[href="https://example.com/docs"]')).not.toBeNull();
  });

  it('draws an unclosed fence as code to the end, and a fence that is inline code as inline code', async () => {
    const { container } = (await renderSettled(<TextMarkdown text={'Start:\n\n```js\nconst a = 1;\n\nconst b = `x`;\n'} idPrefix="m-u-" />));
    expect(container.querySelector('.code-block code')!.textContent).toBe('const a = 1;\n\nconst b = `x`;');
    cleanup();
    const inline = (await renderSettled(<TextMarkdown text={'```a``` and more\n\nnext'} idPrefix="m-i-" />)).container;
    expect(inline.querySelector('.code-block')).toBeNull();
    expect(inline.querySelector('p code')!.textContent).toBe('a');
  });
});

describe('hidden controls', () => {
  it.each(controlTexts)('$name: marked in answer text, code, plain text and cards', async ({ text, marks }) => {
    // Markdown turns NUL into U+FFFD, reads a CR as a line end, and inline code a line end as a blank.
    const inMarkdown = marks.filter((m) => m !== 'U+0000' && m !== 'U+000D');
    const answer = (await renderSettled(<Markdown text={`${text}\n\n\`${text.replace(/\n/g, ' ')}\``} idPrefix="m-c-" />)).container;
    const [para, code] = [answer.querySelector('p')!, answer.querySelector('code')!];
    expect(marksIn(para)).toEqual(inMarkdown);
    expect(marksIn(code)).toEqual(inMarkdown.filter((m) => m !== 'U+000D'));
    cleanup();
    const plain = render(<p>{showControls(text)}</p>).container;
    expect(marksIn(plain)).toEqual(marks);
    // Every other character is kept in place, in order.
    expect(plain.textContent).toBe(markControls(text).replace(/\[(U\+[0-9A-F]{4})\]/g, '$1'));
    cleanup();
    const card = render(<ToolCallCard call={{ id: 't', name: 'Bash', args: { command: text }, status: 'running', timestamp: 1 }} result={{ id: 't', output: text, isError: false, durationMs: 1, timestamp: 2 }} />).container;
    expect(marksIn(card.querySelector('[data-testid="tool-summary"]')!)).toEqual(marks);
    expect(markControls(text).includes('\u202E')).toBe(false);
  });
});

// Characters that draw nothing: every one marked in names, paths, branches
// and commands; in prose only those that real writing does not use.
describe('invisible characters', () => {
  const shownAs = (text: string) => markControls(text).replace(/\[(U\+[0-9A-F]{4,6})\]/g, '$1');

  it.each(invisibleTexts)('$name: marked in names, code and cards; in answer text as prose', async ({ text, marks, prose }) => {
    const plain = render(<p>{showControls(text)}</p>).container;
    expect(marksIn(plain)).toEqual(marks);
    expect(plain.textContent).toBe(shownAs(text));
    expect(markControls(text).match(/\[U\+[0-9A-F]{4,6}\]/g)).toEqual(marks.map((m) => `[${m}]`));
    cleanup();
    const answer = (await renderSettled(<Markdown text={`${text}\n\n\`${text}\``} idPrefix="m-i-" />)).container;
    expect(marksIn(answer.querySelector('p')!)).toEqual(prose ?? marks);
    expect(marksIn(answer.querySelector('code')!)).toEqual(marks);
    cleanup();
    const card = render(<ToolCallCard call={{ id: 't', name: 'Bash', args: { command: text }, status: 'running', timestamp: 1 }} />).container;
    expect(marksIn(card.querySelector('[data-testid="tool-summary"]')!)).toEqual(marks);
  });

  it.each(writingTexts)('$name: as written in answer text and the user\'s bubble, marked in a name', async ({ text, marks }) => {
    const answer = (await renderSettled(<Markdown text={text} idPrefix="m-w-" />)).container;
    expect(marksIn(answer)).toEqual([]);
    expect(answer.querySelector('p')!.textContent).toBe(text);
    cleanup();
    const bubble = render(<UserBubble text={text} />).container;
    expect(marksIn(bubble)).toEqual([]);
    cleanup();
    expect(marksIn(render(<p>{showControls(text)}</p>).container)).toEqual(marks);
  });

  it('cuts a long name between characters, never inside a surrogate pair or an emoji sequence', async () => {
    const family = '\u{1F468}\u200D\u{1F469}\u200D\u{1F467}';
    expect(cutText('ab', 2)).toBe('ab');
    expect(cutText('a'.repeat(9) + '\u{1F600}', 10)).toBe('a'.repeat(9) + '…');
    expect(cutText('a'.repeat(7) + family, 10)).toBe('a'.repeat(7) + '…');
    expect(cutText('a'.repeat(3) + family + 'bbbb', 11)).toBe('aaa' + family + '…');
  });
});

describe('hidden characters in the folder, the branch and the session list', () => {
  beforeEach(() => {
    freshPage();
    uiStore.setState({ language: 'en' });
  });
  afterEach(() => {
    cleanup();
    leavePage();
  });
  const folder = invisibleTexts.find((c) => c.text.includes('gpj'))!;
  const branch = 'fix/\u202Egnp.exe\u200B';

  it('the folder button, its tooltip and the branch from the engine show them as marks', async () => {
    const sessions = [makeSession('s', 'code', { workDir: folder.text })];
    sessionStore.getState().setSessions('code', sessions);
    sessionStore.getState().setActiveSession('code', 's');
    uiStore.getState().setMode('code');
    act(() => handleSidecarEvent('sidecar:workDirChanged', { path: folder.text, sessionId: 's', git: { branch } }));
    const { container } = render(<WorkDirSelector />);
    const button = container.querySelector('button')!;
    expect(marksIn(container.querySelector('[data-testid="workdir-name"]')!)).toEqual(folder.marks);
    expect(marksIn(container.querySelector('[data-testid="workdir-branch"]')!)).toEqual(['U+202E', 'U+200B']);
    expect(button.title).toBe('/home/u/[U+202E]gpj[U+200B].exe');
    expect(container.querySelector('[data-testid="workdir-branch"]')!.getAttribute('title')).toBe('fix/[U+202E]gnp.exe[U+200B]');
    expect(button.textContent).not.toMatch(/[\u202E\u200B]/);
    cleanup();
    const side = render(<LeftSidebar />).container;
    const group = side.querySelector('[data-testid="session-group"] button')!;
    expect(marksIn(group)).toEqual(folder.marks);
    expect(group.getAttribute('title')).toBe('/home/u/[U+202E]gpj[U+200B].exe');
  });

  it('a title of a megabyte is cut in the row and its tooltip; the whole title stays stored', async () => {
    const title = 'A title that never ends '.repeat(45000).slice(0, 1 << 20);
    sessionStore.getState().setSessions('chat', [makeSession('big', 'chat', { title })]);
    const { container } = render(<LeftSidebar />);
    const row = container.querySelector('[data-testid="session-row"]')!;
    const shown = row.querySelector('[data-testid="session-title"]')!;
    expect(shown.textContent!.length).toBeLessThanOrEqual(NAME_CHARS + 1);
    expect(shown.textContent).toBe(title.slice(0, NAME_CHARS) + '…');
    expect(shown.getAttribute('title')!.length).toBeLessThanOrEqual(TOOLTIP_CHARS + 1);
    expect(container.textContent!.length).toBeLessThan(2000);
    expect(sessionStore.getState().sessions.chat[0].title).toBe(title);
  });
});
