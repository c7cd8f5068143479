import { cleanup, render } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { Markdown, TextMarkdown } from './Markdown';
import { boundMarkdown, MARKDOWN_CHARS, MARKDOWN_DEPTH } from './markdownBounds';
import { markdownStack } from './markdownLoader';
import { markControls, showControls } from '../common/controlMarks';
import { ToolCallCard } from '../cards/ToolCards';
import { controlTexts, invisibleTexts, renderTexts, rtlText, writingTexts } from '../../../../tests/fixtures/hostile-texts.js';
import { act } from '@testing-library/react';
import { cutText, NAME_CHARS, TOOLTIP_CHARS } from '../common/controlMarks';
import { WorkDirSelector } from '../composer/WorkDirSelector';
import { LeftSidebar } from '../sidebar/LeftSidebar';
import { UserBubble } from './UserBubble';
import { freshPage, leavePage, makeSession } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { handleSidecarEvent } from '../../stores/sidecarEvents';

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

// Characters that draw nothing: every one marked in names, paths, branches
// and commands; in prose only those that real writing does not use.
describe('invisible characters', () => {
  const shownAs = (text: string) => markControls(text).replace(/\[(U\+[0-9A-F]{4,6})\]/g, '$1');

  it.each(invisibleTexts)('$name: marked in names, code and cards; in answer text as prose', ({ text, marks, prose }) => {
    const plain = render(<p>{showControls(text)}</p>).container;
    expect(marksIn(plain)).toEqual(marks);
    expect(plain.textContent).toBe(shownAs(text));
    expect(markControls(text).match(/\[U\+[0-9A-F]{4,6}\]/g)).toEqual(marks.map((m) => `[${m}]`));
    cleanup();
    const answer = render(<Markdown text={`${text}\n\n\`${text}\``} idPrefix="m-i-" />).container;
    expect(marksIn(answer.querySelector('p')!)).toEqual(prose ?? marks);
    expect(marksIn(answer.querySelector('code')!)).toEqual(marks);
    cleanup();
    const card = render(<ToolCallCard call={{ id: 't', name: 'Bash', args: { command: text }, status: 'running', timestamp: 1 }} />).container;
    expect(marksIn(card.querySelector('[data-testid="tool-summary"]')!)).toEqual(marks);
  });

  it.each(writingTexts)('$name: as written in answer text and the user\'s bubble, marked in a name', ({ text, marks }) => {
    const answer = render(<Markdown text={text} idPrefix="m-w-" />).container;
    expect(marksIn(answer)).toEqual([]);
    expect(answer.querySelector('p')!.textContent).toBe(text);
    cleanup();
    const bubble = render(<UserBubble text={text} />).container;
    expect(marksIn(bubble)).toEqual([]);
    cleanup();
    expect(marksIn(render(<p>{showControls(text)}</p>).container)).toEqual(marks);
  });

  it('cuts a long name between characters, never inside a surrogate pair or an emoji sequence', () => {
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

  it('the folder button, its tooltip and the branch from the engine show them as marks', () => {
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

  it('a title of a megabyte is cut in the row and its tooltip; the whole title stays stored', () => {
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
