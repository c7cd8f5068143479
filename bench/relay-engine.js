// Engine for the relay benchmark. A "switchModel" request names a run:
//   "flat:<text bytes>:<events>"          token events written as fast as the pipe takes them
//   "paced:<text bytes>:<per second>:<s>" token events at a steady rate
// Each token carries t, its write time in wall-clock ms with sub-ms digits, and
// i, its number. A "benchDone" event follows the last one.
const readline = require('node:readline');
const { performance } = require('node:perf_hooks');

// High-resolution clock pinned to the wall clock: at the instant Date.now()
// ticks, wall = Date.now() exactly; the median over several ticks is the offset.
function wallOffset() {
  const offs = [];
  for (let k = 0; k < 15; k++) {
    const d0 = Date.now();
    let d, h;
    do {
      h = performance.timeOrigin + performance.now();
      d = Date.now();
    } while (d === d0);
    offs.push(h - d);
  }
  offs.sort((a, b) => a - b);
  return offs[Math.floor(offs.length / 2)];
}
const offset = wallOffset();
const now = () => performance.timeOrigin + performance.now() - offset;

const words = ['the', ' model', ' reads', ' a', ' file', ',', ' then', ' writes', ' code', '.', '\n', ' and', ' tests'];
function textOf(bytes, i) {
  let s = '';
  for (let k = i; s.length < bytes; k++) s += words[k % words.length];
  return s.slice(0, bytes);
}

function line(event, data) {
  return JSON.stringify({ event, data }) + '\n';
}
let lineBytes = 0;
function token(text, i) {
  const l = line('token', { text, sessionId: 'relay-bench', i, t: now() });
  lineBytes += Buffer.byteLength(l);
  return l;
}
const write = (s) => process.stdout.write(s);
const drained = () => new Promise((r) => process.stdout.once('drain', r));

async function flat(bytes, count) {
  const texts = Array.from({ length: 16 }, (_, k) => textOf(bytes, k));
  lineBytes = 0;
  const t0 = now();
  // Waits whenever the stream buffers, so no stamp is taken long before its write.
  for (let i = 0; i < count; i++) if (!write(token(texts[i % texts.length], i))) await drained();
  write(line('benchDone', { run: 'flat', count, lineBytes, t0, t1: now() }));
}

function paced(bytes, rate, seconds) {
  const texts = Array.from({ length: 16 }, (_, k) => textOf(bytes, k));
  const count = Math.round(rate * seconds);
  lineBytes = 0;
  const t0 = now();
  let sent = 0;
  const tick = () => {
    const due = Math.min(count, Math.floor(((now() - t0) * rate) / 1000) + 1);
    while (sent < due) write(token(texts[sent % texts.length], sent++));
    if (sent < count) setTimeout(tick, 0);
    else write(line('benchDone', { run: 'paced', count, lineBytes, t0, t1: now() }));
  };
  tick();
}

readline.createInterface({ input: process.stdin }).on('line', (l) => {
  let msg;
  try {
    msg = JSON.parse(l);
  } catch {
    return;
  }
  if (msg.method !== 'switchModel') return;
  const [run, ...n] = String(msg.params?.model ?? '').split(':');
  const [a, b, c] = n.map(Number);
  if (run === 'flat') flat(a, b);
  else if (run === 'paced') paced(a, b, c);
});
