// The page's one fake host for tests: records every call and answers from a script.

import { HostBridge, setShellApi, type HostEvent } from '../host/bridge';
import type { CommandName } from '../host/protocol';

export interface FakeHost {
  bridge: HostBridge;
  calls: { cmd: string; args: Record<string, unknown> }[];
  /** The calls of commands, without the listener registrations. */
  commands(): { cmd: string; args: Record<string, unknown> }[];
  /** Forgets the calls recorded so far. */
  clear(): void;
  /** Answers for a command: a value, or a function that may throw. */
  answer(cmd: CommandName, reply: unknown | ((args: Record<string, unknown>) => unknown)): void;
  /** Delivers an event as the host would. */
  emit(event: string, payload: unknown): void;
  /** The commands called, set_config shown as "set_config:key=value". */
  trace(): string[];
}

export function installFakeHost(): FakeHost {
  const replies = new Map<string, unknown>();
  const calls: FakeHost['calls'] = [];
  const sinks = new Set<(e: HostEvent) => void>();
  let nextId = 1;
  const send = async (cmd: string, args: unknown) => {
    const a = (args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args: a });
    if (cmd === 'plugin:event|listen') return nextId++;
    if (cmd === 'plugin:event|unlisten') return null;
    const reply = replies.get(cmd);
    return typeof reply === 'function' ? (reply as (x: Record<string, unknown>) => unknown)(a) : (reply ?? null);
  };
  const bridge = new HostBridge(send, (sink) => {
    sinks.add(sink);
    return () => sinks.delete(sink);
  });
  setShellApi(bridge);
  return {
    bridge,
    calls,
    commands: () => calls.filter((c) => !c.cmd.startsWith('plugin:')),
    clear: () => {
      calls.length = 0;
    },
    answer: (cmd, reply) => replies.set(cmd, reply),
    emit: (event, payload) => {
      for (const s of [...sinks]) s({ event, payload });
    },
    trace: () =>
      calls
        .filter((c) => !c.cmd.startsWith('plugin:'))
        .map((c) => (c.cmd === 'set_config' ? `set_config:${c.args.key}=${c.args.value}` : c.cmd)),
  };
}
