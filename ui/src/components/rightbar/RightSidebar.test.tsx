import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, type FakeHost } from '../../testing';
import { changesStore } from '../../stores/changesStore';
import { sessionStore } from '../../stores/sessionStore';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import type { FileChange } from '../../stores/types';
import { RightSidebar } from './RightSidebar';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  uiStore.setState({ language: 'en', activeMode: 'code', workDir: '/w' });
  sessionStore.getState().addSession('code', makeSession('s', 'code', { workDir: '/w' }));
  sessionStore.getState().setActiveSession('code', 's');
  host.answer('plugin:fs|read_dir', () => []);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  leavePage();
});

const change = (filePath: string, type: FileChange['type'], additions: number, deletions: number, before: string | null = 'old'): FileChange => ({
  filePath, type, before, after: 'new', stats: { additions, deletions }, toolCallId: 't', timestamp: 1,
});
const settle = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

describe('changes, todo and artifacts', () => {
  it("a row's Undo asks first when another session in the same folder changed the file later; Cancel sends nothing", async () => {
    changesStore.getState().addChange('s', { ...change('/w/src/app/main.ts', 'edit', 1, 1), timestamp: 10 });
    changesStore.getState().addChange('s', { ...change('/w/README.md', 'edit', 1, 0), timestamp: 10 });
    sessionStore.getState().addSession('code', makeSession('next', 'code', { workDir: '/w' }));
    changesStore.getState().addChange('next', { ...change('/w/src/app/main.ts', 'edit', 2, 0), before: 'new', after: 'newer', toolCallId: 'n', timestamp: 20 });
    render(<RightSidebar />);
    host.clear();
    const [main, readme] = screen.getAllByTestId('change-row');
    fireEvent.click(main.querySelector('[data-testid="change-row-undo"]')!);
    expect(screen.getByTestId('undo-later')).toHaveTextContent('main.ts was changed again after this change.');
    await settle();
    expect(host.commands()).toEqual([]);
    fireEvent.click(screen.getByTestId('undo-later-cancel'));
    expect(screen.queryByTestId('undo-later')).toBeNull();
    fireEvent.click(main.querySelector('[data-testid="change-row-undo"]')!);
    fireEvent.click(screen.getByTestId('undo-later-confirm'));
    // A file no other session touched undoes at once.
    fireEvent.click(readme.querySelector('[data-testid="change-row-undo"]')!);
    await settle();
    expect(screen.queryByTestId('undo-later')).toBeNull();
    expect(host.commands().map((c) => [c.cmd, c.args.filePath])).toEqual([
      ['undo_change', '/w/src/app/main.ts'],
      ['undo_change', '/w/README.md'],
    ]);
  });

  it('counts the files, sends Undo All with every entry in order, and keeps the rows until the engine reverts', async () => {
    const list = [change('/w/src/app/main.ts', 'edit', 12, 3), change('/w/new/report.PDF', 'create', 5, 0, null), change('/w/gone.txt', 'delete', 0, 2)];
    for (const c of list) changesStore.getState().addChange('s', c);
    render(<RightSidebar />);
    expect(screen.getByText('Changes (3 files)')).toBeInTheDocument();
    expect(screen.getByTestId('changes-footer')).toHaveTextContent('+17 -5 across 3 files');
    host.clear();
    fireEvent.click(screen.getByTestId('undo-all'));
    await settle();
    expect(host.commands()).toEqual([
      {
        cmd: 'undo_all',
        args: {
          sessionId: 's',
          changes: [
            { filePath: '/w/src/app/main.ts', type: 'edit', before: 'old' },
            { filePath: '/w/new/report.PDF', type: 'create', before: null },
            { filePath: '/w/gone.txt', type: 'delete', before: 'old' },
          ],
        },
      },
    ]);
    expect(screen.getAllByTestId('change-row')).toHaveLength(3);

    // A row opens the diff with the extension as language; a delete row opens nothing but still undoes.
    fireEvent.click(screen.getAllByTestId('change-row')[0]);
    expect(uiStore.getState().diffModal).toEqual({ filePath: '/w/src/app/main.ts', before: 'old', after: 'new', language: 'ts' });
    act(() => uiStore.getState().closeDiffModal());
    host.clear();
    const del = screen.getAllByTestId('change-row')[2];
    fireEvent.click(del);
    expect(uiStore.getState().diffModal).toBeNull();
    fireEvent.click(del.querySelector('button')!);
    await settle();
    expect(host.commands()).toEqual([{ cmd: 'undo_change', args: { sessionId: 's', filePath: '/w/gone.txt', before: 'old', type: 'delete' } }]);
    expect(uiStore.getState().diffModal).toBeNull();

    // Only created files are artifacts; report.PDF is a document.
    expect(screen.getByText('Artifacts (1)')).toBeInTheDocument();
    expect(screen.getByTestId('artifact-row')).toHaveAttribute('data-kind', 'document');
  });

  it('reads "1 file" and "+5 across 1 file" for one change', () => {
    changesStore.getState().addChange('s', change('/w/a.md', 'edit', 5, 0));
    render(<RightSidebar />);
    expect(screen.getByText('Changes (1 file)')).toBeInTheDocument();
    expect(screen.getByTestId('changes-footer')).toHaveTextContent(/^\+5 across 1 file$/);
  });

  it('shows the todo count and each item by its state', () => {
    toolsStore.getState().setTodos('s', [
      { id: '1', content: 'Write', status: 'completed' },
      { id: '2', content: 'Test', status: 'in_progress', activeForm: '' },
      { id: '3', content: 'Ship', status: 'in_progress', activeForm: 'Shipping' },
      { id: '4', content: 'Odd', status: 'weird' as 'pending' },
    ]);
    render(<RightSidebar />);
    expect(screen.getByText('Todo (1 of 4)')).toBeInTheDocument();
    expect(screen.getByText('Test')).toBeInTheDocument();
    expect(screen.getByText('Shipping')).toBeInTheDocument();
    expect(screen.getByText('Odd').parentElement!.querySelector('svg, span.rounded-full')).toBeNull();
  });

  it('opens an artifact inside the folder, shows a script in its folder, and refuses one outside', async () => {
    changesStore.getState().addChange('s', change('/w/out/report.docx', 'create', 1, 0, null));
    changesStore.getState().addChange('s', change('/w/run.sh', 'create', 1, 0, null));
    changesStore.getState().addChange('s', change('/etc/evil.txt', 'create', 1, 0, null));
    render(<RightSidebar />);
    host.clear();
    for (const row of screen.getAllByTestId('artifact-row')) fireEvent.click(row.querySelector('button')!);
    await settle();
    expect(host.commands()).toEqual([
      { cmd: 'open_path', args: { path: '/w/out/report.docx' } },
      { cmd: 'open_path', args: { path: '/w' } },
    ]);
    expect(console.error).toHaveBeenCalledWith('Failed to open:', expect.any(Error));
  });
});

describe('files panel', () => {
  const tree: Record<string, { name: string; isDirectory: boolean }[]> = {
    '/w': [{ name: 'src', isDirectory: true }, { name: '.git', isDirectory: true }, { name: 'readme.md', isDirectory: false }],
    '/w/src': [{ name: 'Reader.ts', isDirectory: false }],
    '/v': [{ name: 'other.txt', isDirectory: false }],
  };
  const reads: string[] = [];
  beforeEach(() => {
    reads.length = 0;
    host.answer('plugin:fs|read_dir', ({ path }: Record<string, unknown>) => {
      reads.push(String(path));
      const list = tree[String(path)];
      if (!list) throw 'unreadable';
      return list;
    });
  });
  const treeRows = () => screen.queryAllByTestId('tree-row').map((r) => r.textContent);

  it('lists the folder, expands a folder once, and opens a file', async () => {
    render(<RightSidebar />);
    await settle();
    expect(treeRows()).toEqual(['src', 'readme.md']);
    fireEvent.click(screen.getByText('src'));
    await settle();
    expect(treeRows()).toEqual(['src', 'Reader.ts', 'readme.md']);
    fireEvent.click(screen.getByText('src'));
    fireEvent.click(screen.getByText('src'));
    await settle();
    expect(reads.filter((r) => r === '/w/src')).toHaveLength(1);
    host.clear();
    fireEvent.click(screen.getByText('Reader.ts'));
    await settle();
    expect(host.commands()).toEqual([{ cmd: 'open_path', args: { path: '/w/src/Reader.ts' } }]);
  });

  it('the load button reads the folder again', async () => {
    render(<RightSidebar />);
    await settle();
    host.answer('plugin:fs|read_dir', () => [{ name: 'added.txt', isDirectory: false }]);
    fireEvent.click(screen.getByTestId('files-load'));
    await settle();
    expect(treeRows()).toEqual(['added.txt']);
  });

  it('searches 260 ms after the last keystroke and drops the hits of a superseded query', async () => {
    vi.useFakeTimers();
    render(<RightSidebar />);
    await act(async () => { await vi.advanceTimersByTimeAsync(0); });
    const field = screen.getByTestId('files-search');
    reads.length = 0;
    fireEvent.change(field, { target: { value: ' READ ' } });
    await act(async () => { await vi.advanceTimersByTimeAsync(259); });
    expect(reads).toEqual([]);
    await act(async () => { await vi.advanceTimersByTimeAsync(1); });
    expect(screen.getAllByTestId('search-hit').map((h) => h.textContent)).toEqual(['Reader.tssrc/Reader.ts', 'readme.mdreadme.md']);

    // A slow answer of an older query arrives after a newer one: only the newer hits show.
    let release!: () => void;
    host.answer('plugin:fs|read_dir', ({ path }: Record<string, unknown>) =>
      String(path) === '/w' && !release ? new Promise((ok) => { release = () => ok(tree['/w']); }) : tree[String(path)] ?? [],
    );
    fireEvent.change(field, { target: { value: 'src' } });
    await act(async () => { await vi.advanceTimersByTimeAsync(260); });
    fireEvent.change(field, { target: { value: 'zzz' } });
    await act(async () => { await vi.advanceTimersByTimeAsync(260); });
    expect(screen.getByText('No matches')).toBeInTheDocument();
    await act(async () => { release(); await vi.advanceTimersByTimeAsync(0); });
    expect(screen.queryAllByTestId('search-hit')).toEqual([]);
    expect(screen.getByText('No matches')).toBeInTheDocument();

    // Emptying the text brings the tree back at once.
    fireEvent.change(field, { target: { value: '' } });
    expect(treeRows()).toEqual(['src', 'readme.md']);
  });

  it('a new working folder empties the tree and a late listing of the old one is dropped', async () => {
    let release!: () => void;
    host.answer('plugin:fs|read_dir', ({ path }: Record<string, unknown>) =>
      String(path) === '/w' ? new Promise((ok) => { release = () => ok(tree['/w']); }) : tree[String(path)] ?? [],
    );
    render(<RightSidebar />);
    expect(screen.getByText('Loading...')).toBeInTheDocument();
    act(() => uiStore.getState().setWorkDir('/v'));
    await settle();
    expect(treeRows()).toEqual(['other.txt']);
    await act(async () => { release(); await new Promise((r) => setTimeout(r, 0)); });
    expect(treeRows()).toEqual(['other.txt']);
  });

  it('an unreadable folder shows the empty text; no folder asks for one', async () => {
    act(() => uiStore.getState().setWorkDir('/nope'));
    render(<RightSidebar />);
    await settle();
    expect(screen.getByText('No files to show in this folder')).toBeInTheDocument();
    act(() => uiStore.getState().setWorkDir(null));
    expect(screen.getByText('Select a working directory first')).toBeInTheDocument();
  });
});
