// The low-level page↔host transport. Only src/host/ imports this file.
//
// Page → host, by the window the page runs in:
// - WebKitGTK: a reply-capable script message to the "nalvo" handler;
// - the webview library's window: window.__nalvoWebview.call(cmd, args), a
//   bound function whose promise takes the reply.
// The reply is {ok:true,value} or {ok:false,error,kind}, as JSON text (parsed
// here, so objects keep the member order the host wrote); a failure is thrown
// as a HostError, its text and its kind. Host → page: the host
// calls window.__nalvoIpc.dispatch([{event, payload}, ...]) in either window.

import { hostErrorOf } from './errors';
import { blockZoomHotkeys } from './zoom';

export interface HostEvent {
  event: string;
  payload: unknown;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: string; kind?: string };

interface WebkitBridge {
  messageHandlers: { nalvo: { postMessage(message: unknown): Promise<Reply | string> } };
}

interface WebviewBridge {
  call(cmd: string, args: unknown): Promise<Reply | string>;
  // The window's configuration: false when Ctrl with the wheel, plus, minus or 0 must not zoom.
  zoomHotkeys?: boolean;
}

declare global {
  interface Window {
    webkit?: WebkitBridge;
    __nalvoWebview?: WebviewBridge;
    __nalvoIpc?: { dispatch(events: HostEvent[]): void };
  }
}

export type SendFn = (cmd: string, args: unknown) => Promise<unknown>;

type Post = (cmd: string, args: unknown) => Promise<Reply | string>;

// The adapter of the window the page runs in, or null outside any.
function pickAdapter(): Post | null {
  if (window.__nalvoWebview) return (cmd, args) => window.__nalvoWebview!.call(cmd, args);
  const webkit = window.webkit?.messageHandlers?.nalvo;
  if (webkit) return (cmd, args) => webkit.postMessage({ cmd, args });
  return null;
}
// The host's entry points exist before the page's first script runs.
const startAdapter = pickAdapter();
if (window.__nalvoWebview?.zoomHotkeys === false) blockZoomHotkeys(window);

/** Whether the page runs in one of the host's windows. */
export function hostPresent(): boolean {
  return (startAdapter ?? pickAdapter()) !== null;
}

/** Sends one command; resolves with its JSON answer, rejects with its HostError. */
export const sendToHost: SendFn = async (cmd, args) => {
  const post = startAdapter ?? pickAdapter();
  if (!post) throw 'host bridge unavailable';
  const raw = await post(cmd, args ?? {});
  const reply: Reply | undefined = typeof raw === 'string' ? JSON.parse(raw) : raw;
  if (reply && reply.ok) return reply.value;
  throw reply ? hostErrorOf(reply) : 'no reply from host';
};

type Sink = (event: HostEvent) => void;
const sinks = new Set<Sink>();

/** Receives every host event; returns the function that stops it. */
export function onHostEvents(sink: Sink): () => void {
  sinks.add(sink);
  return () => sinks.delete(sink);
}

window.__nalvoIpc = {
  dispatch(events: HostEvent[]) {
    for (const e of events) for (const sink of [...sinks]) sink(e);
  },
};
