// Tables as users get them: one answer of 40 tables of 190 rows, 10,000 tiny
// tables, one row of 20,000 columns. Each arrives as one token and in 40
// pieces, and is restored as a session of 4 such answers; the figure is the
// longest gap between frames until it is drawn and the page is quiet, next to
// its floor in the same run: the same page drawing plain text of the same
// size (the table's cells as lines of prose).
// Run from ui/ after a build: node bench/tables.mjs [name filter]
import { frameFigures, ms, pageBench, startTurn } from './page.mjs';

const ONLY = process.argv[2];
/** The aim: no gap between frames over this. */
const AIM_MS = 250;

const TABLES = [
  ['40 tables of 190 rows', () => Array.from({ length: 40 }, (_, t) => `Table ${t}:\n\n| a | b | c |\n|---|---|---|\n` + Array.from({ length: 190 }, (_, i) => `| ${t}.${i} | *${i}* | x |\n`).join('') + '\n').join('')],
  ['10,000 tiny tables', () => Array.from({ length: 10_000 }, (_, t) => `| table | ${t} |\n|---|---|\n| cell | **${t}** |\n`).join('\n')],
  ['a row of 20,000 columns', () => ['| h', '|---', '| 1'].map((c) => Array.from({ length: 20_000 }, (_, i) => `${c}${c.endsWith('-') ? '' : i} `).join('') + '|\n').join('')],
];

/** The floor: the same characters as prose, no table syntax left (no pipes, no rules that would be headings or breaks). */
const asProse = (text) => text.replace(/\|/g, ' ').replace(/-/g, 'x').replace(/\*/g, ' ');

/** Runs in the page: the text as one token, or in `pieces` tokens one a frame; the gaps between frames until it is drawn. */
function answerInPage({ text, pieces, sessionId }) {
  const marker = 'END-OF-ANSWER';
  const step = Math.ceil(text.length / pieces);
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    let sent = 0;
    const shown = () => document.querySelector('[data-live] .message-content')?.textContent.trimEnd().endsWith(marker) && !document.querySelector('[data-md-pending]');
    const next = () => {
      const last = sent + step >= text.length;
      window.__nalvoIpc.dispatch([{ event: 'sidecar:token', payload: { text: text.slice(sent, sent + step) + (last ? `\n\n${marker}` : ''), sessionId } }]);
      sent += step;
      if (!last) return requestAnimationFrame(next);
      const wait = () => {
        if (!shown()) return requestAnimationFrame(wait);
        const drawn = performance.now() - start;
        setTimeout(() => {
          probe.stop();
          done({ drawn, frames: probe.frames.slice(1) });
        }, 300);
      };
      requestAnimationFrame(wait);
    };
    next();
  });
}

/** Runs in the page: opens the restored session; the gaps between frames until all of it is drawn, ahead of the view too. */
function restoreInPage(count) {
  return new Promise((done) => {
    const probe = window.__probe(true);
    const start = performance.now();
    [...document.querySelectorAll('[data-testid="session-row"]')].find((r) => r.textContent.includes('Restored')).click();
    const wait = () => {
      if (document.querySelectorAll('[data-role="assistant"]').length < count || document.querySelector('[data-md-pending], [data-md-held]')) return requestAnimationFrame(wait);
      const drawn = performance.now() - start;
      setTimeout(() => {
        probe.stop();
        done({ drawn, frames: probe.frames.slice(1) });
      }, 500);
    };
    requestAnimationFrame(wait);
  });
}

const RESTORED = 4;
function restoreStorage(text) {
  const messages = Array.from({ length: RESTORED }, (_, i) => [
    { id: `u${i}`, role: 'user', content: `Question ${i}`, timestamp: 1_700_000_000_000 + 2 * i },
    { id: `a${i}`, role: 'assistant', content: `Answer ${i}:\n\n${text}`, timestamp: 1_700_000_000_001 + 2 * i },
  ]).flat();
  const session = (id, title, count) => ({ id, mode: 'chat', title, createdAt: 1, updatedAt: 1, messageCount: count, workDir: null, pinned: false });
  return {
    'nalvo-ui': { language: 'en' },
    'nalvo-sessions': {
      sessions: { chat: [session('empty', 'Empty', 0), session('restored', 'Restored', messages.length)], cowork: [], code: [], cua: [] },
      activeSessionId: { chat: 'empty', cowork: null, code: null, cua: null },
      messages: { empty: [], restored: messages },
    },
  };
}

const gap = (r) => Math.max(0, ...r.frames);

await pageBench('tables', async (open) => {
  console.log(`tables: the longest gap between frames until drawn (aim: ${AIM_MS} ms), against plain text of the same size in the same run`);
  const missed = [];
  for (const [name, make] of TABLES) {
    if (ONLY && !name.includes(ONLY)) continue;
    const table = make();
    const prose = asProse(table);
    console.log(`${name} (${table.length} characters)`);
    for (const pieces of [1, 40]) {
      const figures = {};
      for (const [kind, text] of [['table', table], ['floor', prose]]) {
        const page = await open({ 'nalvo-ui': { language: 'en' } });
        const sessionId = await startTurn(page, 'Answer please');
        figures[kind] = await page.evaluate(answerInPage, { text, pieces, sessionId });
        await page.close();
      }
      const { table: t, floor: f } = figures;
      const label = pieces === 1 ? 'as one token' : 'in 40 pieces';
      console.log(`  ${label.padEnd(14)} longest gap ${ms(gap(t))} (floor ${ms(gap(f))}), drawn after ${ms(t.drawn)} (floor ${ms(f.drawn)}); frames ${frameFigures(t.frames)}`);
      if (gap(t) > AIM_MS) missed.push(`${name} ${label}`);
    }
    const figures = {};
    for (const [kind, text] of [['table', table], ['floor', prose]]) {
      const page = await open(restoreStorage(text));
      figures[kind] = await page.evaluate(restoreInPage, RESTORED);
      await page.close();
    }
    const { table: t, floor: f } = figures;
    console.log(`  ${`${RESTORED} restored`.padEnd(14)} longest gap ${ms(gap(t))} (floor ${ms(gap(f))}), all drawn after ${ms(t.drawn)} (floor ${ms(f.drawn)})`);
    if (gap(t) > AIM_MS) missed.push(`${name} restored`);
  }
  console.log(missed.length ? `  over the aim: ${missed.join('; ')}` : `  every gap within ${AIM_MS} ms`);
});
