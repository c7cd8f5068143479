// The failure of a host call: its text, which the page shows as it stands,
// and its kind, by which the page decides (never by the words of the text).
// The kinds are manifest/commands.json's "errors"; a test holds them to it.

export const HOST_ERROR_KINDS = ['failed', 'unknown_command', 'invalid_args', 'channel_closed', 'refused', 'dropped', 'keyring', 'insecure_address'] as const;
export type HostErrorKind = (typeof HOST_ERROR_KINDS)[number];

export class HostError extends Error {
  constructor(
    message: string,
    readonly kind: HostErrorKind,
  ) {
    super(message);
    this.name = 'HostError';
  }

  /** The host's text alone, as the page showed it when errors came as text. */
  override toString(): string {
    return this.message;
  }
}

/** The error of a reply {ok:false, error, kind}; a kind this page does not know, or none, is "failed". */
export function hostErrorOf(reply: { error?: unknown; kind?: unknown }): HostError {
  const kind = HOST_ERROR_KINDS.find((k) => k === reply.kind) ?? 'failed';
  return new HostError(typeof reply.error === 'string' ? reply.error : String(reply.error ?? ''), kind);
}

/** The kind of a failed call; null for anything the host did not answer. */
export function errorKind(error: unknown): HostErrorKind | null {
  return error instanceof HostError ? error.kind : null;
}
