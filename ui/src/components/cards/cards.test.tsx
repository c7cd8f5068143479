import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { sessionStore } from '../../stores/sessionStore';
import { changesStore } from '../../stores/changesStore';
import { uiStore } from '../../stores/uiStore';
import type { FileChange, ToolCall } from '../../stores/types';
import { DiffModal } from '../DiffModal';
import { ChangeCard } from './ChangeCard';
import { cutForDiff } from './cardRules';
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

/** The dialog's rows, all of them: a long change's are drawn after the frame that shows the dialog. */
const diffDrawn = () => waitFor(() => expect(screen.getByTestId('diff-rows')).toHaveAttribute('data-drawn', 'all'));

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
    // An emoji across the limit is left out whole, not split into a stray half.
    const emoji = render(<ToolCallCard call={call('e')} result={{ id: 'e', output: 'o'.repeat(1999) + '\u{1F600}'.repeat(300), isError: false, durationMs: 1, timestamp: 1 }} />);
    fireEvent.click(screen.getByRole('button'));
    expect(screen.getByTestId('tool-output').textContent).toBe('o'.repeat(1999) + '\n... (truncated)');
    emoji.unmount();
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

  it('Full Diff opens the change view numbered by the new text, its rows drawn with the dialog itself', () => {
    render(<ChangeCard change={change({ before: '1\n2\n3\n4\n', after: '1\n2\nthree\n4\n' })} />);
    expect(screen.getByTestId('change-preview').textContent).toContain('- 3');
    fireEvent.click(screen.getByTestId('full-diff'));
    render(<DiffModal />);
    expect(screen.getByTestId('diff-title').textContent).toBe('Changes: a.ts');
    expect(screen.queryByTestId('diff-computing')).toBeNull();
    expect(screen.getByTestId('diff-rows')).toHaveAttribute('data-drawn', 'all');
    // One block per run of a kind; its number column holds a line per row (blank when removed).
    const blocks = [...screen.getByTestId('diff-modal').querySelectorAll('[data-kind]')];
    expect(blocks.map((b) => b.getAttribute('data-kind'))).toEqual(['same', 'remove', 'add', 'same']);
    expect(blocks.map((b) => b.querySelector('[data-column="number"]')!.textContent)).toEqual(['1\n2', '', '3', '4']);
    expect(blocks.map((b) => b.querySelector('[data-column="mark"]')!.textContent)).toEqual([' \n \n', '-\n', '+\n', ' \n']);
    expect(blocks.map((b) => b.querySelector('[data-column="text"]')!.textContent)).toEqual(['1\n2', '3', 'three', '4']);
    fireEvent.click(screen.getByTestId('diff-close'));
    expect(uiStore.getState().diffModal).toBeNull();
  });

  it('opens and closes inside an element that stays: the elements beside it are left as they are', () => {
    const { container } = render(
      <>
        <div data-testid="window" />
        <DiffModal />
      </>,
    );
    const before = [...container.children];
    const layer = screen.getByTestId('diff-layer');
    act(() => uiStore.getState().openDiffModal({ filePath: '/proj/a.txt', before: 'a\n', after: 'b\n', language: 'txt' }));
    expect(layer.contains(screen.getByTestId('diff-modal'))).toBe(true);
    act(() => uiStore.getState().closeDiffModal());
    expect(screen.queryByTestId('diff-modal')).toBeNull();
    expect([...container.children]).toEqual(before);
  });

  it.each([
    ['a blank line added at the end', 'x\n', 'x\n\n', [['same', '1', 'x'], ['add', '2', ' ']]],
    ['blank lines kept inside a run', 'a\n', 'a\n\n\nb\n', [['same', '1', 'a'], ['add', '2\n3\n4', '\n\nb']]],
    ['a new empty file: one numbered blank line', '', '', [['add', '1', ' ']]],
  ])('the change view draws every line, blank ones too: %s', async (_name, before, after, blocks) => {
    uiStore.getState().openDiffModal({ filePath: '/proj/a.txt', before, after, language: 'txt' });
    render(<DiffModal />);
    await diffDrawn();
    const drawn = [...screen.getByTestId('diff-modal').querySelectorAll('[data-kind]')];
    expect(drawn.map((b) => [b.getAttribute('data-kind'), b.querySelector('[data-column="number"]')!.textContent, b.querySelector('[data-column="text"]')!.textContent])).toEqual(blocks);
  });

  it.each([
    ['en', 'Whole file replaced'],
    ['zh', '整个文件已替换'],
  ] as const)('a file written anew says so in %s, keeps its counts, and Full Diff shows it replaced whole', async (language, text) => {
    uiStore.setState({ language });
    const [r] = largeRewrites(1);
    render(<ChangeCard change={change({ ...r })} />);
    expect(screen.getByTestId('change-whole').textContent).toBe(text);
    expect(screen.queryByTestId('change-preview')).toBeNull();
    expect(screen.getByTestId('change-card').textContent).toContain(`+${r.stats.additions}-${r.stats.deletions}`);
    fireEvent.click(screen.getByTestId('full-diff'));
    render(<DiffModal />);
    // A long change: the dialog first, with a line saying it compares, then its rows.
    expect(screen.getByTestId('diff-title').textContent).toBe(language === 'en' ? 'Changes: generated_1.js' : '更改：generated_1.js');
    expect(screen.getByTestId('diff-computing')).toBeInTheDocument();
    await diffDrawn();
    expect(screen.getByTestId('diff-whole-note').textContent).toBe(text);
    const modal = screen.getByTestId('diff-modal');
    // Two blocks, not a row per line: the old text removed, the new one added and numbered.
    const [removed, added, ...more] = [...modal.querySelectorAll('[data-kind]')];
    expect(more).toEqual([]);
    expect([removed.getAttribute('data-kind'), added.getAttribute('data-kind')]).toEqual(['remove', 'add']);
    const [numbers, marks, body] = [...added.children].map((c) => c.textContent ?? '');
    const lines = body.split('\n');
    // Drawn whole up to the cut, not only its first screen.
    expect(`${body}\n`).toBe(cutForDiff(r.after).text);
    expect(numbers.split('\n')).toEqual(lines.map((_, i) => String(i + 1)));
    expect(marks).toBe('+\n'.repeat(lines.length));
    expect(removed.firstElementChild!.textContent).toBe('');
    expect(r.before.startsWith(removed.lastElementChild!.textContent ?? '')).toBe(true);
  });
});

describe('undo of a change that a later change of the same file followed', () => {
  const v1 = 'export const a = 1;\n';
  const v2 = 'export const a = 2;\n';
  const v3 = 'export const a = 3;\n';
  const first = change({ before: v1, after: v2, toolCallId: 'w1', timestamp: 10 });
  const second = change({ before: v2, after: v3, toolCallId: 'w2', timestamp: 20 });
  const other = change({ filePath: '/proj/src/b.ts', before: 'b', after: 'B', toolCallId: 'w3', timestamp: 30 });
  const answer = (id: string, changes: FileChange[], timestamp: number) => ({ id, role: 'assistant' as const, content: 'done', timestamp, changes });
  const undone = () => host.commands().filter((c) => c.cmd === 'undo_change').map((c) => c.args);

  beforeEach(async () => {
    // A dialog of an earlier test gives the focus back a task after it closed: let it, before this test moves the focus.
    await new Promise((done) => setTimeout(done));
    sessionStore.getState().setSessionMessages('c1', [answer('a1', [first], 10), { id: 'u2', role: 'user', content: 'again', timestamp: 15 }, answer('a2', [second, other], 20)]);
  });

  it('says so and asks first; Cancel sends nothing, the confirmation undoes it back to the first text', async () => {
    render(<ChangeCard change={first} />);
    const undo = screen.getByTestId('undo-change');
    await act(async () => fireEvent.click(undo));
    expect(undone()).toEqual([]);
    expect(screen.getByTestId('undo-later')).toHaveTextContent('a.ts was changed again after this change. Undo puts the file back as it was before this change, so the later changes to it are undone too.');
    expect(document.activeElement).toBe(screen.getByTestId('undo-later-cancel'));
    act(() => uiStore.getState().setLanguage('zh'));
    expect(screen.getByTestId('undo-later')).toHaveTextContent('在此更改之后，a.ts 又被更改过。');
    await act(async () => fireEvent.click(screen.getByTestId('undo-later-cancel')));
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(document.activeElement).toBe(undo);
    expect(undone()).toEqual([]);
    await act(async () => fireEvent.click(undo));
    await act(async () => fireEvent.click(screen.getByTestId('undo-later-confirm')));
    expect(undone()).toEqual([{ sessionId: 'c1', filePath: '/proj/src/a.ts', before: v1, type: 'edit' }]);
    expect(screen.queryByTestId('undo-later')).toBeNull();
  });

  it('the latest change of a file, and a change no later one of its file followed, undo at once', async () => {
    render(
      <>
        <ChangeCard change={second} />
        <ChangeCard change={other} />
      </>,
    );
    for (const b of screen.getAllByTestId('undo-change')) await act(async () => fireEvent.click(b));
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(undone().map((a) => a.before)).toEqual([v2, 'b']);
  });

  it('asks too when the later change is in the turn still running; Escape closes the question and stops nothing', async () => {
    sessionStore.getState().setSessionMessages('c1', [answer('a1', [first], 10)]);
    sessionStore.getState().startStreaming('c1');
    sessionStore.getState().addStreamChange(second, 'c1');
    render(<ChangeCard change={first} />);
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    fireEvent.keyDown(screen.getByTestId('undo-later-cancel'), { key: 'Escape' });
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(host.commands()).toEqual([]);
  });

  it('asks when another session in the same folder changed the file later; a session elsewhere or an earlier change there does not count', async () => {
    sessionStore.getState().setSessionMessages('c1', [answer('a1', [second], 20)]);
    const elsewhere = change({ before: v3, after: 'x', toolCallId: 'e1', timestamp: 40 });
    sessionStore.getState().addSession('code', makeSession('far', 'code', { workDir: '/other' }));
    sessionStore.getState().setSessionMessages('far', [answer('f1', [elsewhere], 40)]);
    const earlier = change({ before: 'x', after: v1, toolCallId: 'n0', timestamp: 5 });
    sessionStore.getState().addSession('cowork', makeSession('near', 'cowork', { workDir: '/proj' }));
    sessionStore.getState().setSessionMessages('near', [answer('n1', [earlier], 5)]);
    render(<ChangeCard change={second} />);
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(undone().map((a) => a.before)).toEqual([v2]);
    cleanup();
    // Later, in the session next door: in its messages, in its running turn, or only in its list of changed files.
    const later = change({ before: v3, after: 'export const a = 4;\n', toolCallId: 'n2', timestamp: 30 });
    const ways: [string, () => void][] = [
      ['messages', () => sessionStore.getState().setSessionMessages('near', [answer('n1', [earlier], 5), answer('n2', [later], 30)])],
      ['running turn', () => {
        sessionStore.getState().startStreaming('near');
        sessionStore.getState().addStreamChange(later, 'near');
      }],
      ['changed files', () => changesStore.getState().addChange('near', later)],
    ];
    for (const [way, make] of ways) {
      sessionStore.getState().setSessionMessages('near', [answer('n1', [earlier], 5)]);
      sessionStore.setState({ streaming: {} });
      changesStore.getState().clearChanges('near');
      make();
      render(<ChangeCard change={second} />);
      await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
      expect(screen.queryByTestId('undo-later'), way).toBeInTheDocument();
      cleanup();
    }
    expect(undone().map((a) => a.before)).toEqual([v2]);
  });

  it('a first change loaded anew is found by what made it; one whose text was cut on saving is refused without a question', async () => {
    render(<ChangeCard change={{ ...first }} />);
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    expect(screen.getByTestId('undo-later')).toBeInTheDocument();
    cleanup();
    const cut = { ...first, beforeCut: true };
    sessionStore.getState().setSessionMessages('c1', [answer('a1', [cut], 10), answer('a2', [second], 20)]);
    render(<ChangeCard change={cut} />);
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(uiStore.getState().undoRefused).toEqual(['/proj/src/a.ts']);
    expect(host.commands()).toEqual([]);
  });
});
