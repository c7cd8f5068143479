// Markdown that nobody here wrote, drawn by the finished-answer view and by
// plain react-markdown with the same plugins and components: the two must
// agree, whitespace aside. `make test` draws every CommonMark example and a
// fixed spread of READMEs; PARITY_CORPUS=full (run by `make bench`) draws
// every README and prints each input's drawing times.
import { cleanup, render, waitFor } from '@testing-library/react';
import ReactMarkdown from 'react-markdown';
import { mkdirSync, writeFileSync } from 'node:fs';
import { afterAll, afterEach, describe, expect, it } from 'vitest';
import { idPrefixFor, TextMarkdown } from './Markdown';
import { COMPONENTS } from './markdownComponents';
import { MarkdownStackProvider } from './markdownLoader';
import { FOOTNOTE_LABEL, rehypePlugins, remarkPlugins } from '../../markdown/markdownPlugins';
import { joinTableChunks } from '../../testing/markdown';
import { packageReadmes, readmeSample, commonMarkExamples, type CorpusText } from '../../testing/markdownCorpus';

const FULL = process.env.PARITY_CORPUS === 'full';
// A folder to write both drawings of each input drawn differently to, for a closer look.
const DUMP = process.env.PARITY_DUMP;

// The view may parse in a worker and draw in pieces over several frames: on a
// busy 2-core machine the largest README may take seconds. Parts it has yet
// to draw are marked pending.
const SETTLE_MS = 60_000;
// Text drawn as written with no pending mark that does not change for this
// long stays so: cut by a budget.
const STALL_MS = 10_000;

const PREFIX = `${idPrefixFor('parity')}content-0-`;
// As the view passes them to react-markdown.
const REHYPE_OPTIONS = { clobberPrefix: PREFIX, footnoteLabelProperties: FOOTNOTE_LABEL };

/**
 * Differences the issue lets stay, each for the named inputs only, with its
 * reason. An entry whose inputs are drawn alike again fails: remove it.
 */
const KNOWN_DIFFERENCES: { name: string; reason: string; inputs: string[] }[] = [
  {
    name: 'a margin fence after an HTML line drawn as code',
    reason: 'the parser keeps the fence in the HTML block above it, which runs to the next blank line; the view cuts a fence at the margin into a code block of its own',
    inputs: ['commonmark example 161 (HTML blocks)'],
  },
];

const allowed = new Map(KNOWN_DIFFERENCES.flatMap((d) => d.inputs.map((input) => [input, d] as const)));

const INLINE = new Set(['A', 'B', 'BR', 'CODE', 'DEL', 'EM', 'I', 'IMG', 'INPUT', 'S', 'SPAN', 'STRONG', 'SUB', 'SUP']);
const inline = (n: Node | null) => n instanceof Element && INLINE.has(n.tagName);
/** Text flows on beside it: HTML shown as text is text at the top of the drawing. */
const flows = (n: Node | null) => n instanceof Text || inline(n);

function textsIn(root: Element): Text[] {
  const out: Text[] = [];
  const walker = root.ownerDocument.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

/** The drawing's own wrappers removed, tables' bodies joined and whitespace collapsed, as HTML. */
function normalised(root: Element): string {
  const copy = root.cloneNode(true) as Element;
  joinTableChunks(copy);
  // The order of an element's attributes is the order React happened to set them in: it shows nothing.
  for (const el of [copy, ...copy.querySelectorAll('*')]) {
    const attrs = [...el.attributes].map((a) => [a.name, a.value] as const).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    for (const [name] of attrs) el.removeAttribute(name);
    for (const [name, value] of attrs) el.setAttribute(name, value);
  }
  // The view's wrappers: a table's later chunks, a list's chunks, runs of blocks, pieces of plain text, the document.
  for (const el of [...copy.querySelectorAll('[data-chunk], div.md-list-chunk, div.md-group, div.plain-piece, div.md-doc')]) el.replaceWith(...el.childNodes);
  // Blank text between blocks first: joined to the text beside it, it would
  // leave a space where the other drawing has none. A blank between two
  // inline elements, or two HTML blocks shown as text, is a space that shows.
  for (const t of textsIn(copy)) if (!/[^ \t\n\r\f]/.test(t.data) && !(flows(t.previousSibling) && flows(t.nextSibling))) t.remove();
  copy.normalize();
  for (const t of textsIn(copy)) {
    let value = t.data.replace(/[ \t\n\r\f]+/g, ' ');
    // Next to a block's edge a blank shows nothing.
    if (!inline(t.previousSibling)) value = value.replace(/^ /, '');
    if (!inline(t.nextSibling)) value = value.replace(/ $/, '');
    if (value === '') t.remove();
    else t.data = value;
  }
  // A long table drawn in chunks has a body per chunk.
  for (const body of [...copy.querySelectorAll('tbody')]) {
    const before = body.previousSibling;
    if (before instanceof Element && before.tagName === 'TBODY') {
      before.append(...body.childNodes);
      body.remove();
    }
  }
  return copy.innerHTML;
}

/** Where two drawings first differ, with some of what comes before and after in each. */
function firstDifference(view: string, plain: string): string {
  let i = 0;
  while (i < view.length && i < plain.length && view[i] === plain[i]) i++;
  const around = (s: string) => JSON.stringify(s.slice(Math.max(0, i - 160), i + 340));
  return `first difference at character ${i} of ${view.length} (view) and ${plain.length} (react-markdown)\n  view:           ${around(view)}\n  react-markdown: ${around(plain)}`;
}

interface Drawn {
  view: string;
  plain: string;
  viewMs: number;
  plainMs: number;
  /** Why the view was not done when the wait ended, if it was not. */
  unsettled: string | null;
}

const pendingIn = (el: Element) => el.querySelectorAll('[data-md-pending]').length;
const plainTextIn = (el: Element) => el.querySelectorAll('[data-plain-text]').length;

async function drawBoth(text: string): Promise<Drawn> {
  let start = performance.now();
  // The view reads CR LF (and a lone CR) as the parser's line end, LF, so that code is drawn and copied without CR:
  // the parser itself keeps the CR in code.
  const plainSide = render(
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} remarkRehypeOptions={REHYPE_OPTIONS} components={COMPONENTS}>
      {text.replace(/\r\n?/g, '\n')}
    </ReactMarkdown>,
  );
  const plainMs = performance.now() - start;
  const plain = normalised(plainSide.container);
  const plainAsWritten = plainTextIn(plainSide.container);
  plainSide.unmount();

  start = performance.now();
  const { container } = render(
    <MarkdownStackProvider>
      <TextMarkdown text={text} idPrefix={PREFIX} live={false} />
    </MarkdownStackProvider>,
  );
  // Parts drawn as written with no pending mark may still be waiting for a
  // frame to draw them, as long as the drawing changes; one that stays as it
  // is that long is done.
  let changes = 0;
  const watch = new MutationObserver(() => changes++);
  watch.observe(container, { subtree: true, childList: true, characterData: true, attributes: true });
  let seen = -1;
  let lastChange = 0;
  let stalled = false;
  let unsettled: string | null = null;
  try {
    await waitFor(
      () => {
        if (pendingIn(container) > 0) throw new Error('pending');
        if (plainTextIn(container) <= plainAsWritten) return;
        if (changes !== seen) {
          seen = changes;
          lastChange = performance.now();
        }
        if (performance.now() - lastChange < STALL_MS) throw new Error('as written');
        stalled = true;
      },
      { timeout: SETTLE_MS, interval: 20 },
    );
  } catch {
    unsettled = `after ${SETTLE_MS / 1000} s the view still has ${pendingIn(container)} part(s) marked pending and ${plainTextIn(container)} drawn as written`;
  }
  watch.disconnect();
  if (stalled) unsettled = `the view still has ${plainTextIn(container)} part(s) drawn as written, unchanged for ${STALL_MS / 1000} s`;
  const viewMs = performance.now() - start;
  const view = normalised(container);
  cleanup();
  return { view, plain, viewMs, plainMs, unsettled };
}

interface Timing {
  name: string;
  chars: number;
  viewMs: number;
  plainMs: number;
  alike: boolean;
  /** Its time includes the wait for parts that stayed as written or pending. */
  unsettled: boolean;
}
const timings: Timing[] = [];

async function check({ name, text }: CorpusText) {
  const d = await drawBoth(text);
  const alike = d.view === d.plain;
  timings.push({ name, chars: text.length, viewMs: d.viewMs, plainMs: d.plainMs, alike, unsettled: d.unsettled !== null });
  const known = allowed.get(name);
  if (known) {
    expect(alike, `${name} is drawn alike now: remove it from "${known.name}"`).toBe(false);
    return;
  }
  if (!alike && DUMP) {
    mkdirSync(DUMP, { recursive: true });
    const base = `${DUMP}/${name.replace(/[^A-Za-z0-9._-]+/g, '_')}`;
    writeFileSync(`${base}.view.html`, d.view);
    writeFileSync(`${base}.plain.html`, d.plain);
  }
  if (!alike) {
    const lines = [`${name} (${text.length} characters) is drawn differently`];
    if (d.unsettled) lines.push(d.unsettled);
    lines.push(firstDifference(d.view, d.plain));
    expect.fail(lines.join('\n'));
  }
}

afterEach(cleanup);

afterAll(() => {
  if (!FULL || timings.length === 0) return;
  const ms = (n: number) => n.toFixed(1).padStart(9);
  const mark = (t: Timing) => (t.alike ? '' : allowed.has(t.name) ? 'KNOWN    ' : t.unsettled ? 'UNSETTLED ' : 'DIFFERS  ');
  const row = (view: number, plain: number, chars: number, what: string) => `${ms(view)} ${ms(plain)} ${String(chars).padStart(8)}  ${what}`;
  const total = (of: Timing[], what: string) =>
    row(
      of.reduce((a, t) => a + t.viewMs, 0),
      of.reduce((a, t) => a + t.plainMs, 0),
      of.reduce((a, t) => a + t.chars, 0),
      `${what}: ${of.length} inputs`,
    );
  const differ = timings.filter((t) => !t.alike && !allowed.has(t.name));
  console.log(
    [
      'Markdown parity: drawing times in ms, by the view and by react-markdown (UNSETTLED: the view\'s time includes the wait for what it never drew)',
      '  view ms  plain ms    chars  input',
      ...timings.map((t) => row(t.viewMs, t.plainMs, t.chars, mark(t) + t.name)),
      total(timings, 'total'),
      total(
        timings.filter((t) => !t.unsettled),
        'total of those the view drew to the end',
      ),
      `${differ.length} drawn differently${differ.length ? ':' : ''}`,
      ...differ.map((t) => `  ${t.name}`),
    ].join('\n'),
  );
});

const readmes = packageReadmes();

describe('the comparison', () => {
  const html = (markup: string) => {
    const box = document.createElement('div');
    box.innerHTML = markup;
    return normalised(box);
  };

  it('sets aside the view\'s wrappers, a table body per chunk and blank text between blocks', () => {
    const wrapped =
      '<div data-chunk=""><p>One  \n two</p>\n</div>\n<div class="plain-piece"><table><tbody><tr><td>1</td></tr></tbody>\n<tbody><tr><td>2</td></tr></tbody><tbody><tr><td>3</td></tr></tbody></table></div>&lt;br&gt;';
    expect(html(wrapped)).toBe(html('<p>One two</p>\n<table><tbody><tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></tbody></table>\n&lt;br&gt;'));
  });

  it('keeps the line feed between two HTML blocks shown as text', () => {
    const box = document.createElement('div');
    box.append('</details>', '\n', '<details>');
    expect(normalised(box)).toBe(html('&lt;/details&gt; &lt;details&gt;'));
    expect(normalised(box)).not.toBe(html('&lt;/details&gt;&lt;details&gt;'));
  });

  it.each([
    ['a space inside a paragraph', '<p>a b</p>', '<p>ab</p>'],
    ['a space between two inline elements', '<p><em>a</em> <strong>b</strong></p>', '<p><em>a</em><strong>b</strong></p>'],
    ['text of a code block', '<pre><code>a\nb</code></pre>', '<pre><code>ab</code></pre>'],
    ['two tables', '<table><tbody><tr><td>1</td></tr></tbody></table><table><tbody><tr><td>2</td></tr></tbody></table>', '<table><tbody><tr><td>1</td></tr><tr><td>2</td></tr></tbody></table>'],
    ['a mark for a hidden character', '<code>a<span data-control="U+000D">U+000D</span></code>', '<code>a</code>'],
  ])('keeps %s', (_name, a, b) => {
    expect(html(a)).not.toBe(html(b));
  });
});

describe('Markdown nobody here wrote, drawn by the view as react-markdown draws it', () => {
  it('finds the corpus', () => {
    expect(commonMarkExamples().length).toBeGreaterThan(600);
    // The page's packages: hundreds of READMEs, some with CR LF line ends.
    expect(readmes.length).toBeGreaterThan(200);
    expect(readmes.some((r) => r.text.includes('\r\n'))).toBe(true);
    for (const input of KNOWN_DIFFERENCES.flatMap((d) => d.inputs)) expect([...commonMarkExamples(), ...readmes].some((c) => c.name === input), input).toBe(true);
  });

  it.each(commonMarkExamples())('$name', check, SETTLE_MS * 2);

  it.each(FULL ? readmes : readmeSample(readmes))('$name', check, SETTLE_MS * 2);
});
