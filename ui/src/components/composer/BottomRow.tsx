// The row under the input: folder, worktree merge, model or desktop-action
// mode, the thinking switch, the notice and the usage link.
import { useEffect } from 'react';
import { DEFAULT_MODEL, invokeCommand, SELECTED_MODEL_KEY } from '../../host';
import { pickText } from '../../stores/texts';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import type { CuaMode } from '../../stores/types';
import { useActiveSession, useActiveSessionId, useSessionStore, useToolsStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { openExternal } from '../common/openExternal';
import { ExternalIcon, SpinnerIcon } from '../common/icons';
import { isFolderMode } from './sendFlow';
import { WorkDirSelector } from './WorkDirSelector';

/** The usage console lives on the sign-in site, under "/console". */
function usageConsoleUrl(): string | null {
  try {
    const site = localStorage.getItem('nalvo_cloud_web_url');
    return site ? site.replace(/\/+$/, '') + '/console' : null;
  } catch {
    return null;
  }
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

export function BottomRow() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const showThinking = useUIStore((s) => s.showThinking);
  const language = useUIStore((s) => s.language);
  const sessionId = useActiveSessionId();
  const running = useSessionStore((s) => !!sessionId && !!s.streaming[sessionId]);
  const worktreeBranch = useActiveSession()?.worktreeBranch ?? null;
  const usageUrl = usageConsoleUrl();
  return (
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
  );
}
