// Ids and titles of what the composer creates.
import { cutText } from '../common/cutText';
import { randomChars } from '../stores/algorithms';
import { sessionStore } from '../stores/sessionStore';
import type { Attachment, Mode, Session } from '../stores/types';

export const newSessionId = (now = Date.now()) => `session_${now.toString(36)}_${randomChars(8)}`;
export const newMessageId = (now = Date.now()) => `msg_${now}_${randomChars(8)}`;
export const newQueueId = (now = Date.now()) => `queue_${now}_${randomChars(8)}`;

/** Adds a new, empty session and makes it the mode's active one. */
export function openSession(mode: Mode, title: string, workDir: string | null, now: number, id = newSessionId(now)): Session {
  const session: Session = { id, mode, title, createdAt: now, updatedAt: now, messageCount: 0, workDir, pinned: false };
  const store = sessionStore.getState();
  store.addSession(mode, session);
  store.setActiveSession(mode, session.id);
  return session;
}

/** Title of a session opened by sending: the first 50 characters. */
export const creationTitle = (text: string, fallback: string) => (text === '' ? fallback : cutText(text, 50));

/** Title after the first message: one line, 40 characters, trimmed. */
export const firstMessageTitle = (text: string) => {
  const line = text.replace(/\n/g, ' ');
  if (line.length <= 40) return line.trim();
  const cut = cutText(line, 40);
  return cut.slice(0, -1).trim() + '…';
};

/** The copy of an attachment kept in the conversation. */
export function storedAttachment(a: Attachment): Attachment {
  const out: Attachment = { name: a.name, type: a.type, mimeType: a.mimeType ?? '', size: a.size ?? 0 };
  if (a.data !== undefined) out.data = a.data;
  if (a.content !== undefined) out.content = a.content;
  if (a.path !== undefined) out.path = a.path;
  return out;
}

export const NO_WORKDIR = '__no_workdir__';
export const draftKey = (mode: string, workDir: string | null) => `${mode}::${workDir ?? NO_WORKDIR}`;
