import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { freshPage, leavePage, type FakeHost } from '../../testing';
import { isHidden, listFolder, searchNames, type DirEntry } from './fileTree';
import { openTarget } from '../common/openInWorkDir';

let host: FakeHost;
beforeEach(() => {
  host = freshPage();
});
afterEach(() => leavePage());

const dir = (name: string): DirEntry => ({ name, isDirectory: true });
const file = (name: string): DirEntry => ({ name, isDirectory: false });

/** A folder tree as read_dir answers it; a path not listed fails to read. */
function serve(tree: Record<string, DirEntry[]>) {
  const reads: string[] = [];
  host.answer('plugin:fs|read_dir', ({ path }: Record<string, unknown>) => {
    reads.push(String(path));
    const list = tree[String(path)];
    if (!list) throw `failed to read directory ${path}`;
    return list.map((e) => ({ ...e, isFile: !e.isDirectory, isSymlink: false }));
  });
  return reads;
}

describe('listing', () => {
  it('skips hidden names, puts folders first in name order and keeps 200', async () => {
    const many = Array.from({ length: 250 }, (_, i) => (i % 5 === 0 ? dir(`d${String(i).padStart(3, '0')}`) : file(`f${String(i).padStart(3, '0')}`)));
    serve({ '/w': [file('.env'), dir('.github'), dir('node_modules'), dir('Node_Modules'), ...many] });
    const list = await listFolder('/w');
    expect(list).toHaveLength(200);
    expect(list.slice(0, 2).map((e) => e.name)).toEqual(['d000', 'd005']);
    expect(list.filter((e) => e.isDir)).toHaveLength(51);
    expect(list.find((e) => e.name === 'Node_Modules')).toMatchObject({ path: '/w/Node_Modules', isDir: true, loaded: false });
    expect(list.some((e) => isHidden(e.name))).toBe(false);
    expect(await listFolder('/missing')).toEqual([]);
  });
});

describe('name search', () => {
  it('finds names down to four levels, each hit before the hits inside it, never in hidden folders', async () => {
    const reads = serve({
      '/w': [file('readme.md'), dir('src'), dir('node_modules'), dir('a')],
      '/w/src': [file('Reader.ts'), file('main.ts')],
      '/w/node_modules': [file('read-pkg.js')],
      '/w/a': [dir('read')],
      '/w/a/read': [dir('b')],
      '/w/a/read/b': [file('readdeep.txt'), dir('c')],
      '/w/a/read/b/c': [file('readdeeper.txt')],
    });
    const hits = await searchNames('/w', 'read');
    expect(hits.map((h) => h.path)).toEqual(['/w/readme.md', '/w/src/Reader.ts', '/w/a/read', '/w/a/read/b/readdeep.txt']);
    expect(reads).not.toContain('/w/node_modules');
    expect(reads).not.toContain('/w/a/read/b/c');
  });

  it('stops at 100 hits, and a superseded search stops reading', async () => {
    serve({ '/w': [dir('x'), ...Array.from({ length: 150 }, (_, i) => file(`hit${i}`))], '/w/x': [file('hitx')] });
    const hits = await searchNames('/w', 'hit');
    expect(hits).toHaveLength(100);
    expect(hits[0].path).toBe('/w/x/hitx');
    let stale = false;
    const reads = serve({ '/w': [dir('a'), dir('b')], '/w/a': [file('q')], '/w/b': [file('q')] });
    const p = searchNames('/w', 'q', undefined, () => stale);
    stale = true;
    expect(await p).toEqual([]);
    expect(reads.length).toBeLessThanOrEqual(1);
  });
});

describe('opening', () => {
  it.each([
    ['/w/docs/report.pdf', '/w', '/w/docs/report.pdf'],
    ['/w/tools/install.sh', '/w', '/w/tools'],
    ['/w/setup.EXE', '/w', '/w'],
    ['C:\\proj/bin/run.bat', 'C:\\proj', 'C:\\proj/bin'],
    ['C:\\proj\\a.txt', 'C:\\proj\\', 'C:\\proj\\a.txt'],
    ['/etc/passwd', '/w', null],
    ['/w/../etc/passwd', '/w', null],
    ['/work/x', '/w', null],
    ['/w', '/w', null],
    ['/w/a.txt', null, null],
  ])('%s in %s opens %s', (path, workDir, target) => {
    expect(openTarget(path, workDir)).toBe(target);
  });
});
