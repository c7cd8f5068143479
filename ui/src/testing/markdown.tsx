// Drawing Markdown in tests: the page's view once it has settled, and plain
// react-markdown with the same plugins and components to hold it against.
import type { ReactNode } from 'react';
import { act, render, waitFor } from '@testing-library/react';
import { expect, vi } from 'vitest';
import ReactMarkdown from 'react-markdown';
import { COMPONENTS } from '../components/markdown/markdownComponents';
import { FOOTNOTE_LABEL, rehypePlugins, remarkPlugins } from '../markdown/markdownPlugins';

/** Serialised HTML with the blanks between elements left out: they show nothing. */
export const htmlOf = (el: Element) => el.innerHTML.replace(/>\s+</g, '><');

/** Waits until every Markdown view in `el` has its parse and has drawn all of it. */
export async function settled(el: Element, timeout = 60_000) {
  await waitFor(() => expect(el.querySelector('[data-md-pending]')).toBeNull(), { timeout });
}

/**
 * Animation frames that come only when the test asks for one, as a browser's
 * come one per display refresh; under happy-dom they come at once, so a
 * loop that watched them would turn as often as the machine is fast.
 */
export function manualFrames() {
  let queued: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => queued.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  return {
    /** Waits until something asks for a frame, runs that frame's callbacks and what they posted. */
    async next() {
      await waitFor(
        () => {
          if (!queued.length) throw new Error('nothing asks for a frame');
        },
        { timeout: 60_000, interval: 1 },
      );
      const run = queued;
      queued = [];
      await act(async () => {
        for (const f of run) f(performance.now());
        await new Promise((done) => setTimeout(done));
      });
    },
    /** Back to the page's own frames; what still waits for one gets it there. */
    restore() {
      vi.unstubAllGlobals();
      for (const f of queued) requestAnimationFrame(f);
      queued = [];
    },
  };
}

/** The drawn HTML of a node once its Markdown has settled, without the view's own wrapper. */
export async function drawnSettled(node: ReactNode): Promise<string> {
  const { container, unmount } = render(<div>{node}</div>);
  await settled(container);
  const out = unwrapped(container.firstElementChild as HTMLElement);
  unmount();
  return out;
}

/** HTML of an element with the view's wrappers (.md-doc, its runs of blocks, a list's chunks) replaced by what they hold. */
export function unwrapped(el: Element): string {
  const copy = el.cloneNode(true) as Element;
  joinTableChunks(copy);
  for (const w of [...copy.querySelectorAll('.md-doc, .md-group, .md-list-chunk')]) w.replaceWith(...w.childNodes);
  return htmlOf(copy);
}

/** A long table's later chunks, each a table of its own, put back into its first table's body. */
export function joinTableChunks(root: Element) {
  for (const chunk of [...root.querySelectorAll('.md-table-chunk')]) {
    const first = chunk.parentElement!.querySelector('table.md-table:not(.md-chunk-table) > tbody:last-of-type');
    for (const row of [...chunk.querySelectorAll('tr')]) first!.append(row);
    chunk.remove();
  }
  for (const table of [...root.querySelectorAll('table.md-table-long')]) table.classList.remove('md-table-long');
}

/** Plain react-markdown over the whole text, as the page's view would draw it. */
export function plainMarkdown(text: string, idPrefix: string): string {
  const { container, unmount } = render(
    <div>
      <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} remarkRehypeOptions={{ clobberPrefix: idPrefix, footnoteLabelProperties: FOOTNOTE_LABEL }} components={COMPONENTS}>
        {text}
      </ReactMarkdown>
    </div>,
  );
  const root = container.firstElementChild as HTMLElement;
  // The blank lines between top-level blocks; the view leaves them out, but
  // for the line feed between two HTML blocks shown as text, which shows.
  for (const n of [...root.childNodes]) if (n.nodeType === 3 && !n.textContent!.trim() && !(n.previousSibling?.nodeType === 3 && n.nextSibling?.nodeType === 3)) n.remove();
  root.normalize();
  const out = htmlOf(root);
  unmount();
  return out;
}

/** Renders a node and waits until its Markdown has settled. */
export async function renderSettled(node: ReactNode) {
  const out = render(node);
  await settled(out.container);
  return out;
}
