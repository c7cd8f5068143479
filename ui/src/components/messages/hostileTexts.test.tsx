import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Markdown, TextMarkdown } from './Markdown';
import { boundMarkdown, MARKDOWN_CHARS, MARKDOWN_DEPTH } from './markdownBounds';
import { markdownStack } from './markdownLoader';
import { markControls, showControls } from '../common/controlMarks';
import { ToolCallCard } from '../cards/ToolCards';
import { controlTexts, renderTexts, rtlText } from '../../../../tests/fixtures/hostile-texts.js';

beforeAll(() => markdownStack.load());
afterEach(cleanup);

const marksIn = (el: Element) => [...el.querySelectorAll('[data-control]')].map((m) => m.getAttribute('data-control'));

describe('hostile answer text', () => {
  // The whole text is still on the page, as Markdown or as written.
  it.each(renderTexts.filter((c) => !c.huge))('$name: bounded, and nothing of it lost', ({ text }) => {
    const t = text();
    const { markdown, rest } = boundMarkdown(t);
    expect(markdown + rest).toBe(t);
    expect(markdown.length).toBeLessThanOrEqual(MARKDOWN_CHARS);
    const { container } = render(<TextMarkdown text={t} idPrefix="m-h-" />);
    // Markdown drops the markers it used; the letters all stay.
    const letters = (s: string) => s.replace(/[^A-Za-z0-9]/g, '').length;
    expect(letters(container.textContent ?? '')).toBeGreaterThanOrEqual(letters(t) - letters(markdown));
  });

  it('keeps ordinary Markdown whole: emphasis, a nested list and a 200-row table', () => {
    const table = '| a | b |\n|---|---|\n' + '| 1 | 2 |\n'.repeat(200);
    const nested = Array.from({ length: MARKDOWN_DEPTH }, (_, i) => ' '.repeat(2 * i) + '- item').join('\n');
    for (const t of ['Some **bold**, _emphasis_ and [a link](https://example.com).', nested, '> '.repeat(MARKDOWN_DEPTH) + 'quoted', table]) {
      expect(boundMarkdown(t).rest).toBe('');
    }
    const { container } = render(<Markdown text={table} idPrefix="m-t-" />);
    expect(container.querySelectorAll('tbody tr')).toHaveLength(200);
    expect(container.querySelector('[data-plain-text]')).toBeNull();
  });

  it('draws the lines after a budget is spent as written, in the same block', () => {
    const t = 'Intro with **bold**.\n' + '> '.repeat(100) + 'deep\nafter';
    const { container } = render(<Markdown text={t} idPrefix="m-d-" />);
    expect(container.querySelector('strong')?.textContent).toBe('bold');
    expect(container.querySelector('blockquote')).toBeNull();
    expect(container.querySelector('[data-plain-text]')?.textContent).toBe('> '.repeat(100) + 'deep\nafter');
  });

  it('keeps right-to-left paragraphs as written, with no marks', () => {
    const { container } = render(<Markdown text={rtlText} idPrefix="m-r-" />);
    expect([...container.querySelectorAll('p')].map((p) => p.textContent)).toEqual(rtlText.split('\n\n'));
    expect(marksIn(container)).toEqual([]);
  });
});

describe('hidden controls', () => {
  it.each(controlTexts)('$name: marked in answer text, code, plain text and cards', ({ text, marks }) => {
    // Markdown turns NUL into U+FFFD, and inline code a line end into a blank.
    const inMarkdown = marks.filter((m) => m !== 'U+0000');
    const answer = render(<Markdown text={`${text}\n\n\`${text.replace(/\n/g, ' ')}\``} idPrefix="m-c-" />).container;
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
