// Start-up benchmark: time from the program's process start to the page's
// first paint, and the memory of its whole process tree once idle.
// Usage (under X): node bench/startup.mjs <program> <fake-engine.js> [runs]
import fs from 'node:fs';
import path from 'node:path';
import { openProgram, sleep, workFolder } from '../tests/window/driver.mjs';

const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const engine = path.resolve(process.argv[3] ?? 'tests/fixtures/fake-engine.js');
const runs = Number(process.argv[4] ?? 5);
const work = workFolder('nalvo-bench-', engine);

const clockTicks = 100; // USER_HZ on Linux
const bootTime = Number(fs.readFileSync('/proc/stat', 'utf8').match(/^btime (\d+)/m)[1]);
function startEpochMs(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (bootTime + Number(fields[19]) / clockTicks) * 1000;
}
function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
function tree(pid) {
  const out = [pid];
  for (const c of children(pid)) out.push(...tree(c));
  return out;
}
function memoryKb(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const get = (k) => Number((text.match(new RegExp(`^${k}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
    return { rss: get('Rss'), pss: get('Pss') };
  } catch {
    return { rss: 0, pss: 0 };
  }
}
function findProgram(driverPid) {
  return tree(driverPid).find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === program;
    } catch {
      return false;
    }
  });
}
const paints = [];
const mems = [];
for (let i = 0; i < runs; i++) {
  const { client, driver, close } = await openProgram({ program, work });
  const pid = findProgram(driver.pid);
  let paintEpoch = 0;
  for (let t = 0; t < 200 && !paintEpoch; t++) {
    paintEpoch = await client.executeScript(
      'const p = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint") || performance.getEntriesByType("paint")[0];' +
        'return p ? performance.timeOrigin + p.startTime : 0;', []);
    if (!paintEpoch) await sleep(25);
  }
  paints.push(paintEpoch - startEpochMs(pid));
  await sleep(3000); // idle
  const total = tree(pid).map(memoryKb).reduce((a, m) => ({ rss: a.rss + m.rss, pss: a.pss + m.pss }), { rss: 0, pss: 0 });
  mems.push(total);
  await close();
  await sleep(500);
}
const sorted = [...paints].sort((a, b) => a - b);
const median = sorted[Math.floor(sorted.length / 2)];
const mb = (kb) => (kb / 1024).toFixed(1);
console.log(`first paint after process start: median ${median.toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted.at(-1).toFixed(0)} ms (${runs} runs; aim: 500 ms)`);
const lastMem = mems.at(-1);
console.log(`idle memory of the process tree: PSS ${mb(lastMem.pss)} MB, RSS sum ${mb(lastMem.rss)} MB (aim: 150 MB)`);
