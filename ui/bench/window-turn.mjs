// The end of a long turn in the real window (the shipped web view): a turn of
// 6,000 tokens with code and tables is streamed into the page at 2,000
// tokens/s, as the page benchmark in Chromium streams, then ended;
// prints the longest frame while it streams and when it ends, and whether
// the list stayed at its bottom. The web view has no long-task timing, so
// frames are timed by their callbacks. The window is signed in, as a user's is.
// Usage (under X, from the checkout): node ui/bench/window-turn.mjs <program>
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, workFolder } from '../../tests/window/driver.mjs';
import { openSignedIn, startTurn, usage, webProcess } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const TOKENS = 6000;
const RUNS = 3;

/** Runs in the page: an idle animation-frame loop, the window's own floor under this display. */
const IDLE = `
  const done = arguments[0];
  const gaps = [];
  let last = performance.now();
  const tick = (t) => {
    gaps.push(t - last);
    last = t;
    if (gaps.length < 120) return requestAnimationFrame(tick);
    const sorted = gaps.slice(1).sort((a, b) => a - b);
    done(JSON.stringify({ median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] }));
  };
  requestAnimationFrame(tick);`;

/** Runs in the page: streams the turn 20 tokens per 10 ms, records frame gaps. */
const STREAM = `
  const [total, done] = arguments;
  const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '\`x\` ', 'epsilon.\\n\\n'];
  const blocks = ['\\n\`\`\`js\\nconst v = 1;\\nconsole.log(v);\\n\`\`\`\\n\\n', '\\n| a | b |\\n|---|---|\\n| 1 | 2 |\\n\\n'];
  const gaps = [];
  let last = performance.now();
  let on = true;
  const tick = (t) => { gaps.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let sent = 0;
  let away = 0;
  const timer = setInterval(() => {
    const batch = [];
    for (let k = 0; k < 20 && sent < total; k++, sent++) batch.push({ event: 'sidecar:token', payload: { text: sent % 300 === 299 ? blocks[Math.floor(sent / 300) % 2] : words[sent % words.length] } });
    window.__nalvoIpc.dispatch(batch);
    // The list's jump button: the list thinks the user scrolled away.
    if (document.querySelector('[data-testid="message-list"] ~ button')) away++;
    if (sent < total) return;
    clearInterval(timer);
    window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: ' END-OF-STREAM' } }]);
    setTimeout(() => { on = false; done(JSON.stringify({ maxGap: Math.max(...gaps.slice(1)), frames: gaps.length, away: away / Math.ceil(total / 20) })); }, 500);
  }, 10);`;

/** Runs in the page: ends the turn; the frames until it is drawn and a while after. */
const FINISH = `
  const done = arguments[0];
  const list = document.querySelector('[data-testid="message-list"]');
  const gaps = [];
  let last = performance.now();
  let on = true;
  const tick = (t) => { gaps.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  const start = performance.now();
  window.__nalvoIpc.dispatch([{ event: 'sidecar:complete', payload: { usage: { estimatedTokens: 1, contextWindow: 196000 } } }]);
  const wait = () => {
    if (document.querySelector('[data-live]')) return requestAnimationFrame(wait);
    setTimeout(() => {
      const drawnMs = performance.now() - start;
      setTimeout(() => {
        on = false;
        done(JSON.stringify({ drawnMs, maxGap: Math.max(...gaps), gap: list.scrollHeight - list.scrollTop - list.clientHeight }));
      }, 500);
    });
  };
  requestAnimationFrame(wait);`;

const results = [];
for (let run = 0; run < RUNS; run++) {
  const work = workFolder('nalvo-turn-bench-', path.join(here, '../../tests/fixtures/fake-engine.js'));
  const session = await openSignedIn({ program, work });
  try {
    const { client } = session;
    const js = (src, args = []) => client.executeScript(src, args);
    // The floor with nothing on screen moving; then the turn's own wait for
    // its first token, whose spinner and dots animate.
    while (!(await js('return !!document.querySelector("[data-testid=composer-input]")'))) await sleep(100);
    await sleep(300);
    const idle = JSON.parse(await client.executeAsyncScript(IDLE, []));
    await startTurn(client);
    await sleep(300);
    const waiting = JSON.parse(await client.executeAsyncScript(IDLE, []));
    const web = webProcess(session.driver.pid);
    const before = usage(web);
    const s = JSON.parse(await client.executeAsyncScript(STREAM, [TOKENS]));
    const after = usage(web);
    const pixels = await js('return innerWidth * innerHeight');
    const beforeEnd = usage(web);
    const f = JSON.parse(await client.executeAsyncScript(FINISH, []));
    const afterEnd = usage(web);
    // Fresh pixel memory touched, in window-sized buffers (4 bytes a pixel, 4 KiB a fault).
    const windows = (faults) => (faults * 4096) / (pixels * 4);
    const perFrame = before && after ? { cpu: (after.cpuMs - before.cpuMs) / s.frames, faults: (after.faults - before.faults) / s.frames } : { cpu: NaN, faults: NaN };
    results.push({ frameWindows: windows(perFrame.faults), endCpu: beforeEnd && afterEnd ? afterEnd.cpuMs - beforeEnd.cpuMs : NaN, endWindows: beforeEnd && afterEnd ? windows(afterEnd.faults - beforeEnd.faults) : NaN, idleMedian: idle.median, idleMax: idle.max, waitMedian: waiting.median, waitMax: waiting.max, frames: s.frames, frameCpu: perFrame.cpu, frameFaults: perFrame.faults, stream: s.maxGap, away: s.away, drawn: f.drawnMs, end: f.maxGap, gap: f.gap });
  } finally {
    await session.close();
  }
}
const range = (k, digits = 0, unit = ' ms') => {
  const v = results.map((r) => r[k]).sort((a, b) => a - b);
  return `${v[Math.floor(v.length / 2)].toFixed(digits)}${unit} (${v[0].toFixed(digits)}-${v[v.length - 1].toFixed(digits)})`;
};
console.log(`end of a turn of ${TOKENS} tokens in the window, ${RUNS} runs (median, range)`);
console.log(`  idle frame floor                median gap ${range('idleMedian')}, longest gap ${range('idleMax')}`);
console.log(`  waiting for the first token     median gap ${range('waitMedian')}, longest gap ${range('waitMax')}`);
console.log(`  longest frame while streaming   ${range('stream')} (aim: 50 ms); following the stream ${results.map((r) => `${Math.round(100 - 100 * r.away)}%`).join(', ')} of the time`);
console.log(`  web process per streamed frame  CPU ${range('frameCpu')}, page faults ${range('frameFaults', 0, '')} = ${range('frameWindows', 2, '')} windows of fresh pixels (${results.map((r) => r.frames).join(', ')} frames)`);
console.log(`  end of the turn                 drawn after ${range('drawn')}, longest frame ${range('end')} (aim: 50 ms)`);
console.log(`  web process for the turn's end CPU ${range('endCpu')}, ${range('endWindows', 2, '')} windows of fresh pixels, until half a second after it is drawn`);
console.log(`  list at its bottom afterwards   ${results.every((r) => r.gap <= 2) ? 'yes' : `no: ${results.map((r) => r.gap).join(', ')} px above`}`);
