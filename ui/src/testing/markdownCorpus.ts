// Markdown that nobody on this project wrote: the examples of the CommonMark
// standard and the README files of the page's own npm packages. Read
// from node_modules, so the corpus is what the lock file installs.
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export interface CorpusText {
  /** Names the input in a report: the example's number, or the README's path under node_modules. */
  name: string;
  text: string;
}

const NODE_MODULES = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../node_modules');

interface CommonMarkExample {
  markdown: string;
  section: string;
  number: number;
}

/** Every CommonMark example, its tabs as tabs (the examples write them as "→"). */
export function commonMarkExamples(): CorpusText[] {
  const { tests } = createRequire(import.meta.url)('commonmark-spec') as { tests: CommonMarkExample[] };
  return tests.map((t) => ({ name: `commonmark example ${t.number} (${t.section})`, text: t.markdown.replace(/→/g, '\t') }));
}

const README = /^readme\.md$/i;

/** Every README.md (any case) under node_modules, each text once, by path. */
export function packageReadmes(): CorpusText[] {
  const paths: string[] = [];
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      // Links (node_modules/.bin) lead to files found elsewhere anyway.
      if (entry.isSymbolicLink()) continue;
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.isFile() && README.test(entry.name)) paths.push(full);
    }
  };
  walk(NODE_MODULES);
  paths.sort();
  const seen = new Set<string>();
  const out: CorpusText[] = [];
  for (const p of paths) {
    const text = readFileSync(p, 'utf8');
    if (seen.has(text)) continue;
    seen.add(text);
    out.push({ name: path.relative(NODE_MODULES, p), text });
  }
  return out;
}

/**
 * A fixed spread of the READMEs: the largest few, evenly spaced ones by size
 * from the smallest up, and every one with CR LF line ends (few, and small).
 */
export function readmeSample(all: CorpusText[], largest = 4, spread = 16): CorpusText[] {
  const bySize = [...all].sort((a, b) => a.text.length - b.text.length || (a.name < b.name ? -1 : 1));
  const picked = new Set(bySize.slice(-largest));
  const rest = bySize.slice(0, -largest);
  for (let i = 0; i < spread && rest.length > 0; i++) picked.add(rest[Math.floor((i * (rest.length - 1)) / Math.max(1, spread - 1))]);
  for (const t of bySize) if (t.text.includes('\r\n')) picked.add(t);
  return bySize.filter((t) => picked.has(t));
}
