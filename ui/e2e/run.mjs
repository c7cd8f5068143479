// Browser tests of the built page: `node e2e/run.mjs` from ui/.
import { launchBrowser, serveDist } from './harness.mjs';
import { journeys as main } from './journeys.e2e.mjs';
import { journeys as panels } from './palette.e2e.mjs';
import { journeys as views } from './views.e2e.mjs';
import { accountJourneys } from './account.e2e.mjs';
import { journeys as theme } from './theme.e2e.mjs';
import { journeys as zoom } from './zoom.e2e.mjs';
import { journeys as hostile } from './hostile.e2e.mjs';
import { journeys as focus } from './focus.e2e.mjs';
import { journeys as saved } from './saved.e2e.mjs';
import { journeys as byView } from './byview.e2e.mjs';
import { journeys as hardStop } from './hardstop.e2e.mjs';

const journeys = [...main, ...panels, ...views, ...accountJourneys, ...theme, ...zoom, ...hostile, ...focus, ...saved, ...hardStop, ...byView];

const only = process.argv[2];
const server = await serveDist();
const browser = await launchBrowser();
let passed = 0;
let failed = 0;
try {
  for (const j of journeys) {
    if (only && !j.name.includes(only)) continue;
    try {
      await j.run(browser, server.url);
      passed++;
      console.log(`ok    ${j.name}`);
    } catch (e) {
      failed++;
      console.log(`FAIL  ${j.name}\n      ${String(e?.stack ?? e).split('\n').join('\n      ')}`);
    }
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 ? 1 : 0);
