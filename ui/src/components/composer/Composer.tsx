import { useEffect, useRef, type ChangeEvent, type KeyboardEvent } from 'react';
import { DEFAULT_MODEL, DISCONNECT_EVENT, invokeCommand, OPEN_WORKDIR_SELECTOR_EVENT, SELECTED_MODEL_KEY } from '../../host';
import type { CuaMode } from '../../stores/types';
import { openExternal } from '../common/openExternal';
import { ExternalIcon, SendIcon, SpinnerIcon, XIcon } from '../common/icons';
import { AttachmentChips, CommandPalette, QueueBox } from '../slots';
import { WorkDirSelector } from '../WorkDirSelector';
import {
  closeWorkDirSelector,
  composerStore,
  dropQueues,
  installDraftSwitching,
  openWorkDirSelector,
  paletteFor,
  setInputText,
  useComposer,
} from './composerState';
import { autoChooseFolder, isFolderMode, submitInput } from './sendFlow';
import { useActiveSession, useActiveSessionId, useAgentsStore, useSessionStore, useToolsStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { pickText } from '../../stores/texts';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';

export const COMPOSING_TAIL_MS = 50;
const MAX_INPUT_HEIGHT = 150;

/** The usage console lives on the sign-in site, under "/console". */
function usageConsoleUrl(): string | null {
  try {
    const site = localStorage.getItem('nalvo_cloud_web_url');
    return site ? site.replace(/\/+$/, '') + '/console' : null;
  } catch {
    return null;
  }
}

function fitHeight(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.style.height = 'auto';
  el.style.height = `${Math.min(el.scrollHeight, MAX_INPUT_HEIGHT)}px`;
}

function ModelBadge() {
  const t = useTexts();
  useEffect(() => {
    try {
      localStorage.setItem(SELECTED_MODEL_KEY, DEFAULT_MODEL);
    } catch {
      // storage refused; the next showing writes again
    }
  }, []);
  const label = t('model.standard');
  return (
    <button type="button" title={t('model.title', { model: label })} className="rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-muted">
      {label}
    </button>
  );
}

function CuaModeButtons() {
  const t = useTexts();
  const cuaMode = useUIStore((s) => s.cuaMode);
  const choose = (value: CuaMode) => {
    uiStore.getState().setCUAMode(value);
    invokeCommand('set_config', { key: 'cuaMode', value }).catch((e) => console.error('[Composer] set CUA mode failed:', e));
  };
  const cls = (v: CuaMode) => `rounded-md px-2 py-1 text-xs ${cuaMode === v ? 'bg-muted text-foreground' : 'text-muted-foreground hover:bg-muted'}`;
  return (
    <div className="flex items-center gap-1">
      <button type="button" title={t('settings.cuaMode.fast.desc')} className={cls('fast')} onClick={() => choose('fast')}>
        {t('settings.cuaMode.fast')}
      </button>
      <button type="button" title={t('settings.cuaMode.general.desc')} className={cls('general')} onClick={() => choose('general')}>
        {t('settings.cuaMode.general')}
        <span className="ml-1 rounded bg-purple-500/15 px-1 text-[10px] text-purple-400">{t('settings.cuaMode.general.notRecommended')}</span>
      </button>
    </div>
  );
}

function MergeButton({ sessionId }: { sessionId: string }) {
  const t = useTexts();
  const merging = useToolsStore((s) => !!s.mergeWorktreeInProgress[sessionId]);
  const press = () => {
    const tools = toolsStore.getState();
    if (tools.mergeWorktreeInProgress[sessionId]) return;
    tools.setMergeWorktreeInProgress(sessionId, true);
    invokeCommand('merge_worktree', { sessionId }).catch((e) => {
      console.error('[Composer] merge worktree failed:', e);
      toolsStore.getState().setMergeWorktreeInProgress(sessionId, false);
    });
  };
  return (
    <button type="button" title={t('worktree.mergeTip')} disabled={merging} onClick={press} className="flex items-center gap-1 rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-muted disabled:opacity-60">
      {merging && <SpinnerIcon className="h-3 w-3" />}
      {merging ? t('worktree.merging') : t('worktree.merge')}
    </button>
  );
}

function Banners({ mode, sessionId }: { mode: string; sessionId: string | null }) {
  const t = useTexts();
  const compacting = useUIStore((s) => s.compacting);
  const gitWarning = useUIStore((s) => s.gitWarning);
  const attachmentError = useComposer((s) => s.attachmentError);
  const showGit = gitWarning && gitWarning.sessionId === sessionId && (mode === 'cowork' || mode === 'code');
  const gitAction = () => {
    if (!gitWarning) return;
    uiStore.getState().setGitWarning(null);
    if (gitWarning.type === 'no-git') invokeCommand('install_git', {}).catch((e) => console.error('[Composer] install git failed:', e));
    else invokeCommand('init_git_repo', { path: gitWarning.path }).catch((e) => console.error('[Composer] init repo failed:', e));
  };
  return (
    <>
      {compacting && (
        <div className="flex items-center gap-2 rounded-lg bg-muted px-3 py-2 text-xs text-muted-foreground">
          <SpinnerIcon className="h-3.5 w-3.5" />
          {t('composer.summarizing')}
        </div>
      )}
      {showGit && (
        <div className="flex items-center gap-2 rounded-lg border border-warning/40 bg-warning/10 px-3 py-2 text-xs">
          <span className="flex-1">{gitWarning.type === 'no-git' ? t('git.noGitInstalled') : t('git.notARepo')}</span>
          <button type="button" className="rounded-md border border-border px-2 py-0.5 hover:bg-muted" onClick={gitAction}>
            {gitWarning.type === 'no-git' ? t('git.install') : t('git.initRepo')}
          </button>
          <button type="button" aria-label="×" onClick={() => uiStore.getState().setGitWarning(null)}>
            <XIcon className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
      {attachmentError && (
        <div className="flex items-center gap-2 rounded-lg border border-destructive/40 bg-destructive/10 px-3 py-2 text-xs text-destructive">
          <span className="flex-1">{attachmentError}</span>
          <button type="button" aria-label="×" onClick={() => composerStore.setState({ attachmentError: null })}>
            <XIcon className="h-3.5 w-3.5" />
          </button>
        </div>
      )}
    </>
  );
}

export function Composer() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const compacting = useUIStore((s) => s.compacting);
  const showThinking = useUIStore((s) => s.showThinking);
  const language = useUIStore((s) => s.language);
  const sessions = useSessionStore((s) => s.sessions);
  const sessionId = useActiveSessionId();
  const running = useSessionStore((s) => !!sessionId && !!s.streaming[sessionId]);
  const worktreeBranch = useActiveSession()?.worktreeBranch ?? null;
  const stopping = useAgentsStore((s) => !!sessionId && s.stopState[sessionId] === 'stopping');
  const text = useComposer((s) => s.text);
  const attachments = useComposer((s) => s.attachments);
  const queued = useComposer((s) => (sessionId ? (s.queues[sessionId]?.length ?? 0) : 0));
  const paletteVisible = useComposer((s) => s.paletteVisible);
  const paletteQuery = useComposer((s) => s.paletteQuery);
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const composingTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => installDraftSwitching(), []);
  useEffect(() => {
    const onLost = () => dropQueues();
    const onOpen = () => openWorkDirSelector();
    window.addEventListener(DISCONNECT_EVENT, onLost);
    window.addEventListener(OPEN_WORKDIR_SELECTOR_EVENT, onOpen);
    return () => {
      window.removeEventListener(DISCONNECT_EVENT, onLost);
      window.removeEventListener(OPEN_WORKDIR_SELECTOR_EVENT, onOpen);
      if (composingTimer.current) clearTimeout(composingTimer.current);
    };
  }, []);
  useEffect(() => {
    if (!isFolderMode(mode)) closeWorkDirSelector();
  }, [mode]);
  useEffect(() => autoChooseFolder(), [mode, workDir, sessions]);
  // A draft that came in gets its height measured at the next frame.
  useEffect(() => {
    const frame = requestAnimationFrame(() => fitHeight(inputRef.current));
    return () => cancelAnimationFrame(frame);
  }, [mode, workDir]);

  const onChange = (e: ChangeEvent<HTMLTextAreaElement>) => {
    const value = e.target.value;
    setInputText(value);
    const caret = e.target.selectionStart ?? value.length;
    composerStore.setState(paletteFor(value.slice(0, caret), mode));
    fitHeight(e.target);
  };
  const submit = async () => {
    const outcome = await submitInput(inputRef.current?.value);
    if (outcome === 'sent' || outcome === 'queued') {
      if (inputRef.current) inputRef.current.style.height = 'auto';
    }
  };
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

  const empty = text.trim() === '' && attachments.length === 0;
  const suffix = mode === 'chat' ? '' : ` ${t(`mode.${mode}`)}`;
  const placeholder = compacting
    ? t('composer.placeholder.compacting')
    : running
      ? queued > 0
        ? t('queue.placeholderQueued')
        : t('queue.placeholder')
      : t('composer.placeholder.message', { suffix });
  const sendTitle = compacting ? t('composer.compacting') : stopping ? t('composer.stopping') : running ? t('queue.send') : t('composer.send');
  const usageUrl = usageConsoleUrl();

  return (
    <div className="shrink-0 px-4 pb-3" data-testid="composer">
      <div className="mx-auto flex max-w-3xl flex-col gap-2">
        <AttachmentChips />
        <Banners mode={mode} sessionId={sessionId} />
        {queued > 0 && <QueueBox />}
        <div className="relative">
          <CommandPalette query={paletteQuery} visible={paletteVisible} />
          <div className="flex items-end gap-2 rounded-2xl border border-border bg-background px-3 py-2 shadow-sm focus-within:border-ring">
            <textarea
              ref={inputRef}
              rows={1}
              value={text}
              onChange={onChange}
              onKeyDown={onKeyDown}
              onCompositionStart={onCompositionStart}
              onCompositionEnd={onCompositionEnd}
              placeholder={placeholder}
              aria-label={placeholder}
              className="max-h-[150px] min-h-6 flex-1 resize-none bg-transparent py-1 text-sm outline-none"
              data-testid="composer-input"
            />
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
        <div className="flex items-center gap-1 text-xs">
          {isFolderMode(mode) && <WorkDirSelector />}
          {isFolderMode(mode) && worktreeBranch && !running && sessionId && <MergeButton sessionId={sessionId} />}
          {mode === 'cua' && <CuaModeButtons />}
          {mode !== 'cua' && <ModelBadge />}
          {mode !== 'cua' && (
            <button
              type="button"
              title={showThinking ? t('composer.hideThinking') : t('composer.showThinking')}
              onClick={() => uiStore.getState().toggleShowThinking()}
              className={`rounded-md px-2 py-1 ${showThinking ? 'bg-muted text-foreground' : 'text-muted-foreground hover:bg-muted'}`}
            >
              {t('composer.thinking')}
            </button>
          )}
          {mode === 'chat' && <span className="flex-1 text-center text-muted-foreground">{t('composer.aiGeneratedNotice')}</span>}
          <a
            href={usageUrl ?? undefined}
            target="_blank"
            rel="noopener noreferrer"
            onClick={(e) => {
              e.preventDefault();
              if (usageUrl) openExternal(usageUrl);
            }}
            className="ml-auto flex items-center gap-1 text-muted-foreground hover:text-foreground"
          >
            {pickText('查看用量', 'Check usage', language)}
            <ExternalIcon className="h-3 w-3" />
          </a>
        </div>
      </div>
    </div>
  );
}
