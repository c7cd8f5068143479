import { memo, useMemo, useRef, type ComponentProps, type MouseEvent, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { useTexts } from '../../i18n';
import { openExternal } from '../common/openExternal';
import { CheckIcon, CopyIcon } from '../common/icons';
import { useCopyFeedback } from '../common/useCopyFeedback';
import { readTable, toMarkdown, toTsv } from './tableCopy';
import { splitLiveBlocks } from './liveBlocks';

const OPENABLE = /^(https?|mailto):/i;

/** Element ids only take a safe alphabet, so that a prefix is unique per message. */
export const idPrefixFor = (key: string) => 'm-' + key.replace(/[^A-Za-z0-9_-]/g, '_') + '-';

function Link({ href, children }: { href?: string; children?: ReactNode }) {
  const onClick = (e: MouseEvent<HTMLAnchorElement>) => {
    e.preventDefault();
    if (!href) return;
    if (href.startsWith('#')) {
      let id = href.slice(1);
      try {
        id = decodeURIComponent(id);
      } catch {
        // keep it as written
      }
      document.getElementById(id)?.scrollIntoView({ block: 'nearest' });
      return;
    }
    // Only web and mail addresses leave the page; anything else stays inert.
    if (OPENABLE.test(href)) openExternal(href);
  };
  return (
    <a href={href || undefined} target="_blank" rel="noopener noreferrer" onClick={onClick} className="text-accent hover:underline">
      {children}
    </a>
  );
}

export function stripTrailingNewlines(code: string): string {
  let out = code.endsWith('\n') ? code.slice(0, -1) : code;
  if (out.endsWith('\n')) out = out.slice(0, -1);
  return out;
}

export function CodeBlock({ language, code }: { language?: string; code: string }) {
  const t = useTexts();
  const [copied, copy] = useCopyFeedback();
  const shown = stripTrailingNewlines(code);
  return (
    <div className="code-block my-2 overflow-hidden rounded-lg border border-border bg-muted/40">
      <div className="flex items-center justify-between border-b border-border px-3 py-1 text-xs text-muted-foreground">
        <span className="font-mono uppercase tracking-wide">{language || t('code.label')}</span>
        <button type="button" className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-muted" onClick={() => copy(shown, true)}>
          {copied ? <CheckIcon className="h-3.5 w-3.5" /> : <CopyIcon className="h-3.5 w-3.5" />}
          <span>{copied ? t('code.copied') : t('code.copy')}</span>
        </button>
      </div>
      <pre className="overflow-x-auto p-3 text-[12.5px] leading-relaxed">
        <code className="font-mono">{shown}</code>
      </pre>
    </div>
  );
}

type CodeProps = ComponentProps<'code'> & { node?: { position?: { start: { line: number }; end: { line: number } } } };

function Code({ node, className, children }: CodeProps) {
  const text = String(children ?? '');
  const language = /(?:^|\s)language-(\S+)/.exec(className ?? '')?.[1];
  const oneLine = node?.position ? node.position.start.line === node.position.end.line : true;
  if (oneLine && !language && !text.includes('\n')) {
    return <code className="rounded bg-muted px-1 py-0.5 font-mono text-[0.88em]">{text}</code>;
  }
  return <CodeBlock language={language} code={text} />;
}

type TableMark = 'md' | 'tsv';

function Table({ children }: { children?: ReactNode }) {
  const ref = useRef<HTMLTableElement>(null);
  const [copied, copy] = useCopyFeedback<TableMark>();
  const onCopy = (mark: TableMark) => {
    if (!ref.current) return;
    const rows = readTable(ref.current);
    if (mark === 'tsv') copy(toTsv(rows), 'tsv');
    else {
      const md = toMarkdown(rows);
      if (md !== null) copy(md, 'md');
    }
  };
  const button = (mark: TableMark, label: string, title: string, name: string) => (
    <button
      type="button"
      title={title}
      aria-label={name}
      onClick={() => onCopy(mark)}
      className="flex items-center gap-0.5 rounded border border-border bg-background px-1.5 py-0.5 text-[10px] font-medium text-muted-foreground hover:text-foreground"
    >
      {copied === mark ? (
        <>
          <CheckIcon className="h-3 w-3" />
          OK
        </>
      ) : (
        label
      )}
    </button>
  );
  return (
    <div className="md-table-wrap group relative">
      <div className="absolute right-1.5 top-1.5 z-10 flex gap-1 opacity-0 transition-opacity group-hover:opacity-100 focus-within:opacity-100">
        {button('md', 'MD', 'Copy as Markdown table', 'Copy as Markdown table')}
        {button('tsv', 'XLS', 'Copy as spreadsheet table (TSV)', 'Copy as spreadsheet table')}
      </div>
      <div className="md-table-scroll overflow-x-auto">
        <table ref={ref} className="md-table">
          {children}
        </table>
      </div>
    </div>
  );
}

const COMPONENTS: Components = {
  a: ({ href, children }) => <Link href={href}>{children}</Link>,
  code: Code as Components['code'],
  pre: ({ children }) => <>{children}</>,
  table: ({ children }) => <Table>{children}</Table>,
  thead: ({ children }) => <thead className="md-thead">{children}</thead>,
  tbody: ({ children }) => <tbody className="md-tbody">{children}</tbody>,
  tr: ({ children }) => <tr className="md-tr">{children}</tr>,
  th: ({ children }) => <th className="md-th">{children}</th>,
  td: ({ children }) => <td className="md-td">{children}</td>,
};

const REMARK_PLUGINS = [remarkGfm];

/** One Markdown text; parsed again only when the text or the id prefix changes. */
export const Markdown = memo(function Markdown({ text, idPrefix }: { text: string; idPrefix: string }) {
  // The footnote heading is for screen readers only.
  const rehypeOptions = useMemo(() => ({ clobberPrefix: idPrefix, footnoteLabelProperties: { className: ['sr-only'] } }), [idPrefix]);
  return (
    <ReactMarkdown remarkPlugins={REMARK_PLUGINS} remarkRehypeOptions={rehypeOptions} components={COMPONENTS}>
      {text}
    </ReactMarkdown>
  );
});

const CHUNK = 16;

/** A run of finished blocks; its list never changes once made, so it is drawn once. */
const FrozenChunk = memo(function FrozenChunk({ blocks, first, idPrefix }: { blocks: string[]; first: number; idPrefix: string }) {
  return (
    <>
      {blocks.map((block, i) => (
        <Markdown key={i} text={block} idPrefix={`${idPrefix}b${first + i}-`} />
      ))}
    </>
  );
});

/**
 * The live piece of a turn: finished blocks are kept in frozen chunks and
 * only the last block is parsed again. The text only grows, so the split is
 * resumed from the last block instead of starting over.
 */
export function LiveMarkdown({ text, idPrefix }: { text: string; idPrefix: string }) {
  const memo = useRef<{ text: string; done: string[]; chunks: string[][]; tail: string }>({ text: '', done: [], chunks: [], tail: '' });
  const m = memo.current;
  if (text !== m.text) {
    if (text.startsWith(m.text)) {
      const resumed = splitLiveBlocks(m.tail + text.slice(m.text.length));
      m.done = m.done.concat(resumed.slice(0, -1));
      m.tail = resumed[resumed.length - 1];
    } else {
      const all = splitLiveBlocks(text);
      m.done = all.slice(0, -1);
      m.tail = all[all.length - 1];
      m.chunks = [];
    }
    m.text = text;
    while ((m.chunks.length + 1) * CHUNK <= m.done.length) m.chunks.push(m.done.slice(m.chunks.length * CHUNK, (m.chunks.length + 1) * CHUNK));
  }
  const frozen = m.chunks.length * CHUNK;
  return (
    <>
      {m.chunks.map((blocks, i) => (
        <FrozenChunk key={i} blocks={blocks} first={i * CHUNK} idPrefix={idPrefix} />
      ))}
      {m.done.slice(frozen).map((block, i) => (
        <Markdown key={frozen + i} text={block} idPrefix={`${idPrefix}b${frozen + i}-`} />
      ))}
      <Markdown key={m.done.length} text={m.tail} idPrefix={`${idPrefix}b${m.done.length}-`} />
    </>
  );
}
