// What a streamed frame draws: after six rewrites of long files in one turn,
// the tokens that follow redraw the growing text alone, never the cards or
// the text written before them, and each change is compared once.
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { largeRewrites } from '../../../../tests/fixtures/large-rewrites.js';
import type { Session } from '../../stores/types';

// Counters: a change card asks for its preview on every draw, a tool card
// for its summary, and each piece of text draws its Markdown.
vi.mock('../cards/changePreview', async (importOriginal) => {
  const real = await importOriginal<typeof import('../cards/changePreview')>();
  return { ...real, changePreview: vi.fn(real.changePreview) };
});
vi.mock('../cards/cardRules', async (importOriginal) => {
  const real = await importOriginal<typeof import('../cards/cardRules')>();
  return { ...real, previewLineDiff: vi.fn(real.previewLineDiff), summarizeToolArgs: vi.fn(real.summarizeToolArgs) };
});
const markdownDraws: string[] = [];
vi.mock('../markdown/Markdown', async (importOriginal) => {
  const real = await importOriginal<typeof import('../markdown/Markdown')>();
  // Not memoised itself: it draws whenever the piece holding it draws.
  const Counted = (props: Parameters<typeof real.TextMarkdown>[0]) => {
    markdownDraws.push(props.text);
    return <real.TextMarkdown {...props} />;
  };
  return { ...real, TextMarkdown: Counted };
});

// The test set-up has loaded the cards already; the page is loaded afresh
// here, so that it is built from the counted modules.
vi.resetModules();
const { resetStores } = await import('../../testing');
const { sessionStore } = await import('../../stores/sessionStore');
const { uiStore } = await import('../../stores/uiStore');
const { changePreview } = await import('../cards/changePreview');
const { previewLineDiff, summarizeToolArgs } = await import('../cards/cardRules');
const { MessageList } = await import('./MessageList');
await (await import('../markdown/markdownLoader')).markdownStack.load();

const session: Session = { id: 'a', mode: 'code', title: 'a', createdAt: 1, updatedAt: 1, messageCount: 0, workDir: '/proj', pinned: false };
const s = () => sessionStore.getState();
const INTRO = 'I will write the six report files again.\n\n';
// A busy machine is slow to build six long files and draw them: the waits are generous, the counts exact.
const slow = { timeout: 20_000 };

beforeEach(() => {
  resetStores();
  sessionStore.setState({
    sessions: { chat: [], cowork: [], cua: [], code: [session] },
    messages: { a: [{ id: 'u1', role: 'user', content: 'rewrite the reports', timestamp: 1 }] },
    activeSessionId: { chat: null, cowork: null, cua: null, code: 'a' },
  });
  uiStore.setState({ activeMode: 'code', language: 'en' });
  vi.mocked(changePreview).mockClear();
  vi.mocked(previewLineDiff).mockClear();
  vi.mocked(summarizeToolArgs).mockClear();
  markdownDraws.length = 0;
});
afterEach(cleanup);

describe('a streamed frame after six rewrites of long files', () => {
  it('draws the growing text alone; each change is compared once, also when the turn ends', async () => {
    const rewrites = largeRewrites(6);
    render(<MessageList />);
    act(() => {
      s().startStreaming('a');
      s().appendStreamToken(INTRO, 'a');
    });
    rewrites.forEach((r, i) => {
      act(() => {
        s().addStreamToolCall({ id: `w${i}`, name: 'Write', args: { file_path: r.filePath }, status: 'running' }, 'a');
        s().addStreamChange({ ...r, toolCallId: `w${i}`, timestamp: Date.now() }, 'a');
        s().addStreamToolResult({ id: `w${i}`, output: 'ok', isError: false, durationMs: 1, timestamp: Date.now() }, 'a');
      });
    });
    act(() => s().appendStreamToken('Done: ', 'a'));
    await waitFor(() => expect(screen.getAllByTestId('change-whole')).toHaveLength(6), slow);
    await waitFor(() => expect(document.querySelector('[data-live]')).toHaveTextContent('Done:'), slow);
    expect(previewLineDiff).toHaveBeenCalledTimes(6);

    const cards = screen.getAllByTestId('change-card');
    const previews = vi.mocked(changePreview).mock.calls.length;
    const summaries = vi.mocked(summarizeToolArgs).mock.calls.length;
    const introDraws = markdownDraws.filter((t) => t === INTRO.trimEnd() || t === INTRO).length;
    for (let k = 0; k < 20; k++) {
      act(() => s().appendStreamToken(`word${k} `, 'a'));
      // Each token is its own frame: it waits until the token is on screen.
      await waitFor(() => expect(document.querySelector('[data-live]')).toHaveTextContent(`word${k}`), slow);
    }
    expect(vi.mocked(changePreview).mock.calls.length - previews).toBe(0);
    expect(vi.mocked(summarizeToolArgs).mock.calls.length - summaries).toBe(0);
    expect(markdownDraws.filter((t) => t === INTRO.trimEnd() || t === INTRO).length - introDraws).toBe(0);
    // The growing piece did draw, once a frame or so.
    expect(markdownDraws.filter((t) => t.includes('word19'))).not.toHaveLength(0);
    expect(screen.getAllByTestId('change-card')).toEqual(cards);

    act(() => s().finalizeStream({ estimatedTokens: 1, contextWindow: 1000 }, 'a'));
    await waitFor(() => expect(document.querySelector('[data-live]')).toBeNull(), slow);
    expect(screen.getAllByTestId('change-whole')).toHaveLength(6);
    expect(previewLineDiff).toHaveBeenCalledTimes(6);
  }, 60_000);

  it('a session loaded again, with new records of the same texts, is not compared again', async () => {
    const [r] = largeRewrites(1, 2000);
    const edited = { ...r, after: r.before.replace('limit', 'maximum'), toolCallId: 'w', timestamp: 5 };
    const stored = () => ({ id: 'm1', role: 'assistant' as const, content: 'Edited.', timestamp: 5, changes: [{ ...edited }] });
    sessionStore.setState({ messages: { a: [stored()] } });
    render(<MessageList />);
    expect(screen.getByTestId('change-preview')).toHaveTextContent('maximum');
    act(() => sessionStore.setState({ messages: { a: [stored()] } }));
    await waitFor(() => expect(vi.mocked(changePreview).mock.calls.length).toBe(2), slow);
    expect(previewLineDiff).toHaveBeenCalledTimes(1);
  });
});
