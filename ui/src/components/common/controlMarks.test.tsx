import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshPage, leavePage, makeSession } from '../../testing';
import { pendingStore } from '../../stores/pendingStore';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import { PermissionPrompt } from '../composer/PermissionPrompt';
import { ToolCallCard } from '../cards/ToolCards';
import { LeftSidebar } from '../sidebar/LeftSidebar';
import { UserBubble } from '../messages/UserBubble';
import { markControls, showControls } from './controlMarks';
import { hiddenPayload } from '../../../../tests/fixtures/hostile-texts.js';

const marksIn = (el: Element) => [...el.querySelectorAll('[data-control]')].map((m) => m.getAttribute('data-control'));
const hex = (cp: number) => 'U+' + cp.toString(16).toUpperCase().padStart(4, '0');

// The first and the last of each class that once drew nothing and no mark.
const classes: [string, number, number][] = [
  ['variation selectors', 0xfe00, 0xfe0f],
  ['ideographic variation selectors', 0xe0100, 0xe01ef],
  ['musical beam and phrase controls', 0x1d173, 0x1d17a],
  ['Mongolian variation selectors and vowel separator', 0x180b, 0x180f],
  ['reserved characters that draw nothing', 0xfff0, 0xfff8],
  ['shorthand format controls', 0x1bca0, 0x1bca3],
  ['hieroglyph format controls', 0x13430, 0x1343f],
  ['tags not assigned yet', 0xe0080, 0xe00ff],
  ['the blank Braille pattern', 0x2800, 0x2800],
  ['the object replacement character', 0xfffc, 0xfffc],
];

describe('hidden characters in names and commands', () => {
  beforeEach(() => {
    freshPage();
    uiStore.setState({ language: 'en' });
  });
  afterEach(() => {
    cleanup();
    leavePage();
  });

  const prompt = (command: string) => {
    pendingStore.getState().queuePermission({ id: 'p', sessionId: 's', toolName: 'Bash', args: { command } });
    return render(<PermissionPrompt />).container.querySelector('[data-testid="permission-args"]')!;
  };
  const card = (command: string) => render(<ToolCallCard call={{ id: 't', name: 'Bash', args: { command }, status: 'running', timestamp: 1 }} />).container;
  const titleRow = (title: string) => {
    sessionStore.getState().setSessions('chat', [makeSession('s', 'chat', { title })]);
    return render(<LeftSidebar />).container.querySelector('[data-testid="session-title"]')!;
  };

  it.each(classes)("%s: marked in a prompt's command, a tool card and a session title", (_name, first, last) => {
    const short = `make ${String.fromCodePoint(first)}all${String.fromCodePoint(last)}`;
    const ends = [hex(first), hex(last)];
    sessionStore.getState().addSession('chat', makeSession('s', 'chat'));
    sessionStore.getState().setActiveSession('chat', 's');
    // Every one of the range, in the command the user is asked about.
    const points = Array.from({ length: last - first + 1 }, (_, i) => first + i);
    expect(marksIn(prompt('ls ' + points.map((cp) => 'a' + String.fromCodePoint(cp)).join('')))).toEqual(points.map(hex));
    cleanup();
    expect(marksIn(card(short).querySelector('[data-testid="tool-summary"]')!)).toEqual(ends);
    cleanup();
    const row = titleRow(short);
    expect(marksIn(row)).toEqual(ends);
    expect(row.getAttribute('title')).toBe(`make [${ends[0]}]all[${ends[1]}]`);
  });

  it('a 42-byte payload hidden as variation selectors draws 42 marks in a command, a title and its tooltip, and as many in prose', () => {
    const { title, command, marks } = hiddenPayload;
    sessionStore.getState().addSession('chat', makeSession('s', 'chat'));
    sessionStore.getState().setActiveSession('chat', 's');
    const args = prompt(command);
    expect(marksIn(args)).toEqual(marks);
    // Each byte is wider than the plain command: it reads as more than "make test".
    expect(args.textContent).toContain('make test' + marks.join(''));
    cleanup();
    const c = card(command);
    fireEvent.click(c.querySelector('button')!);
    expect(marksIn(c.querySelector('pre')!)).toEqual(marks);
    cleanup();
    const row = titleRow(title);
    expect(row.textContent).not.toBe('Fix build');
    expect(marksIn(row)).toEqual(marks);
    expect(row.getAttribute('title')).toBe('Fix build' + marks.map((m) => `[${m}]`).join(''));
    cleanup();
    // After a word, not an emoji or an ideograph: prose marks them too.
    expect(marksIn(render(<UserBubble text={title} />).container)).toEqual(marks);
  });
});

it('a blank Braille pattern and an object replacement character are marked in prose too; the other Braille patterns are writing', () => {
  expect(markControls('a\u2800b\uFFFCc \u2801\u283F', 'prose')).toBe('a[U+2800]b[U+FFFC]c \u2801\u283F');
});

describe('selectors in prose', () => {
  afterEach(cleanup);

  it.each([
    ['a second selector after an emoji', '\u2764\uFE0F\uFE0F', ['U+FE0F']],
    ['an emoji selector after a letter', 'ok\uFE0F', ['U+FE0F']],
    ['a variation selector other than text or emoji after an emoji', '\u2764\uFE01', ['U+FE01']],
    ['an ideographic selector after kana and after an emoji', '\u3042\u{E0100}\u{1F600}\u{E0101}', ['U+E0100', 'U+E0101']],
    ['two ideographic selectors after one ideograph', '\u845B\u{E0100}\u{E0101}', ['U+E0101']],
    ['a Mongolian selector after a Latin letter', 'n\u180B', ['U+180B']],
    ['a Mongolian vowel separator at the end of a word', '\u182C\u1820\u1837\u180E ', ['U+180E']],
    ['an Arabic number sign with no digit after it', 'a\u0600b', ['U+0600']],
  ])('%s is marked', (_name, text, marks) => {
    expect(marksIn(render(<p>{showControls(text, 'prose')}</p>).container)).toEqual(marks);
    // In a name every one is.
    expect(markControls(text).match(/\[U\+[0-9A-F]+\]/g)!.length).toBe([...text].filter((c) => /[\uFE00-\uFE0F\u180B-\u180F\u0600\u{E0100}-\u{E01EF}]/u.test(c)).length);
  });
});
