// The rules behind the cards, apart from their views: header summaries,
// desktop-agent steps, change previews, sizes, the diff rows and what "Open"
// may do with a path.
import { diffLines, type ChangeObject } from 'diff';
import { cutText } from '../../common/cutText';

const text = (v: unknown): string => (v === undefined || v === null ? '' : typeof v === 'string' ? v : String(v));
// A summary's length, in whole characters, with "…" when the argument was longer.
const first = (v: unknown, n: number) => cutText(text(v), n);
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
 * `whole` when the texts are too different to compare in time (a file
 * written anew): the card then says so instead of showing rows.
 */
export function previewLineDiff(before: string, after: string): { rows: PreviewRow[]; whole: boolean } {
  const { runs, complete } = lineDiffBounded(before, after);
  if (!complete) return { rows: [], whole: true };
  const firstChange = runs.findIndex((r) => r.added || r.removed);
  if (firstChange < 0) return { rows: [], whole: false };
  const rows: PreviewRow[] = [];
  const prev = runs[firstChange - 1];
  if (prev) for (const line of linesOf(prev.value).slice(-PREVIEW_CONTEXT)) rows.push({ kind: 'same', text: line });
  let i = firstChange;
  for (; i < runs.length && (runs[i].added || runs[i].removed) && rows.length < PREVIEW_MAX_ROWS; i++) {
    for (const line of linesOf(runs[i].value).slice(0, PREVIEW_MAX_ROWS)) rows.push({ kind: runs[i].added ? 'add' : 'remove', text: line });
  }
  const next = runs[i];
  if (next && !next.added && !next.removed) for (const line of linesOf(next.value).slice(0, PREVIEW_CONTEXT)) rows.push({ kind: 'same', text: line });
  return { rows: rows.slice(0, PREVIEW_MAX_ROWS), whole: false };
}

export const utf8Bytes = (value: string) => new TextEncoder().encode(value).length;
/** Kilobytes of the text's UTF-8 bytes, one decimal: the card and the dialog agree. */
export const sizeKB = (value: string) => (utf8Bytes(value) / 1024).toFixed(1);

/** Beyond this many characters a side is shown only up to the cut, with a note. */
export const DIFF_LIMIT_CHARS = 200_000;

export function cutForDiff(value: string): { text: string; cut: boolean } {
  if (value.length <= DIFF_LIMIT_CHARS) return { text: value, cut: false };
  const end = value.lastIndexOf('\n', DIFF_LIMIT_CHARS);
  // The note says that it was cut; a line that long is still cut between whole characters.
  return { text: end > 0 ? value.slice(0, end + 1) : cutText(value, DIFF_LIMIT_CHARS, ''), cut: true };
}

/**
 * Past this many added and removed lines, or this long, the diff gives up
 * and the file counts as replaced whole. The diff's cost grows with the
 * square of the edits; an ordinary edit, even a long one in a long file, is
 * one or a few blocks and stays far below.
 */
export const MAX_EDITS = 2000;
export const DIFF_TIMEOUT_MS = 100;
/** Past this many characters between the equal start and end, not even the lines are counted. */
export const MAX_DIFF_CHARS = 4_000_000;

/**
 * Where the texts stop and start being equal: `head` characters of whole
 * lines at the start and `tail` at the end, not overlapping.
 */
function commonEnds(a: string, b: string): { head: number; tail: number } {
  const short = Math.min(a.length, b.length);
  let i = 0;
  while (i < short && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  // Equal up to a whole line: the equal part ends after its last line feed.
  const head = i === a.length && i === b.length ? i : a.lastIndexOf('\n', i - 1) + 1;
  let k = 0;
  const room = short - head;
  while (k < room && a.charCodeAt(a.length - 1 - k) === b.charCodeAt(b.length - 1 - k)) k++;
  if (k === 0) return { head, tail: 0 };
  // The equal end starts at a line's start in both texts: after the first line feed in it.
  const start = a.length - k;
  const atLineStart = (s: string, at: number) => at === 0 || s.charCodeAt(at - 1) === 10;
  if (atLineStart(a, start) && atLineStart(b, b.length - k)) return { head, tail: k };
  const nl = a.indexOf('\n', start);
  return { head, tail: nl < 0 ? 0 : a.length - nl - 1 };
}

/** Lines one side has and the other lacks, counted with repeats: no diff of them is shorter. */
function leastEdits(a: string[], b: string[]): number {
  const counts = new Map<string, number>();
  for (const line of b) counts.set(line, (counts.get(line) ?? 0) + 1);
  let missing = 0;
  for (const line of a) {
    const c = counts.get(line);
    if (c) counts.set(line, c - 1);
    else missing++;
  }
  // Whatever of b was not used by a is added.
  return missing + (b.length - (a.length - missing));
}

const run = (value: string, kind: 'same' | 'add' | 'remove'): ChangeObject<string> => ({
  value,
  added: kind === 'add',
  removed: kind === 'remove',
  count: linesOf(value).length,
});

/**
 * The line runs of a diff; when the texts differ too much to compare in
 * time, the whole old text as removed and the new one as added, not
 * `complete`. The equal start and end are set aside first, so an edit in a
 * long file compares only the lines between.
 */
export function lineDiffBounded(before: string, after: string): Compared {
  const kept = compared.get(before, after);
  if (kept) return kept;
  const result = compare(before, after);
  compared.put(before, after, result);
  return result;
}

interface Compared {
  runs: ChangeObject<string>[];
  complete: boolean;
}

/** Results kept by the two texts they were made from: the latest `entries`, holding at most `chars` characters in all. */
export function keptByTexts<T>(entries: number, chars: number) {
  const kept: { before: string; after: string; value: T }[] = [];
  let held = 0;
  return {
    get: (before: string, after: string): T | undefined => kept.find((e) => e.before === before && e.after === after)?.value,
    put(before: string, after: string, value: T): void {
      const size = before.length + after.length;
      if (size > chars) return;
      kept.push({ before, after, value });
      held += size;
      while (kept.length > entries || held > chars) {
        const old = kept.shift()!;
        held -= old.before.length + old.after.length;
      }
    },
  };
}

// The last few comparisons: a change's card and its Full Diff compare the
// same two texts, and a long comparison costs up to DIFF_TIMEOUT_MS, so the
// dialog opens on the card's.
const compared = keptByTexts<Compared>(8, 8_000_000);

function compare(before: string, after: string): Compared {
  const { head, tail } = commonEnds(before, after);
  const oldMid = before.slice(head, before.length - tail);
  const newMid = after.slice(head, after.length - tail);
  let mid: ChangeObject<string>[] | undefined;
  if (!oldMid || !newMid) mid = [oldMid && run(oldMid, 'remove'), newMid && run(newMid, 'add')].filter(Boolean) as ChangeObject<string>[];
  else if (oldMid.length + newMid.length <= MAX_DIFF_CHARS && leastEdits(linesOf(oldMid), linesOf(newMid)) <= MAX_EDITS) mid = diffLines(oldMid, newMid, { maxEditLength: MAX_EDITS, timeout: DIFF_TIMEOUT_MS });
  if (!mid) {
    const whole = [before && run(before, 'remove'), after && run(after, 'add')].filter(Boolean) as ChangeObject<string>[];
    return { runs: whole, complete: false };
  }
  const runs: ChangeObject<string>[] = [];
  for (const r of [head > 0 ? run(before.slice(0, head), 'same') : null, ...mid, tail > 0 ? run(before.slice(before.length - tail), 'same') : null]) {
    if (!r) continue;
    const last = runs[runs.length - 1];
    // Equal lines either side of a cut are one run, as the diff gives them.
    if (last && !last.added && !last.removed && !r.added && !r.removed) runs[runs.length - 1] = run(last.value + r.value, 'same');
    else runs.push(r);
  }
  return { runs, complete: true };
}

export const lineDiff = (before: string, after: string) => lineDiffBounded(before, after).runs;

export interface DiffRow {
  kind: RowKind;
  number: number | null;
  text: string;
}

export interface DiffView {
  rows: DiffRow[];
  /** Only the beginning is shown. */
  cut: boolean;
  /** Too different to compare: both texts, to show as replaced whole (rows empty). */
  whole: { before: string; after: string } | null;
}

/**
 * Rows of the change view; the number is the line's number in the new text.
 * The whole texts are compared, so the dialog and the card agree; only the
 * rows drawn stop after DIFF_LIMIT_CHARS characters.
 */
export function diffRows(before: string, after: string): DiffView {
  const { runs, complete } = lineDiffBounded(before, after);
  if (!complete) {
    const b = cutForDiff(before);
    const a = cutForDiff(after);
    return { rows: [], cut: b.cut || a.cut, whole: { before: b.text, after: a.text } };
  }
  const rows: DiffRow[] = [];
  let n = 0;
  let chars = 0;
  for (const r of runs) {
    const kind: RowKind = r.added ? 'add' : r.removed ? 'remove' : 'same';
    for (const line of linesOf(r.value)) {
      if (chars > DIFF_LIMIT_CHARS) return { rows, cut: true, whole: null };
      if (kind !== 'remove') n += 1;
      rows.push({ kind, number: kind === 'remove' ? null : n, text: line });
      chars += line.length + 1;
    }
  }
  return { rows, cut: false, whole: null };
}

// --- what "Open" may do ---------------------------------------------------

export { openTarget, type OpenTarget } from '../common/openInWorkDir';
