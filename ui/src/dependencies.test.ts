// Each package stands where it is used: "dependencies" holds what the shipped
// page imports to run, "devDependencies" what only tests, benchmarks and the
// build need. An import of types alone runs nothing and counts for neither.
import { expect, it } from 'vitest';
import manifest from '../package.json';

const shipped = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}', '!./testing/**', '!./test-setup.ts'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// Not imported by the page: the Windows build takes the web view library
// from this package's folder (src/shell/webview/CMakeLists.txt).
const BESIDE_THE_PAGE = new Set(['webview-bun']);

const packageOf = (specifier: string) => specifier.split('/').slice(0, specifier.startsWith('@') ? 2 : 1).join('/');

function runTimeImports(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(/^(?:import|export)\s+(type\s+)?(?:[^;'"]*?\sfrom\s+)?'([^']+)';/gms)) {
    if (m[1] || m[2].startsWith('.')) continue;
    out.push(packageOf(m[2]));
  }
  for (const m of text.matchAll(/\bimport\('([^'.][^']*)'\)/g)) out.push(packageOf(m[1]));
  return out;
}

it('lists as run-time dependencies exactly the packages the shipped page imports to run', () => {
  expect(Object.keys(shipped).length).toBeGreaterThan(100);
  const used = new Set(Object.values(shipped).flatMap(runTimeImports));
  const runTime = Object.keys(manifest.dependencies).filter((name) => !BESIDE_THE_PAGE.has(name));
  expect([...used].filter((name) => !runTime.includes(name)).sort()).toEqual([]);
  expect(runTime.filter((name) => !used.has(name)).sort()).toEqual([]);
  expect(Object.keys(manifest.devDependencies).filter((name) => used.has(name))).toEqual([]);
});
