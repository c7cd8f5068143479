import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

// The Markdown stack comes when the test says so. The test set-up has loaded
// the real one; fresh copies of the modules below fetch it anew.
const gate = vi.hoisted(() => {
  let open = () => {};
  const opened = new Promise<void>((resolve) => (open = resolve));
  return { opened, open: () => open(), asked: false };
});
vi.mock('hast-util-to-jsx-runtime', async (importOriginal) => {
  gate.asked = true;
  await gate.opened;
  return importOriginal();
});
vi.resetModules();
const { Markdown, TextMarkdown } = await import('./Markdown');
const { MarkdownStackProvider, markdownStack } = await import('./markdownLoader');
const { settled } = await import('../../testing/markdown');

afterEach(cleanup);

const TEXT = 'One **bold** word.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nEnd.';

describe('Markdown before its stack has come', () => {
  it('shows every text as written, then draws it as Markdown in place; later draws need no plain frame', async () => {
    const { container } = render(
      <MarkdownStackProvider>
        <div data-testid="whole"><Markdown text={TEXT} idPrefix="w-" /></div>
        <div data-testid="done"><TextMarkdown text={TEXT} idPrefix="d-" /></div>
        <div data-testid="live"><TextMarkdown text={TEXT} idPrefix="l-" live /></div>
      </MarkdownStackProvider>,
    );
    for (const id of ['whole', 'done', 'live']) {
      const el = container.querySelector(`[data-testid="${id}"]`)!;
      expect(el.querySelector('strong, table')).toBeNull();
      expect(el.textContent?.replace(/\s+/g, ' ')).toContain('One **bold** word.');
      expect(el.textContent).toContain('End.');
    }
    await vi.waitFor(() => expect(gate.asked).toBe(true));
    await act(async () => {
      gate.open();
      await markdownStack.load();
    });
    await settled(container);
    for (const id of ['whole', 'done', 'live']) {
      const el = container.querySelector(`[data-testid="${id}"]`)!;
      expect(el.querySelector('strong')?.textContent).toBe('bold');
      expect(el.querySelector('table')).not.toBeNull();
      expect(el.querySelector('[data-plain-text]')).toBeNull();
    }
    // A session opened now needs no stack to come: its Markdown is drawn as soon as its parse is.
    const later = render(<TextMarkdown text={TEXT} idPrefix="n-" />, { container: document.createElement('div') });
    await settled(later.container);
    expect(later.container.querySelector('strong')?.textContent).toBe('bold');
  });
});
