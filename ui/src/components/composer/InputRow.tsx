// The input with its send button and the slash palette over it: typing,
// Enter, and the input-method composition rule.
import { useEffect, useRef, type ChangeEvent, type ClipboardEvent, type KeyboardEvent } from 'react';
import { flushSync } from 'react-dom';
import { useActiveSessionId, useAgentsStore, useSessionStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { PaperclipIcon, SendIcon, SpinnerIcon } from '../common/icons';
import { attachFiles, attachFromDialog } from '../../flows/attachments';
import { useDragging } from './useDropZone';
import { closeWorkDirSelector, paletteFor, setInputText } from '../../flows/composerState';
import { composerStore } from '../../stores/composerStore';
import { uiStore } from '../../stores/uiStore';
import { LazyPart } from '../common/LazyPart';
import { palettePart } from '../lazyParts';
import { runCommand, setInputFocuser, submitTyped } from '../../flows/commandActions';
import { setComposerField } from '../../flows/composerFocus';
import { keepKeysBeforeClick, type EarlyKey } from '../../flows/keysBeforeClick';
import { TurnControls } from './TurnControls';
import type { SlashCommand } from '../../flows/slash';
import { useComposer } from './useComposer';

export const COMPOSING_TAIL_MS = 50;
const MAX_INPUT_HEIGHT = 150;

function fitHeight(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${Math.min(el.scrollHeight, MAX_INPUT_HEIGHT)}px`;
}

const closePalette = () => composerStore.setState({ paletteVisible: false, paletteQuery: '' });

export function InputRow() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const compacting = useUIStore((s) => s.compacting);
  const sessionId = useActiveSessionId();
  const running = useSessionStore((s) => !!sessionId && !!s.streaming[sessionId]);
  const stopping = useAgentsStore((s) => !!sessionId && s.stopState[sessionId] === 'stopping');
  const text = useComposer((s) => s.text);
  const attachments = useComposer((s) => s.attachments);
  const queued = useComposer((s) => (sessionId ? (s.queues[sessionId]?.length ?? 0) : 0));
  const paletteVisible = useComposer((s) => s.paletteVisible);
  const paletteQuery = useComposer((s) => s.paletteQuery);
  const dragging = useDragging();
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const composingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    setComposerField(inputRef.current);
    // An entry that takes arguments leaves the caret after them.
    setInputFocuser(() => {
      requestAnimationFrame(() => {
        const el = inputRef.current;
        if (!el) return;
        fitHeight(el);
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
      });
    });
    return () => {
      setInputFocuser(null);
      setComposerField(null);
      if (composingTimer.current) clearTimeout(composingTimer.current);
    };
  }, []);
  // A draft that came in gets its height measured at the next frame.
  useEffect(() => {
    const frame = requestAnimationFrame(() => fitHeight(inputRef.current));
    return () => cancelAnimationFrame(frame);
  }, [mode, workDir]);

  const takeText = (el: HTMLTextAreaElement, value: string, caret: number) => {
    setInputText(value);
    composerStore.setState(paletteFor(value.slice(0, caret), mode));
    fitHeight(el);
  };
  const onChange = (e: ChangeEvent<HTMLTextAreaElement>) => takeText(e.target, e.target.value, e.target.selectionStart ?? e.target.value.length);
  const choose = (entry: SlashCommand) => {
    void runCommand(entry);
    // The choice replaced the text: the height follows once it is drawn.
    requestAnimationFrame(() => fitHeight(inputRef.current));
  };
  const submit = async () => {
    const outcome = await submitTyped(inputRef.current?.value);
    if (outcome === 'sent' || outcome === 'queued' || outcome === 'command') {
      if (inputRef.current) inputRef.current.style.height = 'auto';
    }
  };
  // Keys that overtook the click into the input: typed into it now, as they would have been.
  const typeEarly = async (keys: EarlyKey[]) => {
    const el = inputRef.current;
    if (!el) return;
    let text = '';
    const put = () => {
      if (text === '') return;
      const start = el.selectionStart ?? el.value.length;
      const value = el.value.slice(0, start) + text + el.value.slice(el.selectionEnd ?? start);
      const caret = start + text.length;
      flushSync(() => takeText(el, value, caret));
      el.setSelectionRange(caret, caret);
      text = '';
    };
    for (const k of keys) {
      if (k.key !== 'Enter') text += k.key;
      else if (k.shift) text += '\n';
      else {
        put();
        if (!composerStore.getState().composing && !uiStore.getState().compacting) await submit();
      }
    }
    put();
  };
  const early = useRef(typeEarly);
  early.current = typeEarly;
  useEffect(() => {
    const el = inputRef.current;
    return el ? keepKeysBeforeClick(el, (keys) => void early.current(keys)) : undefined;
  }, []);
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (composerStore.getState().composing || compacting) return;
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      void submit();
    } else if (e.key === 'Escape') {
      closeWorkDirSelector();
    }
  };
  const onCompositionStart = () => {
    if (composingTimer.current) clearTimeout(composingTimer.current);
    composerStore.setState({ composing: true });
  };
  const onCompositionEnd = () => {
    if (composingTimer.current) clearTimeout(composingTimer.current);
    composingTimer.current = setTimeout(() => composerStore.setState({ composing: false }), COMPOSING_TAIL_MS);
  };

  const onPaste = (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const files = Array.from(e.clipboardData?.items ?? [])
      .filter((item) => item.kind === 'file')
      .map((item) => item.getAsFile())
      .filter((f): f is File => f !== null);
    if (files.length === 0) return;
    e.preventDefault();
    void attachFiles(files);
  };

  const empty = text.trim() === '' && attachments.length === 0;
  const suffix = mode === 'chat' ? '' : ` ${t(`mode.${mode}`)}`;
  const placeholder = dragging
    ? 'Drop files here...'
    : compacting
    ? t('composer.placeholder.compacting')
    : running
      ? queued > 0
        ? t('queue.placeholderQueued')
        : t('queue.placeholder')
      : t('composer.placeholder.message', { suffix });
  const sendTitle = compacting ? t('composer.compacting') : stopping ? t('composer.stopping') : running ? t('queue.send') : t('composer.send');

  return (
    <div className="relative">
      <LazyPart part={palettePart}>
        {(m) => <m.CommandPalette query={paletteQuery} visible={paletteVisible} onChoose={choose} onClose={closePalette} />}
      </LazyPart>
      <div className="flex items-end gap-2 rounded-2xl border border-border bg-background px-3 py-2 shadow-sm focus-within:border-ring">
        {!running && !compacting && mode !== 'cua' && (
          <button
            type="button"
            title={t('composer.attach')}
            aria-label={t('composer.attach')}
            onClick={() => void attachFromDialog()}
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full text-muted-foreground hover:bg-muted"
            data-testid="attach-button"
          >
            <PaperclipIcon />
          </button>
        )}
        <textarea
          ref={inputRef}
          rows={1}
          value={text}
          onChange={onChange}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onCompositionStart={onCompositionStart}
          onCompositionEnd={onCompositionEnd}
          placeholder={placeholder}
          aria-label={placeholder}
          className="max-h-[150px] min-h-6 flex-1 resize-none bg-transparent py-1 text-sm outline-none"
          data-testid="composer-input"
        />
        <TurnControls />
        <button
          type="button"
          title={sendTitle}
          aria-label={sendTitle}
          disabled={compacting || stopping || empty}
          onClick={() => void submit()}
          className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-accent text-accent-foreground disabled:opacity-40"
          data-testid="send-button"
        >
          {compacting ? <SpinnerIcon /> : <SendIcon />}
        </button>
      </div>
    </div>
  );
}
