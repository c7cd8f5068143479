import { describe, expect, it, vi } from 'vitest';
import { diffLines } from 'diff';
import { largeFile, largeRewrites } from '../../../../tests/fixtures/large-rewrites.js';

// The diff itself, watched: a file written anew must be told apart before it runs.
vi.mock('diff', async (importOriginal) => {
  const real = await importOriginal<typeof import('diff')>();
  return { ...real, diffLines: vi.fn(real.diffLines) };
});
// The page's test setup has loaded the cards, and their rules with the real
// diff, before this file's mock: a fresh copy of the rules sees the mock.
vi.resetModules();
const { diffRows, DIFF_LIMIT_CHARS, lineDiffBounded, MAX_EDITS, openTarget, parseBrainSteps, previewLineDiff, sizeKB, summarizeToolArgs } = await import('./cardRules');

describe('summarizeToolArgs', () => {
  it.each([
    ['Edit', { file_path: 'src/app/main.ts' }, 'main.ts'],
    ['Read', { file_path: 'C:\\work\\a.txt' }, 'C:\\work\\a.txt'],
    ['Write', { file_path: 'dir/' }, ''],
    ['Bash', { command: 'x'.repeat(100) }, 'x'.repeat(60) + '…'],
    ['Bash', { command: 'x'.repeat(60) }, 'x'.repeat(60)],
    // Cut between whole characters: an emoji across the limit goes whole, a family and a flag too.
    ['Bash', { command: 'x'.repeat(59) + '\u{1F600} done' }, 'x'.repeat(59) + '…'],
    ['Bash', { command: 'echo ' + 'x'.repeat(50) + '\u{1F468}\u200D\u{1F469}\u200D\u{1F467} family' }, 'echo ' + 'x'.repeat(50) + '…'],
    ['Agent', { description: 'y'.repeat(48) + '\u{1F1E9}\u{1F1EA}!' }, 'y'.repeat(48) + '…'],
    ['MemoryRead', { query: 'e\u0301'.repeat(30) }, 'e\u0301'.repeat(20) + '…'],
    ['WebFetch', { url: 'u'.repeat(80) }, 'u'.repeat(50) + '…'],
    ['SpawnAgent', { task: 'do it' }, 'do it'],
    ['SpawnAgent', { name: 'scout', task: 'do it' }, 'scout'],
    ['ReadImage', { image_path: '/tmp/shot.png', query: 'what is this' }, 'shot.png \u2014 what is this'],
    ['ReadImage', { query: 'q' }, 'q'],
    ['MemoryWrite', { name: 'n' }, 'n'],
    ['Grep', { pattern: 42 }, '42'],
    ['TodoWrite', { todos: [] }, ''],
    ['Unknown', { a: 1 }, ''],
    ['Bash', undefined, ''],
  ])('%s %o → %s', (name, args, summary) => {
    expect(summarizeToolArgs(name, args as Record<string, unknown> | undefined)).toBe(summary);
  });
});

describe('parseBrainSteps', () => {
  it('reads a step with a goal and no verdict', () => {
    expect(parseBrainSteps('Brain Step 3/10\n\u{1F3AF}: open the menu')).toEqual([
      { step: 3, max_steps: 10, analysis: '', next_goal: 'open the menu', step_evaluate: 'Unknown' },
    ]);
  });
  it('reads several steps; a step without its own analysis takes a later one', () => {
    const text = '\u{1F9E0} Step 1/5\n\u2705 Success\n\u{1F9E0}Step 2/5\nAnalysis: dialog is open\nNext Goal: press OK\n\u274C Failed';
    const steps = parseBrainSteps(text)!;
    expect(steps.map((s) => [s.step, s.analysis, s.next_goal, s.step_evaluate])).toEqual([
      [1, 'dialog is open', 'press OK', 'Success'],
      [2, 'dialog is open', 'press OK', 'Failed'],
    ]);
  });
  it('gives nothing for ordinary output', () => {
    expect(parseBrainSteps('clicked at 10,20')).toBeNull();
  });
});

describe('previewLineDiff', () => {
  it('previews the first hunk, even far down a file', () => {
    const before = Array.from({ length: 40 }, (_, i) => `line ${i + 1}`).join('\n');
    const after = before.replace('line 30', 'line thirty');
    expect(previewLineDiff(before, after).rows).toEqual([
      { kind: 'same', text: 'line 28' },
      { kind: 'same', text: 'line 29' },
      { kind: 'remove', text: 'line 30' },
      { kind: 'add', text: 'line thirty' },
      { kind: 'same', text: 'line 31' },
      { kind: 'same', text: 'line 32' },
    ]);
  });
  it('an inserted line is one added row, not a cascade of changes', () => {
    const { rows } = previewLineDiff('a\nb\nc\nd\n', 'a\nnew\nb\nc\nd\n');
    expect(rows.filter((r) => r.kind !== 'same')).toEqual([{ kind: 'add', text: 'new' }]);
  });
  it('gives nothing for equal texts', () => {
    expect(previewLineDiff('same\n', 'same\n')).toEqual({ rows: [], whole: false });
  });
  it('a file written anew is whole, at once; a long edit in a long file is still previewed', () => {
    vi.mocked(diffLines).mockClear();
    for (const { before, after } of largeRewrites(6)) expect(previewLineDiff(before, after)).toEqual({ rows: [], whole: true });
    expect(diffLines).not.toHaveBeenCalled();
    const file = largeFile('py', 3);
    const lines = file.split('\n');
    // 1,500 new lines of other code in the middle of 20,000: an ordinary big edit.
    lines.splice(12000, 0, ...largeFile('py', 4, 1500).split('\n').slice(0, 1500));
    const { rows, whole } = previewLineDiff(file, lines.join('\n'));
    expect(whole).toBe(false);
    expect(rows.slice(0, 2).map((r) => r.kind)).toEqual(['same', 'same']);
    expect(rows[2].kind).toBe('add');
  });
});

describe('the bounded line diff', () => {
  // Small texts and real files with edits here and there: the runs must give
  // back both texts and be as short as the plain diff's, whatever the ends hold.
  const file = largeFile('ts', 11, 300);
  const edit = (f: (l: string[]) => void) => {
    const l = file.split('\n');
    f(l);
    return l.join('\n');
  };
  it.each([
    ['equal', 'a\nb\n', 'a\nb\n'],
    ['both empty', '', ''],
    ['from nothing', '', 'a\nb\n'],
    ['to nothing', 'a\nb\n', ''],
    ['last line changed, no final line feed', '1\n2\n3', '1\n2\nthree'],
    ['final line feed added', 'a\nb', 'a\nb\n'],
    ['final line feed removed', 'a\nb\n', 'a\nb'],
    ['inside a line that ends alike', 'let x = 10;\n', 'let y = 10;\n'],
    ['a line repeated', 'x\nx\nx\n', 'x\nx\nx\nx\n'],
    ['first line only', 'head\nrest\nrest\n', 'HEAD\nrest\nrest\n'],
    ['lines with the same end', 'ab\ncd\n', 'xb\ncd\n'],
    ['insert in a real file', file, edit((l) => l.splice(150, 0, 'const inserted = 1;'))],
    ['delete in a real file', file, edit((l) => l.splice(40, 30))],
    ['edits at both ends', file, edit((l) => { l[0] = '// changed'; l[l.length - 2] = '}}'; })],
    ['edits in ten places', file, edit((l) => { for (let i = 0; i < 10; i++) l[i * 29 + 3] += ' // note'; })],
    ['blocks moved', file, edit((l) => l.push(...l.splice(10, 60)))],
  ])('%s', (_name, before, after) => {
    const { runs, complete } = lineDiffBounded(before, after);
    expect(complete).toBe(true);
    expect(runs.filter((r) => !r.added).map((r) => r.value).join('')).toBe(before);
    expect(runs.filter((r) => !r.removed).map((r) => r.value).join('')).toBe(after);
    const edits = (rs: { added: boolean; removed: boolean; count: number }[]) => rs.filter((r) => r.added || r.removed).reduce((n, r) => n + r.count, 0);
    expect(edits(runs)).toBe(edits(diffLines(before, after)));
    // Unchanged runs are never split in two.
    runs.forEach((r, i) => i > 0 && expect(!r.added && !r.removed && !runs[i - 1].added && !runs[i - 1].removed).toBe(false));
  });
  it('a file of 5 MB: one edit is compared; edits at both ends leave too much between to count', () => {
    const line = 'Lorem ipsum dolor sit amet.\n';
    const big = line.repeat(200_000);
    const one = lineDiffBounded(big, big.replace('Lorem', 'Ipsum'));
    expect(one.complete).toBe(true);
    expect(one.runs.map((r) => r.count)).toEqual([1, 1, 199_999]);
    vi.mocked(diffLines).mockClear();
    const ends = lineDiffBounded(big, 'Changed.\n' + big.slice(line.length, -line.length) + 'Changed.\n');
    expect(ends.complete).toBe(false);
    expect(diffLines).not.toHaveBeenCalled();
  });
  it('the card and its dialog share one comparison: a long edit and a file written anew run the diff once, not again on opening', () => {
    const [rewrite] = largeRewrites(1, 4000);
    const file = largeFile('ts', 7, 4000);
    const lines = file.split('\n');
    lines.splice(2000, 1, '  // checked above');
    for (const [before, after] of [[file, lines.join('\n')], [rewrite.before, rewrite.after]]) {
      vi.mocked(diffLines).mockClear();
      const preview = previewLineDiff(before, after);
      const calls = vi.mocked(diffLines).mock.calls.length;
      expect(calls).toBeGreaterThan(0);
      const view = diffRows(before, after);
      expect(vi.mocked(diffLines).mock.calls.length).toBe(calls);
      expect(view.whole !== null).toBe(preview.whole);
    }
  });
  it('gives up past the bound: lines shuffled, the same lines in another order', () => {
    const lines = Array.from({ length: MAX_EDITS * 2 }, (_, i) => `line ${i}`);
    const shuffled = lines.map((_, i) => lines[(i * 7919) % lines.length]);
    const { runs, complete } = lineDiffBounded(lines.join('\n'), shuffled.join('\n'));
    expect(complete).toBe(false);
    expect(runs.map((r) => [r.removed, r.added])).toEqual([[true, false], [false, true]]);
  });
});

describe('sizes and the diff view', () => {
  it('counts bytes, so the card and the dialog agree', () => {
    expect(sizeKB('a'.repeat(2048))).toBe('2.0');
    expect(sizeKB('中'.repeat(1024))).toBe('3.0');
  });
  it('numbers rows by the new text and leaves removed rows blank', () => {
    const { rows, cut } = diffRows('1\n2\n3\n4\n', '1\n2\nthree\n4\n');
    expect(rows.map((r) => [r.number, r.kind])).toEqual([
      [1, 'same'],
      [2, 'same'],
      [null, 'remove'],
      [3, 'add'],
      [4, 'same'],
    ]);
    expect(cut).toBe(false);
  });
  it('draws a huge change only to a line end near the limit and says so', () => {
    const line = 'x'.repeat(99) + '\n';
    const big = line.repeat(Math.ceil((DIFF_LIMIT_CHARS * 2) / line.length));
    const { rows, cut, whole } = diffRows(big, 'first\n' + big);
    expect([cut, whole]).toEqual([true, null]);
    expect(rows[0]).toEqual({ kind: 'add', number: 1, text: 'first' });
    expect(rows.length).toBeLessThanOrEqual(DIFF_LIMIT_CHARS / line.length + 2);
    expect(rows.slice(1).every((r) => r.text.length === 99)).toBe(true);
  });
  it('a file written anew is shown replaced whole, each side cut near the limit', () => {
    const [{ before, after }] = largeRewrites(1);
    const view = diffRows(before, after);
    expect(view.rows).toEqual([]);
    expect(view.cut).toBe(true);
    expect(before.startsWith(view.whole!.before) && after.startsWith(view.whole!.after)).toBe(true);
    expect(view.whole!.before.length).toBeLessThanOrEqual(DIFF_LIMIT_CHARS);
    expect(view.whole!.before.endsWith('\n')).toBe(true);
  });
});

describe('openTarget', () => {
  it.each([
    ['/proj/src/a.ts', '/proj', { path: '/proj/src/a.ts', kind: 'file' }],
    ['src/a.ts', '/proj/', { path: '/proj/src/a.ts', kind: 'file' }],
    ['/proj/tools/run.sh', '/proj', { path: '/proj/tools', kind: 'folder' }],
    ['/proj/setup.EXE', '/proj', { path: '/proj', kind: 'folder' }],
    ['/proj/app.desktop', '/proj', { path: '/proj', kind: 'folder' }],
    ['/proj/../etc/passwd', '/proj', null],
    ['../outside.txt', '/proj', null],
    ['/project2/a.txt', '/proj', null],
    ['/etc/hosts', '/proj', null],
    ['/proj', '/proj', null],
    ['/proj/a.txt', null, null],
    ['C:\\Work\\Proj\\notes.md', 'c:\\work\\proj', { path: 'C:\\Work\\Proj\\notes.md', kind: 'file' }],
    ['C:\\work\\proj\\x.ps1', 'C:\\work\\proj', { path: 'C:\\work\\proj', kind: 'folder' }],
    ['D:\\work\\proj\\a.txt', 'C:\\work\\proj', null],
  ])('%s in %s → %o', (file, dir, target) => {
    expect(openTarget(file, dir)).toEqual(target);
  });
});
