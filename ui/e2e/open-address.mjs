// Opens one address in Debian's chromium, as the system browser would open
// it, and prints one JSON line: where the tab's address ended up once the
// page had loaded, the page's text, and any script error. For host tests of
// the pages the program serves to the browser itself (the sign-in callback).
// Usage: node e2e/open-address.mjs <address>
import { launchBrowser } from './harness.mjs';

const [address] = process.argv.slice(2);
const browser = await launchBrowser();
try {
  const page = await browser.context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  await page.goto(address, { waitUntil: 'load' });
  const href = await page.evaluate(() => location.href);
  const text = await page.innerText('body');
  console.log(JSON.stringify({ href, text, errors }));
} finally {
  await browser.close();
}
