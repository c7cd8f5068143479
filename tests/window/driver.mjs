// Starting the program under WebKitWebDriver, shared by the window tests and
// the benchmarks that drive the real window.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const requireFromUi = createRequire(path.join(here, '../../ui/package.json'));
const { default: WebDriver } = await import(pathToFileURL(requireFromUi.resolve('webdriver')).href);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A fresh folder with the engine placed where the program finds it
// (./sidecar/nalvo-engine.js); it also serves as HOME, so logs stay inside.
export function workFolder(prefix, engine) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.mkdirSync(path.join(work, 'sidecar'));
  fs.copyFileSync(engine, path.join(work, 'sidecar', 'nalvo-engine.js'));
  return work;
}

const freePort = () =>
  new Promise((resolve) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });

// Starts the driver and through it the program with --automation. close()
// ends the session and the driver's whole process group, program included.
export async function openProgram({ program, work, env = {}, stdio = 'ignore', logLevel = 'silent' }) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    cwd: work,
    // No update check leaves the machine unless a test points it at its own server.
    env: { ...process.env, HOME: work, NALVO_UPDATE_METADATA_URL: ' ', ...env },
    detached: true,
    stdio,
  });
  let client = null;
  const close = async () => {
    if (client) await client.deleteSession().catch(() => {});
    try {
      process.kill(-driver.pid, 'SIGKILL');
    } catch {}
  };
  try {
    for (let t = 0; ; t++) {
      try {
        await fetch(`http://127.0.0.1:${port}/status`);
        break;
      } catch {
        if (t > 200) throw new Error('the driver did not start');
        await sleep(50);
      }
    }
    client = await WebDriver.newSession({
      hostname: '127.0.0.1',
      port,
      path: '/',
      logLevel,
      connectionRetryCount: 0,
      capabilities: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } },
    });
  } catch (e) {
    await close();
    throw e;
  }
  // Calls the host from the page and returns its raw reply. The reply travels
  // back as JSON text: the driver client takes an object with an "error"
  // member for a failure of its own.
  const call = async (cmd, args) =>
    JSON.parse(
      await client.executeAsyncScript(
        'const [cmd, args, done] = arguments;' +
          'window.webkit.messageHandlers.nalvo.postMessage({cmd, args})' +
          '.then((r) => done(typeof r === "string" ? r : JSON.stringify(r)), (e) => done(JSON.stringify({thrown: String(e)})));',
        [cmd, args],
      ),
    );
  return { client, driver, call, close };
}
