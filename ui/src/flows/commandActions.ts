// What a slash command does: choosing an entry in the palette, and a typed
// "/name args" at Enter. Plain functions over the stores, beside the send flow.
import { invokeCommand } from '../host';
import { resumeByIndex, resumeByNameOrId } from '../stores/sidecarEvents';
import { activeSession, sessionStore } from '../stores/sessionStore';
import { pickText } from '../stores/texts';
import { uiStore } from '../stores/uiStore';
import { composerStore, currentDraftKey } from './composerState';
import { isStopping, sendOrQueue, submitInput, type SendOutcome } from './sendFlow';
import { getCommandsForMode, helpText, parseTyped, resumeIndex, type SlashCommand } from './slash';

export const CONTINUE_TEXT = 'Continue where you left off. Pick up the task and complete it.';

/**
 * The planning flag of each session. Kept per session so that switching
 * sessions never sends another session's state; off for a session not yet toggled.
 */
let planning: Record<string, boolean> = {};
export const planningOf = (sessionId: string) => planning[sessionId] === true;
export function resetPlanning(): void {
  planning = {};
}

/** Where the view wants the caret after an entry put text into the input. */
type Focus = (text: string) => void;
let focusInput: Focus = () => {};
export function setInputFocuser(f: Focus | null): void {
  focusInput = f ?? (() => {});
}

function setText(text: string): void {
  const s = composerStore.getState();
  composerStore.setState({ text, paletteVisible: false, paletteQuery: '', drafts: { ...s.drafts, [currentDraftKey()]: text } });
}

function note(sessionId: string, idPrefix: string, content: string): void {
  const now = Date.now();
  sessionStore.getState().appendUserMessage(sessionId, { id: `${idPrefix}${now}`, role: 'assistant', content, timestamp: now });
}

export async function runAction(action: SlashCommand['action']): Promise<void> {
  const { mode, id, record } = activeSession();
  switch (action) {
    case 'clear': {
      if (!id) return;
      sessionStore.getState().clearMessages(id);
      try {
        await invokeCommand('new_chat', { mode, sessionId: id });
      } catch (e) {
        console.error('[Composer] new chat failed:', e);
      }
      return;
    }
    case 'compact': {
      if (!id) return;
      uiStore.getState().setCompacting(true);
      try {
        const messages = sessionStore.getState().messages[id] ?? [];
        if (messages.length > 0) {
          await invokeCommand('restore_session', { mode, sessionId: id, messages, workDir: record?.workDir ?? null });
        }
        await invokeCommand('compact', { mode, sessionId: id });
      } catch (e) {
        uiStore.getState().setCompacting(false);
        console.error('[Composer] compact failed:', e);
      }
      return;
    }
    case 'continue':
      await sendOrQueue(CONTINUE_TEXT, []).catch(() => undefined);
      return;
    case 'planMode': {
      if (!id) return;
      const enabled = !planningOf(id);
      planning = { ...planning, [id]: enabled };
      if (typeof document !== 'undefined') document.body.dataset.planningMode = String(enabled);
      try {
        await invokeCommand('set_planning_mode', { sessionId: id, enabled });
      } catch (e) {
        console.error('[Composer] set planning mode failed:', e);
      }
      return;
    }
    case 'resume':
      try {
        await invokeCommand('list_sessions', { mode });
      } catch (e) {
        console.error('[Composer] list sessions failed:', e);
      }
      return;
    case 'help': {
      if (!id) return;
      note(id, 'help_', helpText(mode, uiStore.getState().language));
      return;
    }
  }
}

/** Puts the text into the input with the caret at its end; nothing is sent. */
export function insertIntoInput(text: string): void {
  setText(text);
  focusInput(text);
}

/** An entry chosen in the palette, or a typed name that is one. */
export async function runCommand(entry: SlashCommand): Promise<void> {
  if (entry.selectionBehavior === 'insert') {
    const text = `/${entry.name} `;
    setText(text);
    focusInput(text);
    return;
  }
  setText('');
  if (entry.type === 'action') await runAction(entry.action);
  // Waiting attachments stay for the next message.
  else if (entry.prompt) await sendOrQueue(entry.prompt, []).catch(() => undefined);
}

function resume(target: string): void {
  const n = resumeIndex(target);
  const found = n !== null ? resumeByIndex(n) : resumeByNameOrId(target);
  if (found) return;
  const { id } = activeSession();
  if (id) {
    note(
      id,
      'resume_invalid_',
      pickText(
        '恢复目标无效，请先输入 `/resume` 查看当前模式会话列表，再输入 `/resume 编号` 或 `/resume 会话名/ID`。',
        'Invalid resume target. Run `/resume` first, then `/resume <index|name|id>`.',
      ),
    );
  }
}

export type SubmitOutcome = SendOutcome | 'command';

/**
 * What Enter and the send button do: a typed command is tried first (not in
 * "cua", not with attachments waiting); anything else is sent as a message.
 */
export async function submitTyped(textAreaValue?: string): Promise<SubmitOutcome> {
  const c = composerStore.getState();
  const { mode, id } = activeSession();
  if (c.composing || isStopping(id)) return 'nothing';
  const trimmed = (textAreaValue ?? c.text).trim();
  if (trimmed.startsWith('/') && mode !== 'cua' && c.attachments.length === 0) {
    const { name, args } = parseTyped(trimmed);
    if (name === 'resume' && args.length > 0) {
      resume(args.join(' '));
      return 'command';
    }
    const entry = getCommandsForMode(mode).find((e) => e.name === name);
    if (entry && entry.type === 'action') {
      await runCommand(entry);
      return 'command';
    }
    if (entry && entry.selectionBehavior === 'insert' && args.length === 0) {
      await runCommand(entry);
      return 'command';
    }
  }
  return submitInput(textAreaValue);
}
