import { describe, expect, it } from 'vitest';
import { fillPlaceholders, lookupText, type Lookup } from '../../i18n';
import { makeSession } from '../../testing';
import { accountInitial, formatRelativeTime, groupSessions, safeAvatar } from './sessionGroups';

const t: Lookup = (key, values) => fillPlaceholders(lookupText('en', key), values);
const ids = (groups: ReturnType<typeof groupSessions>) => groups.map((g) => [g.workDir, g.sessions.map((s) => s.id)]);

describe('groupSessions', () => {
  it('keeps known folders as empty groups, the current one first', () => {
    expect(ids(groupSessions([], 'cowork', ['/A', '/B']))).toEqual([['/A', []], ['/B', []]]);
  });

  it('orders groups by their first row after pinning, then by folder position, General last', () => {
    const sessions = [
      makeSession('a10', 'code', { workDir: '/one', updatedAt: 1000 }),
      makeSession('p9', 'code', { workDir: '/two/', updatedAt: 900, pinned: true }),
      makeSession('u11', 'code', { workDir: '/two', updatedAt: 1100 }),
      makeSession('g', 'code', { updatedAt: 500 }),
      makeSession('x', 'code', { workDir: '/three', updatedAt: 500 }),
    ];
    expect(ids(groupSessions(sessions, 'code', ['/three', '/one', '/two']))).toEqual([
      ['/one', ['a10']],
      ['/two', ['p9', 'u11']],
      ['/three', ['x']],
      [null, ['g']],
    ]);
  });

  it('is one flat group in chat, none without sessions; equal rows keep the stored order', () => {
    expect(groupSessions([], 'chat', ['/A'])).toEqual([]);
    const list = [makeSession('new'), makeSession('old'), makeSession('pin', 'chat', { pinned: true })];
    expect(ids(groupSessions(list, 'chat', []))).toEqual([[null, ['pin', 'new', 'old']]]);
  });
});

describe('formatRelativeTime', () => {
  const now = Date.UTC(2026, 5, 15, 12);
  it.each([
    [59_999, 'just now'],
    [-5_000, 'just now'],
    [60_000, '1m ago'],
    [3_599_999, '59m ago'],
    [3_600_000, '1h ago'],
    [86_400_000 * 6.9, '6d ago'],
  ])('an age of %d ms reads %s', (age, text) => {
    expect(formatRelativeTime(now - age, t, now)).toBe(text);
  });
  it('shows the date from seven days on', () => {
    const then = now - 604_800_000;
    expect(formatRelativeTime(then, t, now)).toBe(new Date(then).toLocaleDateString(undefined, { month: 'numeric', day: 'numeric' }));
  });
});

describe('account foot', () => {
  it.each([
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['HTTP://x/a.png', 'HTTP://x/a.png'],
    ['data:image/png;base64,AAA', 'data:image/png;base64,AAA'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['//evil/a.png', null],
    [42, null],
  ])('avatar %s is used as %s', (address, used) => {
    expect(safeAvatar(address)).toBe(used);
  });
  it('initial from nickname, else user name, else U', () => {
    expect([accountInitial(' zoe', 'x'), accountInitial('', 'bob'), accountInitial('  ', '  '), accountInitial()]).toEqual(['Z', 'B', 'U', 'U']);
  });
});
