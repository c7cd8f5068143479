import { describe, expect, it, vi } from 'vitest';
import {
  estimateContextTokens,
  nextMessageTimestamp,
  normalizeLoadedMessages,
  summarizeTurn,
} from './algorithms';
import type { FileChange, Message, ToolCall, ToolResult } from './types';

const call = (id: string): ToolCall => ({ id, name: 'Read', args: {}, status: 'complete', timestamp: 1 });
const result = (id: string, isError = false): ToolResult => ({ id, output: '', isError, durationMs: 0, timestamp: 1 });
const change = (filePath: string): FileChange => ({
  filePath,
  type: 'edit',
  before: 'a',
  after: 'b',
  stats: { additions: 1, deletions: 1 },
  toolCallId: 'c',
  timestamp: 1,
});

describe('summarizeTurn', () => {
  it.each([
    ['one success, one failure', [call('a'), call('b')], [result('a'), result('b', true)], [], 'Completed 1 tool call. 1 tool call failed.'],
    ['three changes to two files', [call('a')], [result('a')], [change('x'), change('y'), change('x')], 'Updated 2 files. Completed 1 tool call.'],
    ['calls without results', [call('a'), call('b'), call('c')], [], [], 'Completed 3 steps.'],
    ['one call', [call('a')], [], [], 'Completed 1 step.'],
    ['nothing', [], [], [], ''],
  ])('%s', (_name, calls, results, changes, expected) => {
    expect(summarizeTurn(calls, results, changes)).toBe(expected);
  });
});

describe('estimateContextTokens', () => {
  it('counts image data URLs as 1600 each, after replacing them', () => {
    const url = 'data:image/png;base64,' + 'A'.repeat(4000);
    const messages: Message[] = [
      { id: 'm', role: 'user', content: `look ${url} and ${url}`, timestamp: 1 },
    ];
    const stripped = JSON.stringify(messages).split(url).join('<image>');
    expect(estimateContextTokens(messages)).toBe(Math.ceil(stripped.length / 4) + 3200);
  });

  it('is at least 1', () => {
    expect(estimateContextTokens([])).toBe(1);
  });
});

describe('nextMessageTimestamp', () => {
  it('strictly increases within one millisecond', () => {
    vi.spyOn(Date, 'now').mockReturnValue(5_000_000_000_000);
    const a = nextMessageTimestamp();
    const b = nextMessageTimestamp();
    expect(b).toBe(a + 1);
    vi.restoreAllMocks();
  });
});

describe('normalizeLoadedMessages', () => {
  it('gives nothing for anything but a list', () => {
    expect(normalizeLoadedMessages({ messages: [] })).toEqual([]);
  });

  it('stamps 5, 5, 3 as 5, 6, 7', () => {
    const out = normalizeLoadedMessages([
      { role: 'user', content: 'a', timestamp: 5 },
      { role: 'assistant', content: 'b', timestamp: 5 },
      { role: 'user', content: 'c', timestamp: 3 },
    ]);
    expect(out.map((m) => m.timestamp)).toEqual([5, 6, 7]);
    expect(out.map((m) => m.id)).toEqual(['loaded_5_0', 'loaded_6_1', 'loaded_7_2']);
  });

  it('drops a tool entry after an assistant without calls', () => {
    const out = normalizeLoadedMessages([
      { role: 'assistant', content: 'plain', timestamp: 1 },
      { role: 'tool', tool_call_id: 'x', content: 'orphan', timestamp: 2 },
      { role: 'system', content: 'ignored' },
    ]);
    expect(out).toHaveLength(1);
    expect(out[0].toolResults).toBeUndefined();
  });

  it('turns following tool entries into results of an assistant with calls', () => {
    const out = normalizeLoadedMessages([
      {
        role: 'assistant',
        content: '',
        timestamp: 10,
        tool_calls: [{ id: 'c1', function: { name: 'Bash', arguments: '{"cmd":"ls"}' } }],
      },
      { role: 'tool', tool_call_id: 'c1', content: 'Error: no such file', timestamp: 11 },
      { role: 'user', content: 'next', timestamp: 12 },
    ]);
    expect(out).toHaveLength(2);
    const [a] = out;
    expect(a.toolCalls?.[0]).toMatchObject({ id: 'c1', name: 'Bash', args: { cmd: 'ls' }, status: 'complete' });
    expect(a.toolResults?.[0]).toMatchObject({ id: 'c1', name: 'Bash', output: 'Error: no such file', isError: true });
    expect(out[1].content).toBe('next');
  });

  it.each([
    ['Error: x', true],
    ['error x', true],
    ['ERROR:', true],
    ['Errors happen', false],
    ['ok', false],
  ])('tool output %j counts as error: %s', (output, isError) => {
    const out = normalizeLoadedMessages([
      { role: 'assistant', content: '', timestamp: 1, toolCalls: [{ id: 'c' }] },
      { role: 'tool', tool_call_id: 'c', content: output },
    ]);
    expect(out[0].toolResults?.[0].isError).toBe(isError);
  });

  it('reads content parts and images, never taking the placeholder as image data', () => {
    const out = normalizeLoadedMessages([
      {
        role: 'user',
        timestamp: 1,
        content: [
          { type: 'text', text: 'see' },
          { type: 'image_url', image_url: { url: 'data:image/png;base64,AAAA' } },
          { type: 'image_url', image_url: { url: '[image]' } },
        ],
      },
    ]);
    expect(out[0].content).toBe('see\n[image]\n[image]');
    expect(out[0].attachments).toEqual([
      { name: 'image-2', type: 'image', mimeType: 'image/*', size: 0, data: 'data:image/png;base64,AAAA' },
      { name: 'image-3', type: 'image', mimeType: 'image/*', size: 0 },
    ]);
  });

  it('normalises changes and compaction marks', () => {
    const [m] = normalizeLoadedMessages([
      {
        role: 'assistant',
        content: 'sum',
        timestamp: 3,
        isCompact: true,
        compactMeta: { tokensBefore: 100 },
        changes: [{ type: 'rename', before: 5, stats: { additions: 'x' } }],
      },
    ]);
    expect(m.isCompactSummary).toBe(true);
    expect(m.visionEscalated).toBe(false);
    expect(m.compactMeta).toEqual({ messagesSummarized: 0, tokensBefore: 100 });
    expect(m.changes?.[0]).toMatchObject({
      filePath: 'unknown',
      type: 'edit',
      before: null,
      after: '',
      toolCallId: 'loaded_change_3_0',
      stats: { additions: 0, deletions: 0 },
    });
  });
});
