// A minimal engine for the window tests: writes every input line to the file
// named by NALVO_FAKE_ENGINE_LOG and answers each with an "echo" event.
const fs = require('node:fs');
const readline = require('node:readline');

const log = process.env.NALVO_FAKE_ENGINE_LOG;
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (log) fs.appendFileSync(log, line + '\n');
  let method = null;
  try {
    method = JSON.parse(line).method ?? null;
  } catch {}
  process.stdout.write(JSON.stringify({ event: 'echo', data: { method } }) + '\n');
});

// Ends with status 3 once the file named by NALVO_FAKE_ENGINE_END_FILE
// appears (removing it), so that a journey can have the engine started again.
const endFile = process.env.NALVO_FAKE_ENGINE_END_FILE;
if (endFile) {
  setInterval(() => {
    if (!fs.existsSync(endFile)) return;
    fs.rmSync(endFile, { force: true });
    process.exit(3);
  }, 100);
}
