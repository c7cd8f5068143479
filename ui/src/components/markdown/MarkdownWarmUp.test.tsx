import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MarkdownWarmUp } from './MarkdownWarmUp';
import { MarkdownStackProvider, markdownStack } from './markdownLoader';

afterEach(cleanup);

const frame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));

describe('the sample answer drawn before the first turn', () => {
  it('is parsed as Markdown out of sight and out of reach, then leaves nothing behind', async () => {
    await markdownStack.load();
    // What the box held at its fullest: it may come and go between two of the test's looks.
    const seen = { box: false, hidden: false, inert: false, bold: '', code: false, table: false };
    const look = () => {
      const box = document.querySelector('.message-warm-up');
      if (!box) return;
      seen.box = true;
      seen.hidden ||= box.getAttribute('aria-hidden') === 'true';
      seen.inert ||= box.hasAttribute('inert');
      seen.bold ||= box.querySelector('strong')?.textContent ?? '';
      seen.code ||= !!box.querySelector('.code-block');
      seen.table ||= !!box.querySelector('table');
    };
    const observer = new MutationObserver(look);
    observer.observe(document.body, { childList: true, subtree: true, attributes: true });
    const { container } = render(
      <MarkdownStackProvider>
        <MarkdownWarmUp />
      </MarkdownStackProvider>,
    );
    await frame();
    await vi.waitFor(() => expect(container.innerHTML).toBe(''), { timeout: 30_000 });
    observer.disconnect();
    // Drawn as an answer is, out of sight and reach: parsed, with a code block and a table.
    expect(seen).toEqual({ box: true, hidden: true, inert: true, bold: 'bold', code: true, table: true });
  });
});
