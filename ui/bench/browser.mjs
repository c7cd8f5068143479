// Chromium for the page benchmarks. On a busy machine a page can take far
// longer than Playwright's 30 s default to come up, so no wait here has a
// fixed limit; a page that throws or crashes ends the run with the reason
// instead (bench/run bounds the whole step).
import { launchBrowser } from '../e2e/harness.mjs';

export async function benchBrowser(name) {
  const browser = await launchBrowser();
  browser.context.setDefaultTimeout(0);
  let stopping = false;
  const stop = (why) => {
    if (stopping) return;
    stopping = true;
    console.error(`${name}: could not finish: ${why}`);
    browser.close().finally(() => process.exit(1));
  };
  browser.context.on('page', (page) => {
    page.on('pageerror', (e) => stop(`the page threw: ${e.message}`));
    page.on('crash', () => stop('the page crashed'));
  });
  return browser;
}
