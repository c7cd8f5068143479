// Records the tests build again and again.
import type { Mode, Session } from '../stores/types';

/** A session record with neutral values; `extra` overrides any of them. */
export const makeSession = (id: string, mode: Mode = 'chat', extra: Partial<Session> = {}): Session => ({
  id,
  mode,
  title: id,
  createdAt: 1,
  updatedAt: 1,
  messageCount: 0,
  workDir: null,
  pinned: false,
  ...extra,
});
