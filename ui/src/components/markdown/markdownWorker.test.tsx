// The Markdown worker watched: one that dies, fails to start or stops
// answering is replaced, and the page goes on drawing; the text that kills
// every worker it reaches is drawn as written.
import { act, cleanup, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { TextMarkdown } from './Markdown';
import { setWorkerFactory, workersRunning } from './markdownClient';
import { serveMarkdown } from '../../markdown/markdownServe';
import { MarkdownDoc } from '../../markdown/markdownParse';
import { sizeOf, type FromWorker, type SentUnit, type ToWorker } from '../../markdown/markdownWire';
import { ROWS_PER_CHUNK, SENT_NODES } from '../../markdown/markdownLimits';
import { settled } from '../../testing/markdown';
import { fakeWorker, workerPlan } from '../../testing/markdownWorker';

afterEach(() => {
  cleanup();
  // Sound workers again for the tests after.
  setWorkerFactory(() => fakeWorker());
});

const FIRST = '# Notes\n\nThe first part with **bold** text.\n\n';
const SECOND = 'The second part with *emphasis* and `code`.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n';
const POISON = 'POISON: this text ends every worker it reaches.';

const note = (el: Element) => el.querySelector('.md-cut-note');

describe('a supervised Markdown worker', () => {
  it('goes on drawing a stream with a new worker when the worker dies mid-stream', async () => {
    const { factory, made } = workerPlan();
    setWorkerFactory(factory);
    const { container, rerender } = render(<TextMarkdown text={FIRST} idPrefix="m-s-" live />);
    await waitFor(() => expect(container.querySelector('h1 + p strong')).not.toBeNull());
    // The next part reaches the worker, which dies before it answers.
    rerender(<TextMarkdown text={FIRST + SECOND} idPrefix="m-s-" live />);
    made[0].die();
    rerender(<TextMarkdown text={FIRST + SECOND + 'And the end.'} idPrefix="m-s-" />);
    await settled(container);
    expect(made).toHaveLength(2);
    expect(made[0].terminated).toBe(true);
    expect(container.querySelector('p em')?.textContent).toBe('emphasis');
    expect(container.querySelector('td')?.textContent).toBe('1');
    expect(container.textContent).toContain('And the end.');
    expect(note(container)).toBeNull();
    // The new worker had the whole text, the part that was lost included.
    expect(made[1].received.some((m) => m.type === 'text' && m.at === 0 && m.text.startsWith(FIRST + SECOND))).toBe(true);
    expect(document.documentElement.dataset.markdownParse).toBe('worker');
  });

  it('draws the text that kills every worker as written, with the note, and the texts beside it as Markdown', async () => {
    const kills = (m: ToWorker) => m.type === 'text' && m.text.includes('POISON');
    const { factory, made } = workerPlan(Array.from({ length: 10 }, () => ({ diesOn: kills })));
    setWorkerFactory(factory);
    const { container } = render(
      <>
        <div data-testid="a">
          <TextMarkdown text={FIRST} idPrefix="m-a-" />
        </div>
        <div data-testid="b">
          <TextMarkdown text={POISON} idPrefix="m-b-" />
        </div>
        <div data-testid="c">
          <TextMarkdown text={SECOND} idPrefix="m-c-" />
        </div>
      </>,
    );
    await settled(container);
    const [a, b, c] = ['a', 'b', 'c'].map((id) => container.querySelector(`[data-testid="${id}"]`)!);
    expect(a.querySelector('h1')?.textContent).toBe('Notes');
    expect(c.querySelector('td')?.textContent).toBe('1');
    expect(b.querySelector('[data-plain-text]')?.textContent).toBe(POISON);
    expect(note(b)).not.toBeNull();
    expect(note(a)).toBeNull();
    expect(note(c)).toBeNull();
    // It was tried twice and is sent no more: the last worker never saw it.
    expect(made.length).toBeGreaterThanOrEqual(3);
    expect(made[made.length - 1].received.some(kills)).toBe(false);
    // A text that comes after is drawn by the worker that lives.
    const d = render(<TextMarkdown text="After it, **bold** again." idPrefix="m-d-" />);
    await settled(d.container);
    expect(d.container.querySelector('strong')?.textContent).toBe('bold');
  });

  it('starts again a worker that fails to start', async () => {
    const { factory, made } = workerPlan([{ failsToStart: true }, { failsToStart: true }]);
    setWorkerFactory(factory);
    const { container } = render(<TextMarkdown text={SECOND} idPrefix="m-f-" />);
    await settled(container);
    expect(made).toHaveLength(3);
    expect(container.querySelector('em')?.textContent).toBe('emphasis');
    expect(note(container)).toBeNull();
  });

  it('draws every text as written, and parses none in the page, when no worker will start', async () => {
    setWorkerFactory(() => fakeWorker({ failsToStart: true }));
    const { container } = render(<TextMarkdown text={SECOND} idPrefix="m-n-" />);
    await waitFor(() => expect(note(container)).not.toBeNull(), { timeout: 10_000 });
    expect(container.querySelector('em')).toBeNull();
    expect(container.querySelector('[data-plain-text]')?.textContent).toBe(SECOND);
    expect(document.documentElement.dataset.markdownParse).toBe('none');
  });

  it('replaces a worker that stops answering, and takes nothing it sends after', async () => {
    const { factory, made } = workerPlan([{ holds: true }]);
    setWorkerFactory(factory, 50);
    const { container, rerender } = render(<TextMarkdown text={FIRST} idPrefix="m-l-" />);
    await settled(container);
    expect(made).toHaveLength(2);
    expect(container.querySelector('h1')?.textContent).toBe('Notes');
    rerender(<TextMarkdown text={SECOND} idPrefix="m-l-" />);
    await settled(container);
    // The first worker answers at last, about a text long gone.
    act(() => made[0].release());
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(container.querySelector('h1')).toBeNull();
    expect(container.querySelector('em')?.textContent).toBe('emphasis');
  });

  it('gives the other texts to a second worker while one text holds the first, and gives that text up at the bound', async () => {
    const slow = 'SLOW: a text whose parse holds the worker for a long while.';
    const holds = (m: ToWorker) => m.type === 'text' && m.text.includes('SLOW');
    const { factory, made } = workerPlan([{ stallsOn: holds }]);
    setWorkerFactory(factory, 400, 30);
    let most = 0;
    const count = setInterval(() => (most = Math.max(most, workersRunning())), 5);
    try {
      const a = render(<TextMarkdown text={slow} idPrefix="m-h-" />);
      await waitFor(() => expect(made[0].received.some(holds)).toBe(true));
      const b = render(<TextMarkdown text={FIRST} idPrefix="m-o-" />);
      // Drawn by the second worker while the first is still held.
      await waitFor(() => expect(b.container.querySelector('h1 + p strong')).not.toBeNull());
      expect(made[0].terminated).toBe(false);
      expect(a.container.querySelector('[data-md-pending]')).not.toBeNull();
      // At the bound it is drawn as written, with the note, and sent to no worker again.
      await settled(a.container);
      expect(a.container.querySelector('[data-plain-text]')?.textContent).toBe(slow);
      expect(note(a.container)).not.toBeNull();
      expect(made[0].terminated).toBe(true);
      const c = render(<TextMarkdown text={SECOND} idPrefix="m-c-" />);
      await settled(c.container);
      expect(c.container.querySelector('td')?.textContent).toBe('1');
      expect(note(b.container)).toBeNull();
      expect(made.slice(1).some((w) => w.received.some(holds))).toBe(false);
      expect(most).toBeLessThanOrEqual(2);
    } finally {
      clearInterval(count);
    }
  });
});

/** The worker's loop served in the test: the replies it posts, and a way to send it texts. */
function served(makeDoc = () => new MarkdownDoc()) {
  const replies: FromWorker[] = [];
  let handler: (msg: ToWorker) => void = () => {};
  serveMarkdown(
    (h) => (handler = h),
    (msg) => replies.push(msg),
    makeDoc,
  );
  return { replies, send: (msg: ToWorker) => handler(msg) };
}

describe('the worker loop', () => {
  it('answers a parse that throws with the text as written, and goes on with other texts', async () => {
    const { replies, send: handler } = served(() => {
      const doc = new MarkdownDoc();
      const work = doc.work.bind(doc);
      // A stack overflow, as a parser recursing once per level of a deep nest hits one.
      doc.work = (deadline) => (doc.length > 20 ? work(deadline) : (() => { throw new RangeError('Maximum call stack size exceeded'); })());
      return doc;
    });
    handler({ type: 'text', id: 1, at: 0, text: '- deep', live: false, prefix: 'p-' });
    handler({ type: 'text', id: 2, at: 0, text: 'A longer text with **bold** in it.', live: false, prefix: 'q-' });
    await waitFor(() => expect(replies.filter((r) => !r.busy).map((r) => r.id).sort()).toEqual([1, 2]));
    const one = replies.find((r) => r.id === 1 && !r.busy)!;
    expect(one.blocks).toEqual([{ i: 0, units: [{ k: 'plain', text: '- deep', size: 4 }] }]);
    const two = replies.find((r) => r.id === 2 && !r.busy)!;
    expect(JSON.stringify(two.blocks)).toContain('"strong"');
  });

  it('gives a short text its parse while a long table is still being parsed', async () => {
    const { replies, send: handler } = served();
    const table = '| id | name | state |\n|---:|---|:-:|\n' + Array.from({ length: 3_000 }, (_, i) => `| ${i} | item **${i}** | ok |\n`).join('');
    handler({ type: 'text', id: 1, at: 0, text: table, live: false, prefix: 'p-' });
    // After the table's first slice.
    await new Promise((r) => setTimeout(r, 0));
    handler({ type: 'text', id: 2, at: 0, text: 'A short answer with **bold**.', live: false, prefix: 'q-' });
    await waitFor(() => expect(replies.filter((r) => !r.busy).map((r) => r.id)).toEqual([2, 1]), { timeout: 30_000 });
  });
});

describe('a long table sent to the page', () => {
  it('comes in messages of bounded size, every row once and in order', async () => {
    const { replies, send: handler } = served();
    // A build report as a model writes one, 5,000 rows.
    const rows = Array.from({ length: 5_000 }, (_, i) => `| ${i} | \`pkg/mod_${i}\` | ${1000 + ((i * 7919) % 9000)} | ${i % 17 === 0 ? '**cache miss**' : 'ok \\| flaky'} |\n`);
    handler({ type: 'text', id: 1, at: 0, text: `| # | target | ms | note |\n|---:|---|---:|---|\n${rows.join('')}`, live: false, prefix: 'p-' });
    await waitFor(() => expect(replies.some((r) => r.id === 1 && !r.busy)).toBe(true), { timeout: 60_000 });
    // Merged as the page merges them: a chunk sent stands until another is sent at its place.
    const chunks: unknown[][] = [];
    const sizes: number[] = [];
    // Drawn only once its rows are all there: each part says that more come, but the last.
    const more: boolean[] = [];
    for (const r of replies) {
      let nodes = 0;
      let sent = 0;
      for (const b of r.blocks) {
        if (b.units.some((u) => u?.k === 'big')) more.push(b.more === true);
        for (const u of b.units as SentUnit[]) {
          if (u?.k !== 'big') continue;
          u.chunks.forEach((c, k) => {
            if (!c) return;
            chunks[k] = c;
            sent++;
            nodes += c.reduce((n, row) => n + sizeOf(row), 0);
          });
        }
      }
      if (sent > 1) sizes.push(nodes);
    }
    expect(sizes.length).toBeGreaterThan(1);
    expect(more).toEqual([...Array(more.length - 1).fill(true), false]);
    for (const n of sizes) expect(n).toBeLessThanOrEqual(SENT_NODES);
    const drawn = chunks.flat() as { tagName: string; children: { tagName?: string; children?: { value?: string }[] }[] }[];
    expect(chunks).toHaveLength(Math.ceil(5_000 / ROWS_PER_CHUNK));
    expect(drawn.map((tr) => tr.children.find((c) => c.tagName === 'td')?.children?.[0]?.value)).toEqual(rows.map((_, i) => String(i)));
  });
});

describe('a long block parsed over several slices', () => {
  const finished = (text: string, deadline: number) => {
    const doc = new MarkdownDoc();
    doc.update(0, text, false, 'p-');
    let slices = 0;
    do {
      doc.work(deadline);
      slices++;
    } while (doc.busy);
    return { out: JSON.stringify(doc.take()), slices };
  };

  it.each([
    ['a table of 700 rows', '| a | b |\n|---|:-:|\n' + Array.from({ length: 700 }, (_, i) => `| ${i} | *${i}* [x][r] |\n`).join('') + '\n[r]: https://r.example\n'],
    ['a list of 700 items', Array.from({ length: 700 }, (_, i) => `- item ${i} with *emphasis*\n  - nested [x][r]\n`).join('') + '\n[r]: https://r.example\n'],
  ])('comes out as parsed in one go: %s', (_name, text) => {
    const once = finished(text, Infinity);
    // Each slice ends at once: one piece each.
    const sliced = finished(text, 0);
    expect(once.slices).toBe(1);
    expect(sliced.slices).toBeGreaterThan(10);
    expect(sliced.out).toBe(once.out);
  });
});
