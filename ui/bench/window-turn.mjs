// The end of a long turn in the real window (the shipped web view): a turn of
// 6,000 tokens with code and tables is streamed into the page at 2,000
// tokens/s, as the page benchmark in Chromium streams, then ended;
// prints the longest frame while it streams and when it ends, and whether
// the list stayed at its bottom. The web view has no long-task timing, so
// frames are timed by their callbacks. The window is signed in, as a user's is.
// The floor: the same tokens streamed into a bare page (paragraphs, bold and
// code words, code blocks) in a bare web view with the program's settings
// and window size, each run beside one of the program's.
// Usage (under X, from the checkout): node ui/bench/window-turn.mjs <program> [<bare web view>]
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep, workFolder } from '../../tests/window/driver.mjs';
import { composerShown, openSignedIn, startTurn, usage, webProcess } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const program = path.resolve(process.argv[2] ?? 'build/native/nalvo-flarecrest');
const bare = path.resolve(process.argv[3] ?? path.join(path.dirname(program), 'bench/bare_webview'));
const TOKENS = 6000;
const RUNS = 3;

/** The streamed tokens, the same in the program and in the bare page: `token(sent)` gives the text of token number `sent`. */
const TOKEN_SOURCE = `
  const words = ['alpha ', 'beta ', 'gamma ', '**bold** ', '\`x\` ', 'epsilon.\\n\\n'];
  const blocks = ['\\n\`\`\`js\\nconst v = 1;\\nconsole.log(v);\\n\`\`\`\\n\\n', '\\n| a | b |\\n|---|---|\\n| 1 | 2 |\\n\\n'];
  const token = (sent) => (sent % 300 === 299 ? blocks[Math.floor(sent / 300) % 2] : words[sent % words.length]);`;

/**
 * The bare page: a scrolled column like the list's, the text appended as it
 * comes (a paragraph per blank line, bold and code words as their elements,
 * a block as preformatted text), kept at its bottom at the next frame. It
 * takes the idle floor, streams as the program's page is streamed and posts
 * the figures.
 */
const barePage = (total) => `<!doctype html><html><head><meta charset="UTF-8"><style>
  body { margin: 0; font-family: sans-serif; font-size: 15px; line-height: 1.6; }
  #list { position: fixed; inset: 0; overflow-y: auto; }
  #col { max-width: 768px; margin: 0 auto; padding: 24px 16px; display: flex; flex-direction: column; gap: 24px; }
  p { margin: 0 0 .8em; } pre { background: #f4f4f5; padding: 8px; border-radius: 6px; }
  .user { align-self: flex-end; background: #18181b; color: #fff; border-radius: 12px; padding: 8px 12px; }
</style></head><body><div id="list"><div id="col"><div class="user">Stream please</div><div id="answer"></div></div></div><script>
  ${TOKEN_SOURCE}
  const list = document.getElementById('list');
  const answer = document.getElementById('answer');
  let p = null;
  const add = (text) => {
    if (text.includes('\`\`\`') || text.includes('|')) {
      const pre = document.createElement('pre');
      pre.textContent = text.trim();
      answer.append(pre);
      p = null;
      return;
    }
    if (!p) answer.append((p = document.createElement('p')));
    const bold = /^\\*\\*(.*)\\*\\* $/.exec(text);
    const code = /^\`(.*)\` $/.exec(text);
    if (bold || code) {
      const el = document.createElement(bold ? 'strong' : 'code');
      el.textContent = (bold || code)[1];
      p.append(el, ' ');
    } else p.append(text.replace(/\\n/g, ''));
    if (text.endsWith('\\n\\n')) p = null;
  };
  let follow = 0;
  const keepAtBottom = () => { if (!follow) follow = requestAnimationFrame(() => { follow = 0; list.scrollTop = list.scrollHeight; }); };
  const frames = (count) => new Promise((done) => {
    const gaps = [];
    let last = performance.now();
    const tick = (t) => { gaps.push(t - last); last = t; if (gaps.length < count) requestAnimationFrame(tick); else done(gaps.slice(1)); };
    requestAnimationFrame(tick);
  });
  setTimeout(async () => {
    const idle = (await frames(120)).sort((a, b) => a - b);
    const gaps = [];
    let last = performance.now();
    let on = true;
    const late = [];
    let sent = 0;
    const tick = (t) => { gaps.push(t - last); if (sent >= ${total} / 2) late.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    const timer = setInterval(() => {
      for (let k = 0; k < 20 && sent < ${total}; k++, sent++) add(token(sent));
      keepAtBottom();
      if (sent < ${total}) return;
      clearInterval(timer);
      add(' END-OF-STREAM');
      keepAtBottom();
      setTimeout(() => {
        on = false;
        window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ idleMedian: idle[idle.length >> 1], maxGap: Math.max(...gaps.slice(1)), lateGap: Math.max(...late), frames: gaps.length }));
      }, 500);
    }, 10);
  }, 1000);
</script></body></html>`;

/** One run of the bare page: its figures, or null when the bare web view is not built. */
function bareRun(folder) {
  if (!fs.existsSync(bare)) return Promise.resolve(null);
  const page = path.join(folder, 'bare-stream.html');
  fs.writeFileSync(page, barePage(TOKENS));
  return new Promise((resolve, reject) => {
    execFile(bare, [page], { timeout: 120_000, env: { ...process.env, HOME: folder, XDG_CACHE_HOME: path.join(folder, 'cache'), XDG_DATA_HOME: path.join(folder, 'data') } }, (error, stdout) => {
      if (error) return reject(new Error(`bare web view: ${error.message}`));
      resolve(JSON.parse(stdout.trim().split('\n').pop()));
    });
  });
}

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
  ${TOKEN_SOURCE}
  const gaps = [];
  let last = performance.now();
  let on = true;
  // Gaps in the stream's second half apart: the turn's first frames and its
  // first code block and table draw what the page has not drawn before.
  const late = [];
  const tick = (t) => { gaps.push(t - last); if (sent >= total / 2) late.push(t - last); last = t; if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let sent = 0;
  let away = 0;
  const timer = setInterval(() => {
    const batch = [];
    for (let k = 0; k < 20 && sent < total; k++, sent++) batch.push({ event: 'sidecar:token', payload: { text: token(sent) } });
    window.__nalvoIpc.dispatch(batch);
    // The list's jump button: the list thinks the user scrolled away.
    if (document.querySelector('[data-testid="message-list"] ~ * button')) away++;
    if (sent < total) return;
    clearInterval(timer);
    window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: ' END-OF-STREAM' } }]);
    setTimeout(() => { on = false; done(JSON.stringify({ maxGap: Math.max(...gaps.slice(1)), lateGap: Math.max(...late), frames: gaps.length, away: away / Math.ceil(total / 20) })); }, 500);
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
const floors = [];
for (let run = 0; run < RUNS; run++) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'nalvo-bare-stream-'));
  try {
    floors.push(await bareRun(folder));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
  const work = workFolder('nalvo-turn-bench-', path.join(here, '../../tests/fixtures/fake-engine.js'));
  const session = await openSignedIn({ program, work });
  try {
    const { client } = session;
    const js = (src, args = []) => client.executeScript(src, args);
    // The floor with nothing on screen moving; then the turn's own wait for
    // its first token, whose spinner and dots animate.
    await composerShown(client);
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
    results.push({ frameWindows: windows(perFrame.faults), endCpu: beforeEnd && afterEnd ? afterEnd.cpuMs - beforeEnd.cpuMs : NaN, endWindows: beforeEnd && afterEnd ? windows(afterEnd.faults - beforeEnd.faults) : NaN, idleMedian: idle.median, idleMax: idle.max, waitMedian: waiting.median, waitMax: waiting.max, frames: s.frames, frameCpu: perFrame.cpu, frameFaults: perFrame.faults, stream: s.maxGap, late: s.lateGap, away: s.away, drawn: f.drawnMs, end: f.maxGap, gap: f.gap });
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
if (floors.every(Boolean)) {
  // Each run beside its own floor, so a machine busy for a while weighs on both.
  const spread = (v, digits, unit) => {
    const x = [...v].sort((a, b) => a - b);
    return `${x[x.length >> 1].toFixed(digits)}${unit} (${x[0].toFixed(digits)}-${x[x.length - 1].toFixed(digits)})`;
  };
  console.log(`  bare page, the same stream      longest frame ${spread(floors.map((f) => f.maxGap), 0, ' ms')}, in its second half ${spread(floors.map((f) => f.lateGap), 0, ' ms')}; idle median gap ${floors.map((f) => f.idleMedian.toFixed(0)).join(', ')} ms`);
  console.log(`  longest streamed frame / bare   ${spread(results.map((r, i) => r.stream / floors[i].maxGap), 2, 'x')}, paired by run (aim: 1.5x)`);
  console.log(`  the same, second half           ${spread(results.map((r, i) => r.late / floors[i].lateGap), 2, 'x')}: program ${range('late')}, past the first code block and table`);
} else {
  console.log(`  bare page floor                 not run: ${bare} is not built`);
}
console.log(`  web process per streamed frame  CPU ${range('frameCpu')}, page faults ${range('frameFaults', 0, '')} = ${range('frameWindows', 2, '')} windows of fresh pixels (${results.map((r) => r.frames).join(', ')} frames)`);
console.log(`  end of the turn                 drawn after ${range('drawn')}, longest frame ${range('end')} (aim: 50 ms)`);
console.log(`  web process for the turn's end CPU ${range('endCpu')}, ${range('endWindows', 2, '')} windows of fresh pixels, until half a second after it is drawn`);
console.log(`  list at its bottom afterwards   ${results.every((r) => r.gap <= 2) ? 'yes' : `no: ${results.map((r) => r.gap).join(', ')} px above`}`);
