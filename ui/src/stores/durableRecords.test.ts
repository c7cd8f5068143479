// A saved record and its copy in the page's database across a restart: the
// newer one is read, whichever web storage lost, and an older version's
// write to web storage stands.
import { beforeEach, expect, it, vi } from 'vitest';
import { RECORDS_DATABASE, forgetDurableRecords, generationKey, recordsWritten, restoreDurable, writeDurable } from './durableRecords';

const KEY = 'nalvo-ui';
const text = (theme: string) => JSON.stringify({ theme, language: 'en' });

const deleted = () =>
  new Promise<void>((done) => {
    const r = indexedDB.deleteDatabase(RECORDS_DATABASE);
    r.onsuccess = r.onerror = () => done();
  });

beforeEach(async () => {
  forgetDurableRecords();
  localStorage.clear();
  await deleted();
});

/** Two settings written in turn, then what happened to web storage before the next start. */
async function writtenThen(after: () => void) {
  writeDurable(KEY, text('light'), 'ui', null);
  await recordsWritten();
  writeDurable(KEY, text('dark'), 'ui', null);
  await recordsWritten();
  after();
  // The next start.
  forgetDurableRecords();
}

it.each<[string, () => void, string | null, string]>([
  ['web storage kept everything', () => {}, null, text('dark')],
  [
    'web storage lost the newest write (the program ended hard)',
    () => {
      localStorage.setItem(KEY, text('light'));
      localStorage.setItem(generationKey(KEY), '1');
    },
    'dark',
    text('dark'),
  ],
  [
    'web storage lost the record and its generation',
    () => {
      localStorage.removeItem(KEY);
      localStorage.removeItem(generationKey(KEY));
    },
    'dark',
    text('dark'),
  ],
  // An older version writes the record alone, leaving the generation as it was.
  ['an older version wrote the record since', () => localStorage.setItem(KEY, text('system')), null, text('system')],
  ['a record without a generation (an older version\'s) and a copy', () => localStorage.removeItem(generationKey(KEY)), null, text('dark')],
])('at start, %s', async (_, after, taken, web) => {
  await writtenThen(after);
  const take = vi.fn();
  await restoreDurable(KEY, 'ui', take);
  expect(take.mock.calls.map(([stored]) => stored.theme)).toEqual(taken ? [taken] : []);
  expect(localStorage.getItem(KEY)).toBe(web);
  // The next write comes after both copies, so the next start reads it.
  writeDurable(KEY, text('blue'), 'ui', null);
  await recordsWritten();
  expect(Number(localStorage.getItem(generationKey(KEY)))).toBeGreaterThan(2);
  localStorage.setItem(KEY, text('lost'));
  localStorage.setItem(generationKey(KEY), '1');
  forgetDurableRecords();
  const again = vi.fn();
  await restoreDurable(KEY, 'ui', again);
  expect(again.mock.calls.map(([stored]) => stored.theme)).toEqual(['blue']);
});

it('leaves a record this page wrote before the copy was read as it wrote it', async () => {
  // Web storage lost the last two writes: the copy is two generations ahead of it.
  writeDurable(KEY, text('blue'), 'ui', null);
  await writtenThen(() => {
    localStorage.setItem(KEY, text('blue'));
    localStorage.setItem(generationKey(KEY), '1');
  });
  const take = vi.fn();
  const restoring = restoreDurable(KEY, 'ui', take);
  writeDurable(KEY, text('system'), 'ui', null);
  await restoring;
  expect(take).not.toHaveBeenCalled();
  expect(localStorage.getItem(KEY)).toBe(text('system'));
});
