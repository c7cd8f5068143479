// Engine commands and the host's own commands. What a lost engine does to the
// page's state is not decided here: the stores install it with onChannelClosed.
// The engine calls' console lines carry "[useSidecar]", as every line about the
// engine does, whatever module writes it; this layer's own lines carry "[host]".

import { loadShellApi } from './bridge';
import { readText, storage } from '../common/storage';
import { errorKind } from './errors';
import type { CommandAnswer, CommandArgs, CommandName, KeyboardInputStatus, TestApiAnswer } from './protocol';

export type { CommandAnswer, CommandArgs, CommandName, KeyboardInputStatus, TestApiAnswer } from './protocol';

export const DEFAULT_MODEL = 'nalvo-tidewell';
export const SELECTED_MODEL_KEY = 'nalvo_selected_model';
/** Where older builds kept the API key in the clear; moved to the credential store once. */
export const LEGACY_API_KEY_KEY = 'nalvo_api_key';
export const BASE_URL_KEY = 'nalvo_settings_base_url';
export const SEARCH_ENGINE_KEY = 'nalvo_search_engine';
export const PERMISSION_LEVEL_KEY = 'nalvo_permission_level';
export const DISCONNECT_EVENT = 'nalvo:sidecar-disconnected';
export const OPEN_WORKDIR_SELECTOR_EVENT = 'nalvo:open-workdir-selector';
export const DISCONNECT_GUARD_MS = 1200;

let channelClosedReported = false;

/** What a call that found the engine's channel closed does; `source` names the call. */
export type ChannelClosedHandler = (source: string, command: CommandName | null, args: Record<string, unknown>) => void;
let channelClosed: ChannelClosedHandler = () => {};

/** Installed once by the stores, which end the running turns. */
export function onChannelClosed(handler: ChannelClosedHandler): void {
  channelClosed = handler;
}

/** Cleared by every "sidecar:restarted", so each outage is reported once. */
export function clearChannelClosedReported(): void {
  channelClosedReported = false;
}

/** For tests: forget the last outage. */
export function resetCommandReport(): void {
  channelClosedReported = false;
}

/** Whether the call failed because the engine side is gone: told by the host's kind of error. */
export function isChannelClosedError(error: unknown): boolean {
  return errorKind(error) === 'channel_closed';
}

/** Absent members are left out, so the host reads null for them. */
function compact(args: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(args)) if (v !== undefined) out[k] = v;
  return out;
}

/** Arguments may be left out only where a command takes none that are required. */
type ArgsParam<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/**
 * Calls an engine command. A closed channel is handled here and answers
 * undefined; any other failure is logged and passed on.
 */
export async function invokeCommand<C extends CommandName>(
  command: C,
  ...[args = {} as CommandArgs<C>]: ArgsParam<C>
): Promise<CommandAnswer<C> | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  const leaving = announceLeaving(command);
  if (leaving) await leaving;
  try {
    return (await api.invoke(command, compact(args))) as CommandAnswer<C>;
  } catch (error) {
    if (!isChannelClosedError(error)) {
      console.error(`[useSidecar] invoke ${command} failed:`, error);
      throw error;
    }
    channelClosed(`invoke:${command}`, command, args as Record<string, unknown>);
    if (!channelClosedReported) {
      const key = 'key' in args && typeof args.key === 'string' && command === 'set_config' ? ` key=${args.key}` : '';
      console.warn(`[useSidecar] ${command}${key} ignored: channel closed (backend restarting or app shutting down)`);
      channelClosedReported = true;
    }
    return undefined;
  }
}

/** Commands after which the page may be gone: what waits to be saved is written first. */
export const LEAVING_COMMANDS: ReadonlySet<CommandName> = new Set<CommandName>(['restart_app', 'install_update_and_restart']);
const beforeLeaving = new Set<() => void | Promise<void>>();
/** How long a restart waits for the saves it started: the restart goes ahead then. */
const LEAVING_WAIT_MS = 5000;

/** Runs the handler before the page asks the host to restart or replace the program; a promise it returns is waited for. */
export function onBeforeLeaving(handler: () => void | Promise<void>): () => void {
  beforeLeaving.add(handler);
  return () => beforeLeaving.delete(handler);
}

/** For a leaving command: the handlers run, and the promise settles when their work is done (or waited for long enough). */
function announceLeaving(command: CommandName): Promise<void> | null {
  if (!LEAVING_COMMANDS.has(command)) return null;
  const waits: Promise<void>[] = [];
  for (const h of [...beforeLeaving]) {
    try {
      const r = h();
      if (r) waits.push(r.catch((e: unknown) => console.error('[host] save before leaving failed:', e)));
    } catch (e) {
      console.error('[host] save before leaving failed:', e);
    }
  }
  if (waits.length === 0) return null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const enough = new Promise<void>((r) => (timer = setTimeout(r, LEAVING_WAIT_MS)));
  return Promise.race([Promise.all(waits).then(() => undefined), enough]).finally(() => clearTimeout(timer));
}

/** A shell call without the engine wrapper; failures go to the caller. */
export async function invokeDirect<C extends CommandName>(command: C, ...[args = {} as CommandArgs<C>]: ArgsParam<C>): Promise<CommandAnswer<C>> {
  const api = loadShellApi();
  if (!api) throw new Error('shell API not available');
  const leaving = announceLeaving(command);
  if (leaving) await leaving;
  return (await api.invoke(command, compact(args))) as CommandAnswer<C>;
}

export function testApi(args: CommandArgs<'test_api'>): Promise<TestApiAnswer> {
  return invokeDirect('test_api', args);
}

/** Answers undefined when the shell is missing or the call fails. */
export async function getKeyboardInputStatus(): Promise<KeyboardInputStatus | undefined> {
  const api = loadShellApi();
  if (!api) return undefined;
  try {
    return (await api.invoke('get_keyboard_input_status', {})) as KeyboardInputStatus;
  } catch (error) {
    if (isChannelClosedError(error)) channelClosed('invoke:get_keyboard_input_status', null, {});
    else console.warn('[useSidecar] get_keyboard_input_status failed:', error);
    return undefined;
  }
}

// ---- The model API key lives in the host's credential store ----

async function storedApiKey(): Promise<string> {
  const key = await invokeDirect('get_api_key');
  return typeof key === 'string' ? key : '';
}

/**
 * The stored API key, empty when none. A key that older builds left in web
 * storage is moved to the credential store once and then removed; while the
 * host cannot store it yet, it stays where it is and is still used. Once the
 * store holds a key, one still in web storage is stale (its removal may not
 * have reached the disk before the program ended): it is dropped, never
 * written over the newer one.
 */
export async function loadApiKey(): Promise<string> {
  const legacy = readText(LEGACY_API_KEY_KEY);
  if (legacy) {
    const stored = await storedApiKey().catch(() => '');
    if (stored) {
      try {
        storage()?.removeItem(LEGACY_API_KEY_KEY);
      } catch {
        /* dropped on the next start */
      }
      return stored;
    }
    try {
      await invokeDirect('save_api_key', { key: legacy });
      storage()?.removeItem(LEGACY_API_KEY_KEY);
    } catch (error) {
      console.warn('[settings] moving the API key to the credential store failed:', error);
    }
    return legacy;
  }
  try {
    return await storedApiKey();
  } catch {
    // Hosts without the credential commands answer "not available": no key.
    return '';
  }
}

/** Stores the API key with the host; rejects with the host's error text. */
export async function saveApiKey(key: string): Promise<void> {
  await invokeDirect('save_api_key', { key });
  try {
    storage()?.removeItem(LEGACY_API_KEY_KEY);
  } catch {
    /* nothing left to move */
  }
}

export function normalizeSearchEngine(text: string): 'duckduckgo' | 'baidu' | 'bing' {
  const v = text.trim().toLowerCase();
  return v === 'baidu' || v === 'bing' ? v : 'duckduckgo';
}

