// Journeys of the sign-in gate, the settings dialog and the update notice, against the fake bridge.
import { answer, assert, assertEqual, calls, drawn, emit, openPage, waitFor } from './harness.mjs';

const EN = { 'nalvo-ui': { language: 'en' } };
const GATE = '[data-testid="sign-in-gate"]';
const callsOf = async (page, cmd) => (await calls(page)).filter((c) => c.cmd === cmd);
const waitForCall = (page, cmd, pred = () => true) => waitFor(async () => (await callsOf(page, cmd)).find(pred), { what: `a "${cmd}" call` });
const visible = (page, sel) => page.locator(sel).isVisible();

export const accountJourneys = [
  {
    name: 'sign in: no token shows the sign-in card; the browser sign-in and its events',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, { storage: EN, signedOut: true });
      await waitFor(async () => (await page.locator(GATE).getAttribute('data-phase')) === 'unauthenticated', { what: 'the sign-in card' });
      assert(await page.getByText('Sign in to Nalvo Desktop').isVisible(), 'sign-in title');
      assertEqual(await page.locator('[data-testid="sign-in-error"]').count(), 0, 'no error box at first');
      const saved = await callsOf(page, 'save_auth_token_for_env');
      assert(saved.some((c) => c.args.token === ''), 'the empty token is saved');

      await page.getByText('Sign in in Browser').click();
      const start = await waitForCall(page, 'start_login_flow');
      assertEqual(start.args.envKey, 'prod', 'environment key');
      assertEqual(start.args.locale, 'en', 'locale');
      await emit(page, 'auth:login-error', { message: 'The callback port is busy' });
      await page.getByText('Error: The callback port is busy').waitFor();

      await page.getByText('Sign in in Browser').click();
      await waitFor(async () => (await callsOf(page, 'start_login_flow')).length === 2, { what: 'a second sign-in' });
      await answer(page, 'get_auth_token_for_env', { ok: true, value: 'fresh-token' });
      await emit(page, 'auth:login-callback', {});
      await page.waitForSelector(GATE, { state: 'detached' });
      const kept = await callsOf(page, 'save_auth_token_for_env');
      assertEqual(kept.at(-1).args, { envKey: 'prod', token: 'fresh-token' }, 'the verified token is saved');
      // A late time-out of the finished sign-in signs nobody out.
      await emit(page, 'auth:login-error', { message: 'timed out' });
      await drawn(page);
      assertEqual(await page.locator(GATE).count(), 0, 'still signed in');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'settings: dark at once, language relabels, Test API green and red, Save order, Cancel drops the key',
    async run(browser, url) {
      const { page, faults } = await openPage(browser, url, {
        storage: EN,
        answers: { get_api_key: { ok: true, value: 'sk-stored' }, test_api: { ok: true, value: { ok: true, message: 'ok', model: 'm', requestId: 'r' } } },
      });
      const open = async () => {
        await page.locator('[data-testid="top-bar"] button[title]').last().click();
        await page.waitForSelector('[data-testid="settings-dialog"]');
      };
      await open();
      await waitFor(async () => (await page.inputValue('#settings-api-key')) === 'sk-stored', { what: 'the stored key' });
      await page.locator('[data-theme="dark"]').click();
      assert(await page.evaluate(() => document.documentElement.classList.contains('dark')), 'dark applied at once');
      await page.locator('[data-language="zh"]').click();
      await page.getByText('设置', { exact: true }).waitFor();
      await waitForCall(page, 'set_config', (c) => c.args.key === 'language' && c.args.value === 'zh');
      await page.locator('[data-language="en"]').click();
      await page.getByText('Settings', { exact: true }).waitFor();

      await page.getByText('Test API', { exact: true }).click();
      await page.locator('[data-testid="settings-test-result"][data-kind="success"]').waitFor();
      await answer(page, 'test_api', { ok: false, error: 'The API key was rejected' });
      await page.getByText('Test API', { exact: true }).click();
      await page.getByText('Connection failed: The API key was rejected').waitFor();

      // Cancel drops a typed key.
      await page.fill('#settings-api-key', 'sk-dropped');
      await page.getByText('Cancel', { exact: true }).click();
      await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
      assertEqual((await callsOf(page, 'save_api_key')).length, 0, 'no key saved on Cancel');
      await open();
      await waitFor(async () => (await page.inputValue('#settings-api-key')) === 'sk-stored', { what: 'the stored key again' });

      await page.fill('#settings-api-key', ' sk-new ');
      await page.locator('[data-level="bypass"]').click();
      await page.locator('[data-engine="baidu"]').click();
      const before = (await calls(page)).length;
      await page.getByText('Save', { exact: true }).click();
      await page.waitForSelector('[data-testid="settings-dialog"]', { state: 'detached' });
      const after = (await calls(page)).slice(before);
      assertEqual(after.filter((c) => c.cmd === 'save_api_key').map((c) => c.args), [{ key: 'sk-new' }], 'the key goes to the host');
      assertEqual(
        after.filter((c) => c.cmd === 'set_config').map((c) => `${c.args.key}=${c.args.value}`),
        ['apiKey=sk-new', 'baseUrl=https://api.nalvo.example/v1', 'theme=dark', 'showThinking=false', 'language=en', 'cuaMode=fast', 'permissionMode=bypass', 'searchEngine=baidu'],
        'set_config order',
      );
      const stored = await page.evaluate(() => JSON.stringify({ ...localStorage }));
      assert(!stored.includes('sk-new') && !stored.includes('sk-stored'), 'no API key in web storage');
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
  {
    name: 'update: 9.9.9 shows the badge and the dialog; ignore survives a reload; a failed upgrade keeps the dialog',
    async run(browser, url) {
      const setup = {
        storage: EN,
        answers: {
          'plugin:app|version': { ok: true, value: '3.0.3-alpha.10' },
          check_for_update: { ok: true, value: { version: '9.9.9', notes: 'Line one\n  <b>two</b>', baseVersion: '9.9.9', buildVersion: 1, publishedAt: '', artifactPath: null } },
          install_update_and_restart: { ok: false, error: 'installer not signed' },
        },
      };
      const { page, faults } = await openPage(browser, url, setup);
      await page.locator('[data-testid="update-dialog"]').waitFor();
      assert(await visible(page, '[data-testid="update-badge"]'), 'badge shown');
      assertEqual(await page.locator('[data-testid="update-notes"]').innerText(), 'Line one\n  <b>two</b>', 'notes as text');
      let alertText = null;
      page.on('dialog', (d) => {
        alertText = d.message();
        void d.accept();
      });
      await page.getByText('Upgrade & Restart').click();
      await waitFor(() => alertText !== null, { what: 'the failure alert' });
      assertEqual(alertText, 'Upgrade failed: installer not signed', 'localised failure text');
      assertEqual((await callsOf(page, 'install_update_and_restart')).at(-1).args, { artifactPath: null }, 'artifact path');
      assert(await visible(page, '[data-testid="update-dialog"]'), 'the dialog stays after a failure');

      await page.getByText("Don't remind for this version").click();
      await page.waitForSelector('[data-testid="update-dialog"]', { state: 'detached' });
      await page.reload();
      // The badge comes with the check's answer, drawn at once with the dialog it would open.
      await page.locator('[data-testid="update-badge"]').waitFor();
      await waitForCall(page, 'check_for_update');
      assertEqual(await page.locator('[data-testid="update-dialog"]').count(), 0, 'no dialog for an ignored version');
      await page.locator('[data-testid="update-badge"]').click();
      await page.locator('[data-testid="update-dialog"]').waitFor();
      assertEqual(faults, [], 'no policy faults');
      await page.close();
    },
  },
];
