// Tables as users get them (real-texts.js): one answer of 40 tables of 190
// rows, 10,000 tiny tables, one row of 5,000 columns and one of 20,000 (past
// the parse's budget: drawn as written). Each arrives as one token and in 40
// pieces, and is restored as a session of 4 such answers; the figure is the
// longest gap between frames until it is drawn and the page is quiet, next to
// its floor in the same run: the same page drawing plain text of the same
// size (the table's cells as lines of prose).
// Run from ui/ after a build: node bench/tables.mjs [name filter]
import { createRequire } from 'node:module';
import { answerInPage, frameFigures, ms, pageBench, restoreInPage, restoreStorage, startTurn } from './page.mjs';

const require = createRequire(import.meta.url);
const { tableAnswers } = require('../../tests/fixtures/real-texts.js');

const ONLY = process.argv[2];
/** The aim: no gap between frames over this. */
const AIM_MS = 250;

const TABLES = tableAnswers.map((t) => [t.name, t.text]);

/** The floor: the same characters as prose, no table syntax left (no pipes, no rules that would be headings or breaks). */
const asProse = (text) => text.replace(/\|/g, ' ').replace(/-/g, 'x').replace(/\*/g, ' ');

const RESTORED = 4;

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
        figures[kind] = await page.evaluate(answerInPage, { text, pieces, sessionId, end: '\n\nEND-OF-ANSWER', settleMs: 300 });
        await page.close();
      }
      const { table: t, floor: f } = figures;
      const label = pieces === 1 ? 'as one token' : 'in 40 pieces';
      console.log(`  ${label.padEnd(14)} longest gap ${ms(gap(t))} (floor ${ms(gap(f))}), drawn after ${ms(t.drawn)} (floor ${ms(f.drawn)}); frames ${frameFigures(t.frames)}`);
      if (gap(t) > AIM_MS) missed.push(`${name} ${label}`);
    }
    const figures = {};
    for (const [kind, text] of [['table', table], ['floor', prose]]) {
      const page = await open(restoreStorage(text, RESTORED));
      figures[kind] = await page.evaluate(restoreInPage, { count: RESTORED, held: true, settleMs: 500 });
      await page.close();
    }
    const { table: t, floor: f } = figures;
    console.log(`  ${`${RESTORED} restored`.padEnd(14)} longest gap ${ms(gap(t))} (floor ${ms(gap(f))}), all drawn after ${ms(t.drawn)} (floor ${ms(f.drawn)})`);
    if (gap(t) > AIM_MS) missed.push(`${name} restored`);
  }
  console.log(missed.length ? `  over the aim: ${missed.join('; ')}` : `  every gap within ${AIM_MS} ms`);
});
