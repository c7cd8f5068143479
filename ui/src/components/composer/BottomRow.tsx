// The row under the input: folder, worktree merge, model or desktop-action
// mode, the thinking switch, the notice and the usage link.
import { useEffect, useState } from 'react';
import { DEFAULT_MODEL, invokeCommand, SELECTED_MODEL_KEY } from '../../host';
import { CLOUD_WEB_URL_KEY } from '../../stores/authStore';
import { API_KEY_CONSOLE_URL, normalizeSiteUrl } from '../../stores/authConfig';
import { pickText } from '../../stores/texts';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import type { CuaMode } from '../../stores/types';
import { useActiveSession, useActiveSessionId, useAgentsStore, useSessionStore, useToolsStore, useUIStore } from '../../hooks/stores';
import { sessionStore } from '../../stores/sessionStore';
import { RobotIcon } from '../common/statusIcons';
import { listedAgents, meterFigures } from './statusBars';
import { useTexts } from '../../hooks/useTexts';
import { openExternal } from '../common/openExternal';
import { ExternalIcon, SpinnerIcon } from '../common/icons';
import { isFolderMode } from '../../flows/sendFlow';
import { compactSession } from '../../flows/compaction';
import { WorkDirSelector } from './WorkDirSelector';
import { SkillsMenu } from './SkillsMenu';
import { showName, TOOLTIP_CHARS } from '../common/controlMarks';

/**
 * The usage console lives on the sign-in site, under "/console"; with no site
 * stored, on the site of the API-key console page.
 */
export function usageConsoleUrl(): string {
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(CLOUD_WEB_URL_KEY);
  } catch {
    // storage refused: the default site
  }
  const site = stored?.trim() ? normalizeSiteUrl(stored) : new URL(API_KEY_CONSOLE_URL).origin;
  return `${site}/console`;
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
      {isFolderMode(mode) && <SkillsMenu />}
      {mode === 'chat' && <span className="flex-1 text-center text-muted-foreground">{t('composer.aiGeneratedNotice')}</span>}
      <a
        href={usageUrl}
        target="_blank"
        rel="noopener noreferrer"
        onClick={(e) => {
          e.preventDefault();
          openExternal(usageUrl);
        }}
        className="ml-auto flex items-center gap-1 text-muted-foreground hover:text-foreground"
      >
        {pickText('查看用量', 'Check usage', language)}
        <ExternalIcon className="h-3 w-3" />
      </a>
    </div>
  );
}

const NO_AGENTS: never[] = [];

/** The shown session's sub-agents that run or are being stopped. */
export function AgentsBar() {
  const t = useTexts();
  const sessionId = useActiveSessionId();
  const agents = useAgentsStore((s) => (sessionId ? (s.agents[sessionId] ?? NO_AGENTS) : NO_AGENTS));
  const stopping = useAgentsStore((s) => !!sessionId && s.stopState[sessionId] === 'stopping');
  const listed = listedAgents(agents, stopping);
  if (listed.length === 0) return null;
  const values = { count: listed.length, s: listed.length === 1 ? '' : 's' };
  return (
    <div className="flex items-center gap-2 border-b border-border bg-accent/10 px-4 py-1 text-xs" data-testid="agents-bar">
      <SpinnerIcon className="h-3 w-3 text-accent" />
      <RobotIcon className="h-3 w-3 text-accent" />
      <span className="shrink-0 text-accent">{stopping ? t('agents.stopping', values) : t('agents.running', values)}</span>
      <span className="min-w-0 truncate text-muted-foreground">{showName(listed.map((a) => a.description).join(', '), TOOLTIP_CHARS)}</span>
    </div>
  );
}

// Number.toLocaleString builds a formatter on every call; this one is made once.
let counts: Intl.NumberFormat | undefined;
const formatCount = (n: number) => (counts ??= new Intl.NumberFormat()).format(n);

const FILL = { accent: 'var(--color-accent)', warning: 'var(--color-warning)', destructive: 'var(--color-destructive)' };

/** How much of the context window the shown session fills, with Compact. */
export function ContextUsage() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const compacting = useUIStore((s) => s.compacting);
  const sessionId = useActiveSessionId();
  const usage = useToolsStore((s) => (sessionId ? s.contextUsage[sessionId] : undefined));
  const f = meterFigures(usage);
  const compact = async () => {
    const m = uiStore.getState().activeMode;
    const store = sessionStore.getState();
    const s = store.activeSessionId[m];
    if (!s) return;
    const workDir = store.sessions[m].find((x) => x.id === s)?.workDir ?? null;
    await compactSession(m, s, workDir, '[ContextUsage] compact failed:');
  };
  // The tooltip is made once the pointer first reaches the meter: the first
  // number formatting of a page loads the locale's data, which would cost the
  // first screen tens of milliseconds.
  const [pointed, setPointed] = useState(false);
  const tooltip = pointed ? t('context.tokens', { used: formatCount(f.used), total: formatCount(f.window), percent: f.percent }) : undefined;
  return (
    <div className="flex items-center gap-2 px-4 py-1 text-xs text-muted-foreground" data-testid="context-usage">
      <span data-testid="context-left">{f.left}</span>
      <div className="h-1.5 flex-1 overflow-hidden rounded-full bg-muted" title={tooltip} data-testid="context-meter" onPointerEnter={() => setPointed(true)}>
        <div
          className={`h-full rounded-full ${compacting ? 'animate-pulse' : ''}`}
          data-testid="context-fill"
          data-color={compacting ? 'accent' : f.color}
          ref={(el) => {
            el?.style.setProperty('width', `${compacting ? 100 : f.width}%`);
            el?.style.setProperty('background-color', compacting ? FILL.accent : FILL[f.color]);
          }}
        />
      </div>
      <span data-testid="context-percent">{`${f.percent}%`}</span>
      {mode !== 'cua' && (
        <button
          type="button"
          disabled={f.used === 0 || compacting}
          onClick={() => void compact()}
          className="flex items-center gap-1 rounded-md px-2 py-0.5 hover:bg-muted disabled:opacity-50"
          data-testid="context-compact"
        >
          {compacting && <SpinnerIcon className="h-3 w-3" />}
          {compacting ? t('context.compacting') : t('context.compact')}
        </button>
      )}
    </div>
  );
}
