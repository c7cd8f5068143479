// Shared by the window benchmarks: a signed-in window, the first turn, and the
// web process's CPU time and page faults from /proc, where a long frame goes
// when the page's own script is not the cost.
import fs from 'node:fs';
import path from 'node:path';
import { openProgram, recordingBrowser, seedStoredSessions, signInThroughStandIn, sleep, startStandIn } from '../../tests/window/driver.mjs';

/**
 * The program signed in through the account stand-in, as a user has it: the
 * sign-in gate covers the window with a blurred card until then, and every
 * repaint under it repaints the blur, which is not what a turn costs.
 * close() ends the program and the stand-in. BENCH_LOG=1 shows the program's
 * own output, which says why a sign-in failed (the keyring, mostly).
 */
export async function openSignedIn({ program, work }) {
  const standIn = await startStandIn({ immediate: true });
  const browser = recordingBrowser(work);
  // The page's storage in the run's own folder: the keyring's wrapper names
  // one data folder for the whole step, and a run would else open on the
  // conversations the run before left.
  const env = { ...browser.env, XDG_DATA_HOME: path.join(work, 'data'), XDG_CACHE_HOME: path.join(work, 'cache') };
  let session;
  try {
    session = await openProgram({ program, work, env, stdio: process.env.BENCH_LOG ? ['ignore', 'inherit', 'inherit'] : 'ignore' });
    await signInThroughStandIn(session.client, standIn, browser, session.origin);
  } catch (e) {
    await session?.close();
    standIn.stop();
    throw e;
  }
  return {
    ...session,
    close: async () => {
      await session.close();
      standIn.stop();
    },
  };
}

/**
 * The program on stored sessions after a restart, as a user comes back to
 * them: signed in through the stand-in, the sessions written, the program
 * ended hard and started again. The page's storage stays in the run's
 * folder (see openSignedIn).
 */
export async function openOnStored({ program, work, browser, standIn, stored }) {
  const env = { ...browser.env, XDG_DATA_HOME: path.join(work, 'data'), XDG_CACHE_HOME: path.join(work, 'cache') };
  const open = () => openProgram({ program, work, env, stdio: process.env.BENCH_LOG ? ['ignore', 'inherit', 'inherit'] : 'ignore' });
  const first = await open();
  try {
    await signInThroughStandIn(first.client, standIn, browser, first.origin);
    await seedStoredSessions(first.client, work, JSON.stringify(stored), stored.sessions.chat[0].title);
  } finally {
    await first.close();
  }
  return open();
}

/** Waits for the composer to show. */
export async function composerShown(client) {
  while (!(await client.executeScript('return !!document.querySelector("[data-testid=composer-input]")', []))) await sleep(100);
}

/** Waits for the composer, sends the first message and waits for it to show. */
export async function startTurn(client, text = 'Stream please') {
  await composerShown(client);
  const input = await client.findElement('css selector', '[data-testid="composer-input"]');
  await client.elementSendKeys(Object.values(input)[0], `${text}\uE007`);
  while (!(await client.executeScript('return document.querySelectorAll("[data-role=user]").length > 0', []))) await sleep(50);
}

const childrenOf = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
};
const treeOf = (pid) => [pid, ...childrenOf(pid).flatMap(treeOf)];
export function webProcess(rootPid) {
  for (const p of treeOf(rootPid)) {
    try {
      if (fs.readFileSync(`/proc/${p}/comm`, 'utf8').trim() === 'WebKitWebProces') return p;
    } catch {}
  }
  return null;
}
export function usage(pid) {
  if (!pid) return null;
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { cpuMs: ((Number(f[11]) + Number(f[12])) * 1000) / 100, faults: Number(f[7]) };
  } catch {
    return null;
  }
}
