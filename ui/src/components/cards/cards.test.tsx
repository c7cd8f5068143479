import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { uiStore } from '../../stores/uiStore';
import type { FileChange, ToolCall } from '../../stores/types';
import { DiffModal } from '../DiffModal';
import { ChangeCard } from './ChangeCard';
import { freedTokens } from './CompactionCard';
import { ToolCallCard, ToolGroupCard } from './ToolCards';
import { largeRewrites } from '../../../../tests/fixtures/large-rewrites.js';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en', activeMode: 'code' });
  sessionStore.getState().addSession('code', makeSession('c1', 'code', { workDir: '/proj' }));
  sessionStore.getState().setActiveSession('code', 'c1');
});
afterEach(() => {
  cleanup();
  leavePage();
});

const call = (id: string, name = 'Bash', args: Record<string, unknown> = {}): ToolCall => ({ id, name, args, status: 'running', timestamp: 1 });
const change = (extra: Partial<FileChange>): FileChange => ({
  filePath: '/proj/src/a.ts',
  type: 'edit',
  before: 'one\ntwo\n',
  after: 'one\n2\n',
  stats: { additions: 1, deletions: 1 },
  toolCallId: 't',
  timestamp: 1,
  ...extra,
});

describe('tool cards', () => {
  it.each([
    ['running', 'spinner'],
    ['stopped', 'tool-stopped'],
  ] as const)('a %s call shows its %s and nothing else', (status, shown) => {
    const { container } = render(<ToolCallCard call={{ ...call('s'), status }} />);
    expect(container.querySelector('.animate-spin') !== null).toBe(shown === 'spinner');
    expect(screen.queryByTestId('tool-stopped') !== null).toBe(shown === 'tool-stopped');
    if (shown === 'tool-stopped') expect(screen.getByTestId('tool-stopped')).toHaveAttribute('title', 'Stopped');
  });

  it('draws icons, never text glyphs: the change footer and the progress target', () => {
    const { unmount } = render(<ChangeCard change={change({})} />);
    for (const id of ['full-diff', 'open-file', 'undo-change']) expect(screen.getByTestId(id).querySelector('svg'), id).not.toBeNull();
    unmount();
    const brain = 'Brain Step 3/10\n\u{1F3AF}: open it';
    render(<ToolCallCard call={call('y', 'ComputerUse')} result={{ id: 'y', output: brain, isError: false, durationMs: 1, timestamp: 1 }} />);
    fireEvent.click(screen.getAllByRole('button')[0]);
    const goal = screen.getByText('open it');
    expect(goal.querySelector('svg')).not.toBeNull();
    expect(screen.getByTestId('progress-card').textContent).not.toMatch(/[\u25CE\u21B6\u2922]/);
  });

  it('a run of 5 shows the last 3 and a toggle; exactly 3 show all without one', () => {
    const items = ['a', 'b', 'c', 'd', 'e'].map((id) => ({ call: call(id) }));
    const { unmount } = render(<ToolGroupCard items={items} />);
    expect(screen.getAllByTestId('tool-card')).toHaveLength(3);
    fireEvent.click(screen.getByTestId('group-toggle'));
    expect(screen.getAllByTestId('tool-card')).toHaveLength(5);
    unmount();
    render(<ToolGroupCard items={items.slice(0, 3)} />);
    expect(screen.queryByTestId('group-toggle')).toBeNull();
  });

  it('cuts a long output, and draws a desktop-agent output as progress unless it failed', () => {
    const out = 'o'.repeat(2500);
    const { unmount } = render(<ToolCallCard call={call('x')} result={{ id: 'x', output: out, isError: false, durationMs: 1, timestamp: 1 }} />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByTestId('tool-output').textContent).toBe('o'.repeat(2000) + '\n... (truncated)');
    unmount();
    const brain = 'Brain Step 3/10\n\u{1F3AF}: open it';
    const r = render(<ToolCallCard call={call('y', 'ComputerUse')} result={{ id: 'y', output: brain, isError: false, durationMs: 1, timestamp: 1 }} />);
    fireEvent.click(screen.getAllByRole('button')[0]);
    expect(screen.getByTestId('progress-percent').textContent).toBe('30%');
    r.unmount();
    render(<ToolCallCard call={call('z', 'ComputerUse')} result={{ id: 'z', output: brain, isError: true, durationMs: 1, timestamp: 1 }} />);
    fireEvent.click(screen.getAllByRole('button')[0]);
    expect(screen.queryByTestId('progress-card')).toBeNull();
    expect(screen.getByTestId('tool-output').textContent).toBe(brain);
  });

  it.each([
    [50000, 12000, '38k'],
    [5000, 4000, '1000'],
    [3000, 1500, '2k'],
    [undefined, 100, null],
    [100, 100, null],
  ])('compaction %s → %s frees %s', (before, after, text) => {
    expect(freedTokens(before, after)).toBe(text);
  });
});

describe('change card', () => {
  it('undo sends the change with the active session; open opens only inside the session folder', async () => {
    render(<ChangeCard change={change({})} />);
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    await act(async () => fireEvent.click(screen.getByTestId('open-file')));
    expect(host.commands().map((c) => [c.cmd, c.args])).toEqual([
      ['undo_change', { sessionId: 'c1', filePath: '/proj/src/a.ts', before: 'one\ntwo\n', type: 'edit' }],
      ['open_path', { path: '/proj/src/a.ts' }],
    ]);
    cleanup();
    render(<ChangeCard change={change({ filePath: '/home/me/.bashrc' })} />);
    expect(screen.getByTestId('open-file')).toBeDisabled();
  });

  it('a script is shown in its folder, never opened itself', async () => {
    render(<ChangeCard change={change({ filePath: '/proj/bin/deploy.sh' })} />);
    await act(async () => fireEvent.click(screen.getByTestId('open-file')));
    expect(host.commands().map((c) => c.args)).toEqual([{ path: '/proj/bin' }]);
  });

  it('a new file shows its size in bytes, like the dialog; an edit without a before text has no preview', () => {
    const after = '中'.repeat(1024);
    render(<ChangeCard change={change({ type: 'create', before: null, after })} />);
    expect(screen.getByTestId('change-new-file').textContent).toBe('New file · 1 lines · 3.0 KB');
    fireEvent.click(screen.getByTestId('full-diff'));
    render(<DiffModal />);
    expect(screen.getByTestId('diff-title').textContent).toBe('New file · 1 lines · 3.0 KB');
    cleanup();
    render(<ChangeCard change={change({ before: null })} />);
    expect(screen.queryByTestId('change-preview')).toBeNull();
  });

  it('Full Diff opens the change view numbered by the new text', () => {
    render(<ChangeCard change={change({ before: '1\n2\n3\n4\n', after: '1\n2\nthree\n4\n' })} />);
    expect(screen.getByTestId('change-preview').textContent).toContain('- 3');
    fireEvent.click(screen.getByTestId('full-diff'));
    render(<DiffModal />);
    expect(screen.getByTestId('diff-title').textContent).toBe('Changes: a.ts');
    // One block per run of a kind; its number column holds a line per row (blank when removed).
    const blocks = [...screen.getByTestId('diff-modal').querySelectorAll('[data-kind]')];
    expect(blocks.map((b) => b.getAttribute('data-kind'))).toEqual(['same', 'remove', 'add', 'same']);
    expect(blocks.map((b) => b.querySelector('[data-column="number"]')!.textContent)).toEqual(['1\n2', '', '3', '4']);
    expect(blocks.map((b) => b.querySelector('[data-column="mark"]')!.textContent)).toEqual([' \n \n', '-\n', '+\n', ' \n']);
    expect(blocks.map((b) => b.querySelector('[data-column="text"]')!.textContent)).toEqual(['1\n2', '3', 'three', '4']);
    fireEvent.click(screen.getByTestId('diff-close'));
    expect(uiStore.getState().diffModal).toBeNull();
  });

  it.each([
    ['a blank line added at the end', 'x\n', 'x\n\n', [['same', '1', 'x'], ['add', '2', ' ']]],
    ['blank lines kept inside a run', 'a\n', 'a\n\n\nb\n', [['same', '1', 'a'], ['add', '2\n3\n4', '\n\nb']]],
    ['a new empty file: one numbered blank line', '', '', [['add', '1', ' ']]],
  ])('the change view draws every line, blank ones too: %s', (_name, before, after, blocks) => {
    uiStore.getState().openDiffModal({ filePath: '/proj/a.txt', before, after, language: 'txt' });
    render(<DiffModal />);
    const drawn = [...screen.getByTestId('diff-modal').querySelectorAll('[data-kind]')];
    expect(drawn.map((b) => [b.getAttribute('data-kind'), b.querySelector('[data-column="number"]')!.textContent, b.querySelector('[data-column="text"]')!.textContent])).toEqual(blocks);
  });

  it.each([
    ['en', 'Whole file replaced'],
    ['zh', '整个文件已替换'],
  ] as const)('a file written anew says so in %s, keeps its counts, and Full Diff shows it replaced whole', (language, text) => {
    uiStore.setState({ language });
    const [r] = largeRewrites(1);
    render(<ChangeCard change={change({ ...r })} />);
    expect(screen.getByTestId('change-whole').textContent).toBe(text);
    expect(screen.queryByTestId('change-preview')).toBeNull();
    expect(screen.getByTestId('change-card').textContent).toContain(`+${r.stats.additions}-${r.stats.deletions}`);
    fireEvent.click(screen.getByTestId('full-diff'));
    render(<DiffModal />);
    expect(screen.getByTestId('diff-whole-note').textContent).toBe(text);
    const modal = screen.getByTestId('diff-modal');
    // Two blocks, not a row per line: the old text removed, the new one added and numbered.
    const [removed, added, ...more] = [...modal.querySelectorAll('[data-kind]')];
    expect(more).toEqual([]);
    expect([removed.getAttribute('data-kind'), added.getAttribute('data-kind')]).toEqual(['remove', 'add']);
    const [numbers, marks, body] = [...added.children].map((c) => c.textContent ?? '');
    const lines = body.split('\n');
    expect(r.after.startsWith(body)).toBe(true);
    expect(numbers.split('\n')).toEqual(lines.map((_, i) => String(i + 1)));
    expect(marks).toBe('+\n'.repeat(lines.length));
    expect(removed.firstElementChild!.textContent).toBe('');
    expect(r.before.startsWith(removed.lastElementChild!.textContent ?? '')).toBe(true);
  });
});
