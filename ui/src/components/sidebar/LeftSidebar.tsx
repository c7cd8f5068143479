// The session list of the active mode: new session, folder groups, rows with
// their status, pin and two-press delete, and the account at the foot.
import { useEffect, useRef, useState } from 'react';
import { useAuthStore, usePendingStore, useSessionStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { authStore } from '../../stores/authStore';
import { sessionStore } from '../../stores/sessionStore';
import type { Mode, Session } from '../../stores/types';
import { uiStore } from '../../stores/uiStore';
import { CircleCheckIcon, FolderIcon, FolderOpenIcon, LogOutIcon, PlusIcon, SpinnerIcon } from '../common/icons';
import { PinIcon, ShieldAlertIcon, TrashIcon } from '../common/statusIcons';
import { folderName, knownWorkDirs, normalizeWorkDir } from '../../flows/workspace';
import { accountInitial, formatRelativeTime, groupSessions, MINUTE_MS, safeAvatar } from './sessionGroups';
import { deleteSessionConfirmed, groupKey, newSession, newSessionLabelKey, selectFolder, selectSession } from '../../flows/sidebarActions';
import { cutText, markControls, nameTooltip, NAME_CHARS, showName } from '../common/controlMarks';

const EMPTY_LABEL = { chat: 'sidebar.noChats', cowork: 'sidebar.noTasks', code: 'sidebar.noSessions', cua: 'sidebar.noCUAs' } as const;

/** The current time, renewed every minute so row ages stay true. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), MINUTE_MS);
    return () => clearInterval(timer);
  }, []);
  return now;
}

interface RowProps {
  session: Session;
  mode: Mode;
  active: boolean;
  confirming: boolean;
  now: number;
  onAskDelete: () => void;
  onConfirm: () => void;
  indented: boolean;
}

function SessionRow({ session, mode, active, confirming, now, onAskDelete, onConfirm, indented }: RowProps) {
  const t = useTexts();
  const [hover, setHover] = useState(false);
  const pressedOnActions = useRef(false);
  const running = useSessionStore((s) => !!s.streaming[session.id]);
  const completed = useSessionStore((s) => !!s.recentlyCompleted[session.id]);
  const needsPermission = usePendingStore(
    (s) => s.pendingPermissions.some((r) => r.sessionId === session.id) || s.pendingQuestions.some((q) => q.sessionId === session.id),
  );
  const age = formatRelativeTime(session.updatedAt, t, now);
  const background = active
    ? 'bg-muted ring-1 ring-inset ring-black/16 dark:ring-white/22'
    : needsPermission
      ? 'bg-amber-500/10'
      : 'hover:bg-muted/50';
  return (
    <div
      className={`group relative flex cursor-pointer items-center gap-1.5 rounded-md px-2 py-1.5 text-sm ${indented ? 'ml-3' : ''} ${background}`}
      onMouseDown={(e) => {
        pressedOnActions.current = e.target instanceof Element && e.target.closest('[data-row-actions]') !== null;
      }}
      onClick={(e) => {
        // The actions swap under the pointer as it arrives (time for pin and
        // bin, bin for Confirm): a click whose press began on one of them may
        // reach the row itself, and must not select it.
        const fromActions = pressedOnActions.current || (e.target instanceof Element && e.target.closest('[data-row-actions]') !== null);
        pressedOnActions.current = false;
        if (!fromActions) void selectSession(mode, session.id);
      }}
      onMouseEnter={() => setHover(true)}
      onMouseLeave={() => setHover(false)}
      data-testid="session-row"
      data-session={session.id}
      data-active={active || undefined}
    >
      {active && <span aria-hidden="true" className="pointer-events-none absolute inset-0 rounded-md bg-black/2 dark:bg-white/2" data-testid="active-overlay" />}
      {running ? (
        <span title={t('sidebar.running')} data-testid="badge-running">
          <SpinnerIcon className="h-3.5 w-3.5 text-accent" />
        </span>
      ) : needsPermission ? (
        <span title={t('sidebar.needsPermission')} className="animate-pulse text-amber-500" data-testid="badge-permission">
          <ShieldAlertIcon className="h-3.5 w-3.5" />
        </span>
      ) : completed ? (
        <span title={t('sidebar.completed')} className="text-emerald-500" data-testid="badge-completed">
          <CircleCheckIcon className="h-3.5 w-3.5" />
        </span>
      ) : null}
      {session.pinned && <PinIcon className="h-3 w-3 shrink-0 text-accent" />}
      <span className="min-w-0 flex-1 truncate" title={nameTooltip(session.title)} data-testid="session-title">
        {showName(session.title)}
      </span>
      {session.worktreeBranch && (
        <span title={`Worktree: ${nameTooltip(session.worktreeBranch)}`} className="rounded bg-amber-500/15 px-1 text-[10px] text-amber-600">
          wt
        </span>
      )}
      <div className="flex shrink-0 items-center gap-0.5" data-row-actions="" onClick={(e) => e.stopPropagation()}>
        {confirming ? (
          <button type="button" title={t('sidebar.deleteConfirm.confirm')} onClick={onConfirm} className="delete-zone rounded bg-destructive px-1.5 py-0.5 text-[11px] text-white" data-testid="delete-confirm">
            {t('sidebar.deleteConfirm.confirm')}
          </button>
        ) : hover ? (
          <>
            <button
              type="button"
              title={session.pinned ? t('sidebar.unpin') : t('sidebar.pin')}
              onClick={() => sessionStore.getState().pinSession(mode, session.id, !session.pinned)}
              className={`rounded p-0.5 hover:bg-muted ${session.pinned ? 'text-accent' : 'text-muted-foreground'}`}
              data-testid="pin-button"
            >
              <PinIcon className="h-3.5 w-3.5" />
            </button>
            <button type="button" title={t('sidebar.delete')} onClick={onAskDelete} className="delete-zone rounded p-0.5 text-muted-foreground hover:bg-muted" data-testid="delete-button">
              <TrashIcon className="h-3.5 w-3.5" />
            </button>
          </>
        ) : (
          <button type="button" title={age} onClick={() => setHover(true)} className="text-[11px] text-muted-foreground">
            {age}
          </button>
        )}
      </div>
    </div>
  );
}

function AccountFoot() {
  const t = useTexts();
  const user = useAuthStore((s) => s.user);
  const [failed, setFailed] = useState(false);
  const [leaving, setLeaving] = useState(false);
  useEffect(() => setFailed(false), [user?.id, user?.avatar]);
  if (!user) return null;
  const avatar = safeAvatar(user.avatar);
  const name = user.nickname || user.username || t('sidebar.account');
  const signOut = async () => {
    if (leaving) return;
    setLeaving(true);
    try {
      await authStore.getState().logout();
    } catch (e) {
      const message = e instanceof Error && e.message ? e.message : e ? String(e) : 'logout failed';
      window.alert(t('sidebar.logoutFailed', { message }));
    } finally {
      setLeaving(false);
    }
  };
  return (
    <div className="flex items-center gap-2 border-t border-border px-3 py-2" data-testid="account-foot">
      <button type="button" title={t('sidebar.account')} aria-label={t('sidebar.account')} onClick={() => uiStore.getState().openSettings()} className="flex min-w-0 flex-1 items-center gap-2 text-sm">
        {avatar && !failed ? (
          <img src={avatar} alt={markControls(cutText(user.nickname || user.username || 'user avatar', NAME_CHARS))} onError={() => setFailed(true)} className="h-7 w-7 rounded-full" data-testid="avatar" />
        ) : (
          <span className="flex h-7 w-7 items-center justify-center rounded-full bg-muted text-xs font-semibold">{accountInitial(user.nickname, user.username)}</span>
        )}
        <span className="truncate">{showName(name)}</span>
      </button>
      <button type="button" title={t('sidebar.logout')} aria-label={t('sidebar.logout')} disabled={leaving} onClick={() => void signOut()} className="rounded p-1 text-muted-foreground hover:bg-muted disabled:opacity-50">
        {leaving ? <SpinnerIcon className="h-4 w-4" /> : <LogOutIcon className="h-4 w-4" />}
      </button>
    </div>
  );
}

export function LeftSidebar() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const allSessions = useSessionStore((s) => s.sessions);
  const activeId = useSessionStore((s) => s.activeSessionId[mode] ?? null);
  const now = useMinuteClock();
  const [confirmId, setConfirmId] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set());
  const folderMode = mode === 'cowork' || mode === 'code';
  const groups = groupSessions(allSessions[mode], mode, folderMode ? knownWorkDirs(workDir, allSessions) : []);
  const current = normalizeWorkDir(workDir);

  // A group that comes to hold the active session opens by itself; a group
  // no longer listed forgets that it was collapsed.
  const activeGroup = useRef<string | null>(null);
  useEffect(() => {
    const listed = new Set(groups.map((g) => groupKey(g.workDir)));
    if ([...collapsed].some((k) => !listed.has(k))) {
      setCollapsed((c) => new Set([...c].filter((k) => listed.has(k))));
    }
    const holder = groups.find((g) => g.sessions.some((s) => s.id === activeId));
    const key = holder ? groupKey(holder.workDir) : null;
    if (key !== null && key !== activeGroup.current && collapsed.has(key)) {
      setCollapsed((c) => {
        const next = new Set(c);
        next.delete(key);
        return next;
      });
    }
    activeGroup.current = key;
  });

  // A waiting deletion is cancelled by Escape or a press elsewhere.
  useEffect(() => {
    if (!confirmId) return;
    // Before the window's own Escape rule, which would also stop the running turn.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      setConfirmId(null);
    };
    const onDown = (e: MouseEvent) => {
      if (!(e.target instanceof Element) || !e.target.closest('.delete-zone')) setConfirmId(null);
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('mousedown', onDown);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', onDown);
    };
  }, [confirmId]);

  const toggleGroup = (dir: string | null) => {
    const key = groupKey(dir);
    setCollapsed((c) => {
      const next = new Set(c);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
    if (dir) {
      setConfirmId(null);
      selectFolder(mode, dir);
    }
  };
  const confirmDelete = (id: string) => {
    setConfirmId(null);
    void deleteSessionConfirmed(mode, id);
  };
  const row = (s: Session) => (
    <SessionRow
      key={s.id}
      session={s}
      mode={mode}
      active={s.id === activeId}
      confirming={confirmId === s.id}
      now={now}
      indented={folderMode}
      onAskDelete={() => setConfirmId(s.id)}
      onConfirm={() => confirmDelete(s.id)}
    />
  );

  return (
    <div className="flex h-full flex-col" data-testid="left-sidebar">
      <div className="p-3">
        <button type="button" onClick={newSession} className="flex w-full items-center justify-center gap-2 rounded-lg bg-accent px-3 py-2 text-sm text-accent-foreground" data-testid="new-session">
          <PlusIcon className="h-4 w-4" />
          {t(newSessionLabelKey(mode))}
        </button>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2">
        {groups.length === 0 && <p className="py-6 text-center text-xs text-muted-foreground">{t(EMPTY_LABEL[mode])}</p>}
        {groups.map((g) => {
          if (!folderMode) return <div key="flat">{g.sessions.map(row)}</div>;
          const key = groupKey(g.workDir);
          const open = !collapsed.has(key);
          const label = g.workDir ? folderName(g.workDir) : t('sidebar.general');
          const highlighted = g.sessions.some((s) => s.id === activeId) || (g.workDir !== null && g.workDir === current);
          return (
            <div key={key} className="mb-1" data-testid="session-group" data-folder={g.workDir ?? ''}>
              <button
                type="button"
                title={g.workDir ? nameTooltip(g.workDir) : t('sidebar.general')}
                onClick={() => toggleGroup(g.workDir)}
                className={`flex w-full items-center gap-1.5 rounded-md px-2 py-1 text-xs ${highlighted ? 'bg-muted text-foreground' : 'text-muted-foreground hover:bg-muted/50'}`}
              >
                {open ? <FolderOpenIcon className="h-3.5 w-3.5" /> : <FolderIcon className="h-3.5 w-3.5" />}
                <span className="min-w-0 flex-1 truncate text-left">{g.workDir ? showName(label) : label}</span>
                <span className="rounded-full bg-muted px-1.5 text-[10px]">{g.sessions.length}</span>
              </button>
              {open && g.sessions.map(row)}
            </div>
          );
        })}
      </div>
      <AccountFoot />
    </div>
  );
}
