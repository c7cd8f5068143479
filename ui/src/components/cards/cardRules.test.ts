import { describe, expect, it } from 'vitest';
import { diffRows, DIFF_LIMIT_CHARS, openTarget, parseBrainSteps, previewLineDiff, sizeKB, summarizeToolArgs } from './cardRules';

describe('summarizeToolArgs', () => {
  it.each([
    ['Edit', { file_path: 'src/app/main.ts' }, 'main.ts'],
    ['Read', { file_path: 'C:\\work\\a.txt' }, 'C:\\work\\a.txt'],
    ['Write', { file_path: 'dir/' }, ''],
    ['Bash', { command: 'x'.repeat(100) }, 'x'.repeat(60)],
    ['WebFetch', { url: 'u'.repeat(80) }, 'u'.repeat(50)],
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
    expect(previewLineDiff(before, after)).toEqual([
      { kind: 'same', text: 'line 28' },
      { kind: 'same', text: 'line 29' },
      { kind: 'remove', text: 'line 30' },
      { kind: 'add', text: 'line thirty' },
      { kind: 'same', text: 'line 31' },
      { kind: 'same', text: 'line 32' },
    ]);
  });
  it('an inserted line is one added row, not a cascade of changes', () => {
    const rows = previewLineDiff('a\nb\nc\nd\n', 'a\nnew\nb\nc\nd\n');
    expect(rows.filter((r) => r.kind !== 'same')).toEqual([{ kind: 'add', text: 'new' }]);
  });
  it('gives nothing for equal texts', () => {
    expect(previewLineDiff('same\n', 'same\n')).toEqual([]);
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
  it('cuts a huge file at a line end and says so', () => {
    const line = 'x'.repeat(99) + '\n';
    const big = line.repeat(Math.ceil((DIFF_LIMIT_CHARS * 2) / line.length));
    const { rows, cut } = diffRows(big, big.replace(/x/g, 'y'));
    expect(cut).toBe(true);
    expect(rows.length).toBeLessThanOrEqual((2 * DIFF_LIMIT_CHARS) / line.length + 2);
    expect(rows.every((r) => r.text.length === 99)).toBe(true);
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
