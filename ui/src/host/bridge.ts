// The page's one door to the host. Everything else in the page goes through
// this class; tests give it a recording send function and a fake event source.
//
// Calls the host must answer:
//   any command name, args object   → its JSON answer, or its error text
//   "plugin:event|listen"   {event}          → a numeric listener id; from then on the
//                                               host delivers events of that name
//   "plugin:event|unlisten" {event, eventId} → null; the id is forgotten
// The host delivers each event ONCE per emission (window.__nalvoIpc.dispatch)
// while at least one id for its name is registered, whatever the number of
// ids; the page fans it out to its own handlers of that name.

import { hostPresent, onHostEvents, sendToHost, type HostEvent, type SendFn } from './transport';

export type { SendFn, HostEvent };
export type EventHandler = (event: { event: string; payload: unknown }) => void;
export type Unlisten = () => Promise<void>;
type Subscribe = (sink: (e: HostEvent) => void) => () => void;

export class HostBridge {
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private stopSink: (() => void) | null = null;

  constructor(
    private readonly send: SendFn,
    private readonly subscribe: Subscribe = onHostEvents,
  ) {}

  /** Calls a host command; rejects with the host's error. */
  invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.send(command, args);
  }

  /** Registers a handler once the host has taken the listener; answers its remover. */
  async listen(event: string, handler: EventHandler): Promise<Unlisten> {
    const eventId = await this.send('plugin:event|listen', { event });
    this.ensureSink();
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    let removed = false;
    return async () => {
      if (removed) return;
      removed = true;
      const current = this.handlers.get(event);
      current?.delete(handler);
      if (current && current.size === 0) this.handlers.delete(event);
      try {
        await this.send('plugin:event|unlisten', { event, eventId });
      } catch {
        // The page no longer handles it either way.
      }
    };
  }

  private ensureSink() {
    if (this.stopSink) return;
    this.stopSink = this.subscribe((e) => {
      const set = this.handlers.get(e.event);
      if (!set) return;
      for (const h of [...set]) {
        try {
          h({ event: e.event, payload: e.payload });
        } catch (err) {
          console.error(`[Sidecar] handler of ${e.event} failed:`, err);
        }
      }
    });
  }

  /** Stops receiving events (tests). */
  dispose() {
    this.stopSink?.();
    this.stopSink = null;
    this.handlers.clear();
  }
}

let shell: HostBridge | null | undefined;

/** The shell's page API, made on first use; once unavailable, unavailable for the page's life. */
export function loadShellApi(): HostBridge | null {
  if (shell !== undefined) return shell;
  if (typeof window !== 'undefined' && hostPresent()) {
    shell = new HostBridge(sendToHost);
  } else {
    console.warn('[Sidecar] shell API not available');
    shell = null;
  }
  return shell;
}

/** Installs the API the page uses (tests pass a bridge over a fake; null means none). */
export function setShellApi(api: HostBridge | null | undefined): void {
  shell = api;
}
