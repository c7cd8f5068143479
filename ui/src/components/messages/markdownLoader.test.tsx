import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

// A Markdown stack that comes when the test says so; the real one is loaded
// for every other test file.
const arrival = vi.hoisted(() => ({ come: null as null | (() => void) }));
vi.mock('./markdownLoader', async () => {
  const { lazyModule } = await import('../../hooks/lazyModule');
  const real = await import('./markdownStack');
  return {
    markdownStack: lazyModule(() => new Promise<typeof real>((resolve) => (arrival.come = () => resolve(real)))),
  };
});

const { LiveMarkdown, Markdown, MessageMarkdown } = await import('./Markdown');
const { markdownStack } = await import('./markdownLoader');

afterEach(cleanup);

const TEXT = 'One **bold** word.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.';

describe('Markdown before its stack has come', () => {
  it('shows every text as written, then draws it as Markdown in place; later draws need no plain frame', async () => {
    const { container } = render(
      <div>
        <div data-testid="whole"><Markdown text={TEXT} idPrefix="w-" /></div>
        <div data-testid="done"><MessageMarkdown text={TEXT} idPrefix="d-" /></div>
        <div data-testid="live"><LiveMarkdown text={TEXT} idPrefix="l-" /></div>
      </div>,
    );
    for (const id of ['whole', 'done', 'live']) {
      const el = container.querySelector(`[data-testid="${id}"]`)!;
      expect(el.querySelector('strong, table')).toBeNull();
      expect(el.textContent?.replace(/\s+/g, ' ')).toContain('One **bold** word.');
      expect(el.textContent).toContain('End.');
    }
    await vi.waitFor(() => expect(arrival.come).not.toBeNull());
    await act(async () => {
      arrival.come!();
      await markdownStack.load();
    });
    for (const id of ['whole', 'done', 'live']) {
      const el = container.querySelector(`[data-testid="${id}"]`)!;
      expect(el.querySelector('strong')?.textContent).toBe('bold');
      expect(el.querySelector('table')).not.toBeNull();
      expect(el.querySelector('[data-plain-text]')).toBeNull();
    }
    // A session opened now draws its Markdown in its very first render.
    const later = render(<MessageMarkdown text={TEXT} idPrefix="n-" />, { container: document.createElement('div') });
    expect(later.container.querySelector('strong')?.textContent).toBe('bold');
  });
});
