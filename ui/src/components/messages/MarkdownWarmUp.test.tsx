import { act, cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { MarkdownWarmUp } from './MarkdownWarmUp';
import { MarkdownStackProvider, markdownStack } from './markdownLoader';

afterEach(cleanup);

const frame = () => act(() => new Promise<void>((done) => requestAnimationFrame(() => setTimeout(done, 0))));

describe('the sample answer drawn before the first turn', () => {
  it('is parsed as Markdown out of sight and out of reach, then leaves nothing behind', async () => {
    await markdownStack.load();
    const { container } = render(
      <MarkdownStackProvider>
        <MarkdownWarmUp />
      </MarkdownStackProvider>,
    );
    await frame();
    const box = container.querySelector('.message-warm-up');
    expect(box).not.toBeNull();
    expect(box!.getAttribute('aria-hidden')).toBe('true');
    expect(box!.hasAttribute('inert')).toBe(true);
    // Drawn as an answer is: parsed, with a code block and a table.
    expect(box!.querySelector('strong')?.textContent).toBe('bold');
    expect(box!.querySelector('.code-block')).not.toBeNull();
    expect(box!.querySelector('table')).not.toBeNull();
    await frame();
    expect(container.innerHTML).toBe('');
  });
});
