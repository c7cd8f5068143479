import { beforeEach, describe, expect, it } from 'vitest';
import { changesSavedText, mergeChange } from './changesStore';
import { resetStores } from '../testing';
import type { ChangeType, FileChange } from './types';
import { changesStore } from './changesStore';

const ch = (type: ChangeType, before: string | null, after = 'x', filePath = 'a.ts'): FileChange => ({
  filePath,
  type,
  before,
  after,
  stats: { additions: 1, deletions: 2 },
  toolCallId: 't',
  timestamp: 1,
});

beforeEach(resetStores);

describe('mergeChange', () => {
  it.each<[string, FileChange[], FileChange, Partial<FileChange>[]]>([
    ['create then delete leaves nothing', [ch('create', null)], ch('delete', 'x'), []],
    ['edit then delete keeps the first before', [ch('edit', 'v1')], ch('delete', 'v2'), [{ type: 'delete', before: 'v1' }]],
    ['create then edit stays a create', [ch('create', null)], ch('edit', 'v1', 'v2'), [{ type: 'create', before: null, after: 'v2' }]],
    ['a create drops what it carried as before', [], ch('create', 'stale'), [{ type: 'create', before: null }]],
    ['edit after an edit without before takes the new one', [ch('edit', null)], ch('edit', 'v2'), [{ before: 'v2' }]],
  ])('%s', (_name, list, incoming, expected) => {
    expect(mergeChange(list, incoming)).toMatchObject(expected);
    expect(mergeChange(list, incoming)).toHaveLength(expected.length);
  });

  it('keeps the merged entry in its place', () => {
    const list = [ch('edit', '1', 'x', 'a'), ch('edit', '1', 'x', 'b')];
    expect(mergeChange(list, ch('edit', '2', 'y', 'a')).map((c) => c.filePath)).toEqual(['a', 'b']);
  });
});

it('sums the stats of a session', () => {
  const s = changesStore.getState();
  s.addChange('s', ch('create', null, 'x', 'a'));
  s.addChange('s', ch('edit', '1', 'x', 'b'));
  expect(changesStore.getState().getSessionStats('s')).toEqual({
    fileCount: 2,
    additions: 2,
    deletions: 4,
    created: 1,
    modified: 1,
    deleted: 0,
  });
});

it('saves the last 50 changes with texts cut to 10000 characters', () => {
  const list = Array.from({ length: 51 }, (_, i) => ch('edit', 'b'.repeat(12000), 'a'.repeat(5), `f${i}`));
  const saved = JSON.parse(changesSavedText({ s: list }));
  expect(saved.changes.s).toHaveLength(50);
  expect(saved.changes.s[0].filePath).toBe('f1');
  expect(saved.changes.s[0].before).toHaveLength(10000);
  expect(saved.changes.s[0].after).toBe('aaaaa');
});
