// The page's layers import downwards only: common ← host ← stores ← flows ← hooks ← components.
// The framework-free layers import no React, so their logic runs without a view:
// flows holds what the views' buttons and keys do, as plain functions over the stores.
import { expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.{ts,tsx}', '!./**/*.test.{ts,tsx}', '!./testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const layerOf = (path: string) => path.split('/')[1];
const below: Record<string, string[]> = {
  common: [],
  i18n: ['common'],
  host: ['common'],
  stores: ['common', 'host', 'i18n'],
  flows: ['common', 'host', 'i18n', 'stores'],
};

const importsOf = (text: string) => [...text.matchAll(/^import[^;]*?from '([^']+)';/gms)].map((m) => m[1]);

it('keeps React out of common, i18n, host, stores and flows, and their imports pointing down', () => {
  expect(Object.keys(sources).length).toBeGreaterThan(20);
  // A renamed folder must not slip out of the check unnoticed.
  const seen = new Set(Object.keys(sources).map(layerOf));
  expect(Object.keys(below).filter((layer) => !seen.has(layer))).toEqual([]);
  const faults: string[] = [];
  for (const [path, text] of Object.entries(sources)) {
    const layer = layerOf(path);
    if (!(layer in below)) continue;
    for (const target of importsOf(text)) {
      if (target === 'react' || target.startsWith('react-') || target === 'zustand') faults.push(`${path} imports ${target}`);
      if (!target.startsWith('..')) continue;
      const to = target.split('/').find((part) => part !== '..');
      const depth = path.split('/').length - 2;
      const ups = target.split('/').filter((part) => part === '..').length;
      if (ups < depth) continue;
      // A data file outside the page's sources is a build setting, not a layer.
      if (ups > depth && target.endsWith('.json')) continue;
      if (to && to !== layer && !below[layer].includes(to)) faults.push(`${path} imports ${target}`);
    }
  }
  expect(faults).toEqual([]);
});
