// The composer's operations: sending, queueing, and making a folder the
// working folder. Plain functions over the stores, so the view stays thin.
import { emptyUsage, type Attachment, type Mode } from '../stores/types';
import { invokeCommand } from '../host';
import { knownWorkDirs, normalizeWorkDir } from './workspace';
import { enqueue, mustQueue } from './queue';
import { closeWorkDirSelector, currentDraftKey, openWorkDirSelector } from './composerState';
import { composerStore } from '../stores/composerStore';
import { creationTitle, draftKey, firstMessageTitle, newMessageId, openSession, storedAttachment } from './records';
import { agentsStore } from '../stores/agentsStore';
import { activeSession, sessionStore } from '../stores/sessionStore';
import { errorText } from '../common/values';
import { textFor } from '../stores/texts';
import { uiStore } from '../stores/uiStore';

export const isFolderMode = (mode: Mode) => mode === 'cowork' || mode === 'code';


/** Makes the folder the working folder; with `newSession`, opens a session for it. */
export async function switchWorkspace(folder: string, newSession: boolean): Promise<void> {
  const dir = normalizeWorkDir(folder);
  if (!dir) return;
  const ui = uiStore.getState();
  const previous = normalizeWorkDir(ui.workDir);
  const { mode, id } = activeSession();
  if (isFolderMode(mode) && previous === null) {
    const c = composerStore.getState();
    const carried = c.drafts[draftKey(mode, null)] ?? c.text;
    const target = draftKey(mode, dir);
    if (carried !== '' && c.drafts[target] === undefined) {
      composerStore.setState({ drafts: { ...c.drafts, [target]: carried } });
    }
  }
  ui.setWorkDir(dir);
  closeWorkDirSelector();
  try {
    await invokeCommand('set_work_dir', id ? { path: dir, sessionId: id } : { path: dir });
  } catch (e) {
    console.error('[Composer] set work dir failed:', e);
  }
  if (newSession && isFolderMode(mode) && dir !== previous) {
    const session = openSession(mode, textFor(mode === 'cowork' ? 'sidebar.newTask' : 'sidebar.newSession'), dir, Date.now());
    try {
      await invokeCommand('new_chat', { mode, sessionId: session.id });
    } catch (e) {
      console.error('[Composer] new chat after workspace switch failed:', e);
    }
  }
}

/**
 * In a folder mode without a folder, the most recently used folder of any
 * mode. A session shown with a folder of its own gets that folder from the
 * mode sync instead: this runs first after a mode switch (a child's effect),
 * and would otherwise send another folder and move the draft there.
 */
export function autoChooseFolder(): void {
  const ui = uiStore.getState();
  const mode = ui.activeMode;
  if (!isFolderMode(mode) || normalizeWorkDir(ui.workDir)) return;
  const store = sessionStore.getState();
  const list = store.sessions[mode] ?? [];
  const shownId = store.activeSessionId[mode] ?? list[0]?.id ?? null;
  const shown = shownId ? list.find((s) => s.id === shownId) : undefined;
  if (normalizeWorkDir(shown?.workDir)) return;
  const first = knownWorkDirs(null, store.sessions)[0];
  if (first) void switchWorkspace(first, false);
}

export type SendOutcome = 'nothing' | 'selector' | 'queued' | 'sent';

const isRunning = (sessionId: string) => !!sessionStore.getState().streaming[sessionId];

/**
 * Sends a message in the active session, or queues it behind the running
 * turn. Rejects only when opening a new session for it failed.
 */
export async function sendOrQueue(text: string, attachments: Attachment[] = []): Promise<SendOutcome> {
  if (text === '' && attachments.length === 0) return 'nothing';
  const { mode, id, record } = activeSession();
  let sessionId = id;

  if (isFolderMode(mode)) {
    const own = normalizeWorkDir(record?.workDir);
    if (own && record && normalizeWorkDir(uiStore.getState().workDir) !== own) {
      uiStore.getState().setWorkDir(record.workDir);
      try {
        await invokeCommand('set_work_dir', { path: record.workDir ?? own, sessionId });
      } catch (e) {
        console.error('[Composer] restore session work dir failed:', e);
      }
    }
    if (!own && !normalizeWorkDir(uiStore.getState().workDir)) {
      const first = knownWorkDirs(null, sessionStore.getState().sessions)[0];
      if (!first) {
        openWorkDirSelector();
        return 'selector';
      }
      await switchWorkspace(first, false);
    }
  }

  if (sessionId && mustQueue(sessionId, isRunning(sessionId))) {
    enqueue(mode, sessionId, text, attachments);
    return 'queued';
  }

  const sessions = sessionStore.getState();
  if (!sessionId) {
    sessionId = openSession(mode, creationTitle(text, textFor('session.new')), uiStore.getState().workDir ?? null, Date.now()).id;
    await invokeCommand('new_chat', { mode, sessionId });
  }

  const now = Date.now();
  sessions.appendUserMessage(sessionId, {
    id: newMessageId(now),
    role: 'user',
    content: text,
    timestamp: now,
    ...(attachments.length > 0 ? { attachments: attachments.map(storedAttachment) } : {}),
  });
  if ((sessionStore.getState().messages[sessionId]?.length ?? 0) === 1) {
    const title = firstMessageTitle(text);
    if (title) sessionStore.getState().renameSession(mode, sessionId, title);
  }
  sessionStore.getState().startStreaming(sessionId);
  try {
    await invokeCommand('send_message', { message: text, mode, sessionId, attachments });
  } catch (e) {
    console.error('Send failed:', e);
    // The failure is shown where the answer would have been.
    const store = sessionStore.getState();
    if (store.streaming[sessionId]) store.appendStreamToken(`\n\n**Error:** ${errorText(e)}`, sessionId);
    store.finalizeStream(emptyUsage(), sessionId);
  }
  return 'sent';
}

export const isStopping = (sessionId: string | null) => !!sessionId && agentsStore.getState().stopState[sessionId] === 'stopping';

/**
 * What Enter and the send button do. The input is emptied only when the
 * message was sent or queued: when the folder selector opened instead, or
 * opening a session failed, the text and attachments stay.
 */
export async function submitInput(textAreaValue?: string): Promise<SendOutcome> {
  const c = composerStore.getState();
  // A second Enter while the first send is still being prepared sends nothing more.
  if (c.submitting || c.composing || isStopping(activeSession().id)) return 'nothing';
  const text = (textAreaValue ?? c.text).trim();
  const attachments = c.attachments;
  if (text === '' && attachments.length === 0) return 'nothing';
  composerStore.setState({ paletteVisible: false, paletteQuery: '' });
  const keyAtStart = currentDraftKey();
  let outcome: SendOutcome;
  composerStore.setState({ submitting: true });
  try {
    outcome = await sendOrQueue(text, attachments);
  } catch {
    return 'nothing';
  } finally {
    composerStore.setState({ submitting: false });
  }
  if (outcome === 'sent' || outcome === 'queued') {
    const key = currentDraftKey();
    const s = composerStore.getState();
    if (key === keyAtStart) {
      composerStore.setState({ text: '', attachments: [], drafts: { ...s.drafts, [key]: '' } });
    } else {
      // The send moved to the session's folder: the sent text is no draft of
      // the old folder, and the input now holds the new folder's own draft.
      composerStore.setState({ attachments: [], drafts: { ...s.drafts, [keyAtStart]: '' } });
    }
  }
  return outcome;
}
