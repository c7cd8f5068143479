// Choosing a slash command: an entry of the palette, or a typed "/name args"
// at Enter. What each action does is its entry's own, in slash.ts.
import { resumeByIndex, resumeByNameOrId } from '../stores/sidecarEvents';
import { activeSession } from '../stores/sessionStore';
import { pickText } from '../stores/texts';
import { currentDraftKey } from './composerState';
import { composerStore } from '../stores/composerStore';
import { isStopping, sendOrQueue, submitInput, type SendOutcome } from './sendFlow';
import { addNote, getCommandsForMode, parseTyped, resumeIndex, type SlashCommand } from './slash';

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
  if (entry.perform) await entry.perform(activeSession());
  // Waiting attachments stay for the next message.
  else if (entry.prompt) await sendOrQueue(entry.prompt, []).catch(() => undefined);
}

function resume(target: string): void {
  const n = resumeIndex(target);
  const found = n !== null ? resumeByIndex(n) : resumeByNameOrId(target);
  if (found) return;
  const { id } = activeSession();
  if (id) {
    addNote(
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
