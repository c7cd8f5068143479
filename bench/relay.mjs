// Relay benchmark: engine standard output to a page listener through the real
// program and bridge. Flat-out runs give events/s and MB/s; a paced run gives
// the latency from the engine's write to the page's dispatch.
// Usage (under X): node bench/relay.mjs <program> [bench/relay-engine.js]
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openProgram, sleep, workFolder } from '../tests/window/driver.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const engine = path.resolve(process.argv[3] ?? path.join(here, 'relay-engine.js'));
const work = workFolder('nalvo-relay-', engine);

// CPU time per process of the tree, to show where the time goes.
const ticksPerMs = 100 / 1000; // USER_HZ
function children(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}
function tree(pid) {
  return [pid, ...children(pid).flatMap(tree)];
}
function cpuTicks(rootPid) {
  const out = {};
  for (const p of tree(rootPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[`${name}`] = (out[name] ?? 0) + Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return out;
}

// Where the program's own time goes in a run: perf samples of every thread of
// the program, summed by thread and by function (shared objects where perf
// has no symbols). Without perf the figures are left out.
function programPid(rootPid) {
  return tree(rootPid).find((p) => {
    try {
      return fs.readlinkSync(`/proc/${p}/exe`) === program;
    } catch {
      return false;
    }
  });
}
function startPerf(pid) {
  const file = path.join(os.tmpdir(), `nalvo-relay-perf-${process.pid}.data`);
  const rec = spawn('perf', ['record', '-q', '-F', '999', '-g', '-p', String(pid), '-o', file], { stdio: 'ignore' });
  let failed = false;
  rec.on('error', () => (failed = true));
  return {
    async stop() {
      if (failed) return null;
      const ended = new Promise((r) => rec.once('exit', r));
      rec.kill('SIGINT');
      await ended;
      const report = (sort, limit) => {
        const r = spawnSync('perf', ['report', '-i', file, '--no-children', '--sort', sort, '--stdio', '-g', 'none',
          '--percent-limit', String(limit)], { encoding: 'utf8', maxBuffer: 64 << 20 });
        return (r.stdout || '').split('\n').filter((l) => /^\s+\d/.test(l)).map((l) => l.trim().replace(/\s+/g, ' '));
      };
      // Threads by id: the main (UI) thread has the process's own id.
      const threads = report('pid', 1).map((l) => l.replace(new RegExp(`\\b${pid}:\\S+`), 'main (UI) thread').replace(/\b\d+:nalvo-flarecres\b/, 'worker thread'));
      const out = { threads, symbols: report('dso,sym', 1.5) };
      fs.rmSync(file, { force: true });
      return out;
    },
  };
}

// Page side: the high-resolution clock pinned to the wall clock like the
// engine's, and a wrapper of dispatch that stamps each batch on arrival.
const PAGE_SETUP = `
const offs = [];
for (let k = 0; k < 15; k++) {
  const d0 = Date.now(); let d, h;
  do { h = performance.timeOrigin + performance.now(); d = Date.now(); } while (d === d0);
  offs.push(h - d);
}
offs.sort((a, b) => a - b);
const offset = offs[Math.floor(offs.length / 2)];
let res = Infinity, p0 = performance.now();
for (let k = 0; k < 200000 && res > 0.001; k++) { const p = performance.now(); if (p > p0) { res = Math.min(res, p - p0); p0 = p; } }
const now = () => performance.timeOrigin + performance.now() - offset;
const R = (window.__relay = { reset() { Object.assign(R, { lat: [], n: 0, text: 0, first: 0, last: 0, batches: 0, maxBatch: 0, pageMs: 0, done: null }); } });
R.reset();
const orig = window.__nalvoIpc.dispatch;
window.__nalvoIpc.dispatch = (evs) => {
  const a = now();
  let k = 0;
  for (const e of evs) {
    if (e.event === 'sidecar:token' && e.payload && e.payload.sessionId === 'relay-bench') {
      R.lat.push(a - e.payload.t); R.text += e.payload.text.length; k++;
    } else if (e.event === 'sidecar:benchDone') R.done = e.payload;
  }
  if (k) { R.n += k; if (!R.first) R.first = a; R.last = a; R.batches++; if (k > R.maxBatch) R.maxBatch = k; }
  orig(evs);
  if (k) R.pageMs += now() - a;
};
return JSON.stringify({ resolution: res });`;

const PAGE_SUMMARY = `
const R = window.__relay;
if (!R.done || R.n < R.done.count) return JSON.stringify({ n: R.n, done: !!R.done });
const lat = R.lat.slice().sort((a, b) => a - b);
const q = (f) => lat[Math.min(lat.length - 1, Math.floor(f * lat.length))];
return JSON.stringify({ n: R.n, text: R.text, first: R.first, last: R.last, batches: R.batches, maxBatch: R.maxBatch,
  pageMs: R.pageMs, done: R.done, p50: q(0.5), p95: q(0.95), p99: q(0.99), max: lat[lat.length - 1] });`;

let session;
let failed = false;
try {
  session = await openProgram({ program, work });
  const { client, driver, call } = session;
  for (let t = 0; t < 200; t++) {
    if ((await client.executeScript('return document.readyState', [])) === 'complete') break;
    await sleep(50);
  }
  await sleep(1000); // the page's own listeners are in place
  const { resolution } = JSON.parse(await client.executeScript(PAGE_SETUP, []));
  for (const event of ['sidecar:token', 'sidecar:benchDone']) {
    const r = await call('plugin:event|listen', { event });
    if (!r.ok) throw new Error(`listen ${event}: ${JSON.stringify(r)}`);
  }

  const run = async (model, profile = false) => {
    await client.executeScript('window.__relay.reset()', []);
    const perf = profile ? startPerf(programPid(driver.pid)) : null;
    if (perf) await sleep(300); // perf attached
    const before = cpuTicks(driver.pid);
    const r = await call('switch_model', { model });
    if (!r.ok) throw new Error(`switch_model: ${JSON.stringify(r)}`);
    for (let t = 0; ; t++) {
      await sleep(200);
      const s = JSON.parse(await client.executeScript(PAGE_SUMMARY, []));
      if (s.p50 !== undefined) {
        const after = cpuTicks(driver.pid);
        s.cpu = Object.fromEntries(Object.keys(after).map((k) => [k, (after[k] - (before[k] ?? 0)) / ticksPerMs]));
        if (perf) s.perf = await perf.stop();
        return s;
      }
      if (t > 600) throw new Error(`${model}: ${s.n} events arrived, done ${s.done}`);
    }
  };
  const cpuText = (s) =>
    Object.entries(s.cpu).filter(([, ms]) => ms > 0).map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(', ');
  const ms = (v) => v.toFixed(2);

  console.log(`clock: each side's high-resolution clock pinned to the wall clock at a Date.now() tick; page timer resolution ${(resolution * 1000).toFixed(0)} µs, so latencies are good to about that`);
  for (const [name, bytes, count] of [
    ['token events, 16-byte text', 16, 200000],
    ['1 KiB chunks', 1024, 50000],
    ['64 KiB chunks', 65536, 1500],
  ]) {
    const s = await run(`flat:${bytes}:${count}`, bytes === 1024);
    const secs = (s.last - s.done.t0) / 1000;
    console.log(
      `flat out, ${name}: ${(s.n / secs).toFixed(0)} events/s, ${(s.done.lineBytes / secs / 1e6).toFixed(1)} MB/s of lines ` +
        `(${(s.text / secs / 1e6).toFixed(1)} MB/s of text) (aim: 50 MB/s); ${count} events in ${(secs * 1000).toFixed(0)} ms, ` +
        `${s.batches} batches (largest ${s.maxBatch}), page dispatch ${ms(s.pageMs)} ms; latency p50 ${ms(s.p50)} ms, max ${ms(s.max)} ms; ` +
        `CPU ms: ${cpuText(s)}`,
    );
    if (s.perf) {
      console.log(`  where the program's time goes (perf, % of its samples), by thread: ${s.perf.threads.join('; ')}`);
      for (const line of s.perf.symbols) console.log(`    ${line}`);
    } else if (bytes === 1024) {
      console.log('  (perf not available: no profile)');
    }
  }
  const rate = 2000;
  const seconds = 5;
  const s = await run(`paced:16:${rate}:${seconds}`);
  console.log(
    `paced ${rate} events/s for ${seconds} s: latency p50 ${ms(s.p50)} ms, p95 ${ms(s.p95)} ms, p99 ${ms(s.p99)} ms, max ${ms(s.max)} ms ` +
      `(aim: p99 16 ms); ${s.batches} batches (largest ${s.maxBatch}); CPU ms: ${cpuText(s)}`,
  );
} catch (e) {
  failed = true;
  console.log(`relay benchmark failed: ${e && e.stack ? e.stack : e}`);
} finally {
  if (session) await session.close();
  await sleep(300);
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
