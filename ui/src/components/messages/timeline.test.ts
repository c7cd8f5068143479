import { describe, expect, it } from 'vitest';
import type { Message, Stream, ToolCall } from '../../stores/types';
import { BlockSplitter, splitBlocks } from '../../markdown/markdownBlocks';
import { stripTrailingNewlines } from '../markdown/Markdown';
import { toMarkdown, toTsv, type TableRows } from '../markdown/tableCopy';
import { thinkingTitleKey } from './ThinkingBlock';
import { buildTimeline, cutLimit, groupTimeline, liveTurnParts, splitContent } from './timeline';

const call = (id: string, textOffset: number | undefined, timestamp = 100): ToolCall => ({ id, name: 'Read', args: {}, status: 'complete', timestamp, textOffset });

describe('splitting the text at tool calls', () => {
  it.each([
    ['end of the first line', 'first line 13\nsecond', [call('a', 13)], ['first line 13', '\nsecond']],
    ['mid-line: back to the line feed before it', 'one\ntwo three', [call('a', 7)], ['one', '\ntwo three']],
    ['no line feed since the start: at the offset', 'abcdef', [call('a', 3)], ['abc', 'def']],
    ['after the first fence: no split', 'intro\n```js\nx\n```\nmore', [call('a', 20)], ['intro\n```js\nx\n```\nmore']],
    ['after the first table line: no split', 'intro\n\n| a | b |\n|---|---|\ntail', [call('a', 30)], ['intro\n\n| a | b |\n|---|---|\ntail']],
    ['inside ~~~ code: no split', 'intro\n~~~py\nx = 1\ny = 2\n~~~\nmore', [call('a', 17)], ['intro\n~~~py\nx = 1\ny = 2\n~~~\nmore']],
    ['inside ~~~ code in a list item: no split', '1. Run:\n   ~~~sh\n   make\n   make test\n   ~~~\n', [call('a', 25)], ['1. Run:\n   ~~~sh\n   make\n   make test\n   ~~~\n']],
    ['before a ~~~ fence: split', 'intro\n~~~\ncode\n~~~\n', [call('a', 5)], ['intro', '\n~~~\ncode\n~~~\n']],
    ['backticks inside a line still split', 'Use ```a``` b. Then', [call('a', 14)], ['Use ```a``` b.', ' Then']],
    ['tildes that open no fence still split', 'a ~~~ b\nc', [call('a', 8)], ['a ~~~ b', '\nc']],
    ['blank lines before the first line are no line to go back to', '\n\nI read it. Then', [call('a', 12)], ['\n\nI read it.', ' Then']],
    ['nor before a later passage', 'Reading.\n\nNow the tests. Done', [call('a', 8, 100), call('b', 24, 200)], ['Reading.', '\n\nNow the tests.', ' Done']],
    ['a line after blank lines still goes back', '\n\none\ntwo three', [call('a', 11)], ['\n\none', '\ntwo three']],
    ['offset beyond the text is clipped', 'short', [call('a', 99)], ['short', '']],
    ['calls without an offset do not split', 'text', [call('a', undefined)], ['text']],
  ])('%s', (_name, text, calls, passages) => {
    expect(splitContent(text, calls, 1000).map((p) => p.text)).toEqual(passages);
  });

  it.each([
    ['blank lines right above a table count as part of it', 'intro\n\n\n| a |\n', undefined, 6],
    ['a pipe inside a line is no table', 'no table | here', undefined, Infinity],
    ['a backtick fence', 'intro\n```ts\ncode\n', undefined, 6],
    ['a tilde fence', 'intro\n~~~~ts\ncode\n', undefined, 6],
    ['a fence in a quote', '> quoted\n> ~~~\n> code\n', undefined, 11],
    ['a fence in a list item', '- item\n  ```\n  code\n', undefined, 9],
    ['backticks inside a line are inline code', 'Use ```a``` b, then\n| a |\n', undefined, 20],
    ['backticks inside a line, and nothing after', 'Use ```a``` b', undefined, Infinity],
    ['a line that opens with inline code', '```a``` b\nmore', undefined, Infinity],
    ['unclosed backticks inside a line', 'x ``` y', undefined, Infinity],
    ['tildes inside a line', 'strike ~~~through~~~ text\n', undefined, Infinity],
    // Read only as far as a cut can lie, past the blank lines that may still belong to a table.
    ['a table past the last cut', 'intro\n| a |\n', 3, Infinity],
    ['blank lines up to the last cut, then a table', 'intro\n\n\n| a |\n', 6, 6],
    ['a fence past the last cut', 'ab\n```\ny', 2, Infinity],
    ['a fence at the last cut', 'ab\n```\ny', 3, 3],
  ])('the cut limit: %s', (_name, text, upTo, limit) => {
    expect(cutLimit(text, upTo)).toBe(limit);
  });

  it('places the text written before a call above its card', () => {
    const m: Message = { id: 'm', role: 'assistant', content: 'first line 13\nsecond', timestamp: 1000, toolCalls: [call('a', 13, 500)] };
    const kinds = groupTimeline(buildTimeline(m, false, 0)).map((e) => (e.kind === 'content' ? e.text : e.kind));
    expect(kinds).toEqual(['first line 13', 'tools', '\nsecond']);
  });

  it('groups consecutive tool items and sorts the thinking by its start', () => {
    const m: Message = {
      id: 'm', role: 'assistant', content: 'answer', timestamp: 1000, thinking: 'hmm', thinkingDurationMs: 600,
      toolCalls: [call('a', undefined, 500), call('b', undefined, 501)],
      changes: [{ filePath: 'f', type: 'edit', before: '', after: '', stats: { additions: 1, deletions: 0 }, toolCallId: 'b', timestamp: 0 }],
    };
    expect(groupTimeline(buildTimeline(m, true, 0)).map((e) => e.kind)).toEqual(['thinking', 'tools', 'content', 'change']);
    expect(buildTimeline(m, false, 0).some((i) => i.kind === 'thinking')).toBe(false);
  });
});

describe('the live turn', () => {
  const stream = (over: Partial<Stream>): Stream => ({
    sessionId: 's', text: '', thinking: '', thinkingStartedAt: null, toolCalls: [], toolResults: [], changes: [], visionEscalated: false, steeredMessages: [], ...over,
  });

  it('is one live message without steering texts', () => {
    const parts = liveTurnParts(stream({ text: 'hi', thinking: 't' }), 5);
    expect(parts).toHaveLength(1);
    expect(parts[0]).toMatchObject({ kind: 'assistant', live: true, message: { id: 'streaming', content: 'hi', thinking: 't', timestamp: 5 } });
  });

  it('is cut at each steering text; the whole text goes to the last message', () => {
    const calls = [call('1', 0), call('2', 0), call('3', 0)];
    const parts = liveTurnParts(stream({ text: 'all', toolCalls: calls, toolResults: [{ id: '3', output: '', isError: false, durationMs: 0, timestamp: 0 }], steeredMessages: [{ text: 'steer', afterToolIndex: 2 }] }), 5);
    expect(parts.map((p) => p.kind)).toEqual(['assistant', 'user', 'assistant']);
    const [seg, , tail] = parts as Extract<(typeof parts)[number], { kind: 'assistant' }>[];
    expect(seg.message.toolCalls?.map((c) => c.id)).toEqual(['1', '2']);
    expect(seg.message.content).toBe('');
    expect(tail.message).toMatchObject({ content: 'all', toolResults: [{ id: '3' }] });
    expect(tail.live).toBe(true);
  });

  it('a steering text before any call keeps the thinking in its own segment', () => {
    const parts = liveTurnParts(stream({ thinking: 'think', steeredMessages: [{ text: 's', afterToolIndex: 0 }] }), 5);
    expect(parts.map((p) => p.kind)).toEqual(['assistant', 'user', 'assistant']);
    expect((parts[0] as { message: Message }).message.thinking).toBe('think');
    expect((parts[2] as { message: Message }).message.thinking).toBeUndefined();
  });
});

describe('pieces of rendering', () => {
  it('titles the thinking block', () => {
    expect(thinkingTitleKey(1234, false)).toEqual({ key: 'thinking.thoughtFor', seconds: '1.2' });
    expect(thinkingTitleKey(undefined, false)).toEqual({ key: 'thinking.thought' });
    expect(thinkingTitleKey(0, true)).toEqual({ key: 'thinking.thinking' });
  });

  it('drops at most two trailing line feeds of a code block', () => {
    expect(stripTrailingNewlines('a\n\n')).toBe('a');
    expect(stripTrailingNewlines('a\n\n\n')).toBe('a\n');
    expect(stripTrailingNewlines('a')).toBe('a');
  });

  it('copies a table in both forms', () => {
    const rows: TableRows = {
      all: [[{ header: true, text: 'a' }, { header: true, text: 'b' }], [{ header: false, text: '1' }, { header: false, text: 'x|y' }]],
      headerCells: ['a', 'b'],
      body: [['1', 'x|y']],
    };
    expect(toMarkdown(rows)).toBe('| a | b |\n| --- | --- |\n| 1 | x\\|y |');
    expect(toTsv(rows)).toBe('a\tb\n1\tx|y');
    expect(toMarkdown({ all: [], headerCells: [], body: [] })).toBeNull();
    expect(toTsv({ all: [], headerCells: [], body: [] })).toBe('');
    // Without header cells the first row is the header; short rows are filled.
    expect(toMarkdown({ all: [[{ header: false, text: 'h' }], [{ header: false, text: '1' }, { header: false, text: '2' }]], headerCells: [], body: [] })).toBe('| h |  |\n| --- | --- |\n| 1 | 2 |');
  });

  it('keeps finished blocks of a live text apart from the last one', () => {
    expect(splitBlocks('para one\n\npara two\n\n```\ncode\n\nstill code\n```\n\ntail')).toEqual([
      'para one\n\n',
      'para two\n\n',
      '```\ncode\n\nstill code\n```\n\n',
      'tail',
    ]);
    expect(splitBlocks('- a\n\n  continued\n')).toEqual(['- a\n\n  continued\n']);
  });

  it('cuts a growing text as it would cut the whole, whatever the pieces it arrives in', () => {
    const texts = [
      'para one\n\npara two\n\n```\ncode\n\nstill code\n```\n\ntail',
      'intro\n\n1\n\n1. item\n\n  more\n\n- x\n\nend\n',
      '~~~\n\n```\n\n~~~\n\nafter\n\n\n\n  indented\n\nlast',
    ];
    for (const text of texts) {
      for (const size of [1, 2, 5, 13]) {
        const s = new BlockSplitter();
        for (let n = size; n < text.length + size; n += size) {
          const before = s.blocks.slice();
          const from = s.update(text.slice(0, n));
          expect(s.blocks).toEqual(splitBlocks(text.slice(0, n)));
          // The blocks it says are unchanged are.
          expect(s.blocks.slice(0, from)).toEqual(before.slice(0, from));
        }
      }
    }
    // A text that is not the old one grown starts afresh.
    const s = new BlockSplitter();
    s.update('a\n\nb\n\nc');
    expect(s.update('x\n\ny')).toBe(0);
    expect(s.blocks).toEqual(['x\n\n', 'y']);
  });
});
