// The rules behind the cards, apart from their views: header summaries,
// desktop-agent steps, change previews, sizes, the diff rows and what "Open"
// may do with a path.
import { diffLines, type ChangeObject } from 'diff';

const text = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));
const first = (v: unknown, n: number) => text(v).slice(0, n);
const afterSlash = (v: unknown) => {
  const s = text(v);
  return s.slice(s.lastIndexOf('/') + 1);
};

export function summarizeToolArgs(name: string, args: Record<string, unknown> | undefined | null): string {
  const a = args ?? {};
  switch (name) {
    case 'Read':
    case 'Write':
    case 'Edit':
    case 'ReadPDF':
      return afterSlash(a.file_path);
    case 'Bash':
      return first(a.command, 60);
    case 'Glob':
    case 'Grep':
      return text(a.pattern);
    case 'WebFetch':
      return first(a.url, 50);
    case 'WebSearch':
      return text(a.query);
    case 'Agent':
      return first(a.description, 50);
    case 'SpawnAgent':
      return first(text(a.name) || a.task, 50);
    case 'ComputerUse':
      return first(a.task, 60);
    case 'ReadImage': {
      const file = afterSlash(a.image_path);
      const query = first(a.query, 40);
      return file ? `${file} \u2014 ${query}` : query;
    }
    case 'MemoryRead':
      return first(a.query, 40);
    case 'MemoryWrite':
      return first(text(a.key) || a.name, 40);
    default:
      return '';
  }
}

export type ToolIconKind = 'file' | 'filePlus' | 'pencil' | 'sheet' | 'terminal' | 'search' | 'globe' | 'robot' | 'monitor' | 'image' | 'book' | 'todo' | 'send' | 'code' | 'speech' | 'question' | 'wrench';

const ICONS: Record<string, ToolIconKind> = {
  Read: 'file', Write: 'filePlus', Edit: 'pencil', ReadPDF: 'sheet', Bash: 'terminal', REPL: 'terminal',
  Glob: 'search', Grep: 'search', WebFetch: 'globe', WebSearch: 'globe', Agent: 'robot', SpawnAgent: 'robot',
  ComputerUse: 'monitor', ReadImage: 'image', MemoryRead: 'book', MemoryWrite: 'book', TodoWrite: 'todo',
  SendMessage: 'send', EnterPlanMode: 'book', ExitPlanMode: 'book', NotebookEdit: 'code', AskUserQuestion: 'speech', ToolSearch: 'question',
};
export const toolIconKind = (name: string): ToolIconKind => ICONS[name] ?? 'wrench';

export const OUTPUT_LIMIT = 2000;

export interface BrainStep {
  step: number;
  max_steps: number;
  analysis: string;
  next_goal: string;
  step_evaluate: 'Success' | 'Failed' | 'Unknown';
}

/** Desktop-agent steps found in a tool's text output; null when there is none. */
export function parseBrainSteps(output: string): BrainStep[] | null {
  const steps: BrainStep[] = [];
  const head = /(?:\u{1F9E0}|Brain)\s*Step\s*(\d+)\/(\d+)/gu;
  for (let m = head.exec(output); m; m = head.exec(output)) {
    const rest = output.slice(m.index);
    const analysis = /(?:Analysis|\u{1F4CA}):\s*(.+?)(?:\n|$)/u.exec(rest);
    const goal = /(?:Next Goal|\u{1F3AF}):\s*(.+?)(?:\n|$)/u.exec(rest);
    const verdict = /(?:\u2705|\u274C)\s*(Success|Failed)/u.exec(rest);
    steps.push({
      step: Number(m[1]),
      max_steps: Number(m[2]),
      analysis: analysis?.[1] ?? '',
      next_goal: goal?.[1] ?? '',
      step_evaluate: (verdict?.[1] as 'Success' | 'Failed' | undefined) ?? 'Unknown',
    });
  }
  return steps.length > 0 ? steps : null;
}

export type RowKind = 'add' | 'remove' | 'same';
export interface PreviewRow {
  kind: RowKind;
  text: string;
}

const PREVIEW_MAX_ROWS = 20;
const PREVIEW_CONTEXT = 2;

const linesOf = (value: string) => {
  const body = value.endsWith('\n') ? value.slice(0, -1) : value;
  return body.split('\n');
};

/**
 * The first hunk of the real line diff: a few unchanged lines around the
 * first change, so an edit far down a file is previewed where it happened.
 */
export function previewLineDiff(before: string, after: string): PreviewRow[] {
  const runs = lineDiff(cutForDiff(before).text, cutForDiff(after).text);
  const firstChange = runs.findIndex((r) => r.added || r.removed);
  if (firstChange < 0) return [];
  const rows: PreviewRow[] = [];
  const prev = runs[firstChange - 1];
  if (prev) for (const line of linesOf(prev.value).slice(-PREVIEW_CONTEXT)) rows.push({ kind: 'same', text: line });
  let i = firstChange;
  for (; i < runs.length && (runs[i].added || runs[i].removed); i++) {
    for (const line of linesOf(runs[i].value)) rows.push({ kind: runs[i].added ? 'add' : 'remove', text: line });
  }
  const next = runs[i];
  if (next) for (const line of linesOf(next.value).slice(0, PREVIEW_CONTEXT)) rows.push({ kind: 'same', text: line });
  return rows.slice(0, PREVIEW_MAX_ROWS);
}

export const utf8Bytes = (value: string) => new TextEncoder().encode(value).length;
/** Kilobytes of the text's UTF-8 bytes, one decimal: the card and the dialog agree. */
export const sizeKB = (value: string) => (utf8Bytes(value) / 1024).toFixed(1);

/** Beyond this many characters a side is compared only up to the cut, with a note. */
export const DIFF_LIMIT_CHARS = 200_000;

export function cutForDiff(value: string): { text: string; cut: boolean } {
  if (value.length <= DIFF_LIMIT_CHARS) return { text: value, cut: false };
  const end = value.lastIndexOf('\n', DIFF_LIMIT_CHARS);
  return { text: value.slice(0, end > 0 ? end + 1 : DIFF_LIMIT_CHARS), cut: true };
}

/** Past this many edits, or this long, the diff gives up instead of holding the page. */
const MAX_EDITS = 2000;
const DIFF_TIMEOUT_MS = 300;

/**
 * The line runs of a diff; when the texts differ too much to compare in
 * time, the whole old text as removed and the new one as added.
 */
export function lineDiffBounded(before: string, after: string): { runs: ChangeObject<string>[]; complete: boolean } {
  const runs = diffLines(before, after, { maxEditLength: MAX_EDITS, timeout: DIFF_TIMEOUT_MS });
  if (runs) return { runs, complete: true };
  const whole = (value: string, removed: boolean): ChangeObject<string> => ({ value, added: !removed, removed, count: 0 });
  return { runs: [before && whole(before, true), after && whole(after, false)].filter(Boolean) as ChangeObject<string>[], complete: false };
}

export const lineDiff = (before: string, after: string) => lineDiffBounded(before, after).runs;

export interface DiffRow {
  kind: RowKind;
  number: number | null;
  text: string;
}

/** Rows of the change view; the number is the line's number in the new text. */
export function diffRows(before: string, after: string): { rows: DiffRow[]; cut: boolean } {
  const b = cutForDiff(before);
  const a = cutForDiff(after);
  const rows: DiffRow[] = [];
  let n = 0;
  const { runs, complete } = lineDiffBounded(b.text, a.text);
  for (const run of runs) {
    const kind: RowKind = run.added ? 'add' : run.removed ? 'remove' : 'same';
    for (const line of linesOf(run.value)) {
      if (kind !== 'remove') n += 1;
      rows.push({ kind, number: kind === 'remove' ? null : n, text: line });
    }
  }
  return { rows, cut: b.cut || a.cut || !complete };
}

// --- what "Open" may do ---------------------------------------------------

export { openTarget, type OpenTarget } from '../common/openInWorkDir';
