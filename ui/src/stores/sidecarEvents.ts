// What each host event does to the stores. Every handler checks its payload
// first: a payload with missing or ill-typed members is ignored with a warning.

import { invokeCommand, clearChannelClosedReported } from '../host/commands';
import { bridgeState } from './bridgeState';
import { estimateContextTokens, normalizeFileChange, normalizeLoadedMessages as normalize } from './algorithms';
import { isFiniteNumber, isRecord, isText, nonEmptyText } from '../common/values';
import {
  emptyUsage,
  type FileChange,
  type Message,
  type Mode,
  type PermissionRequest,
  type QuestionRequest,
  type ResumeEntry,
  type Session,
  type Skill,
  type TodoItem,
  type TokenUsage,
  type ToolCall,
} from './types';
import { agentsStore } from './agentsStore';
import { changesStore } from './changesStore';
import { handleSidecarDisconnect, syncSidecarState } from './connection';
import { pendingStore } from './pendingStore';
import { activeSession, addressStream, findSession, sessionStore } from './sessionStore';
import { pickText, textFor } from './texts';
import { toolsStore } from './toolsStore';
import { uiStore } from './uiStore';

type Payload = Record<string, unknown>;
type Handler = (p: Payload) => void;

const nonEmpty = nonEmptyText;
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter(isText) : []);

class BadPayload extends Error {}
function need(ok: boolean, what: string): asserts ok {
  if (!ok) throw new BadPayload(what);
}

function usageOf(v: unknown): TokenUsage | null {
  if (!isRecord(v) || !isFiniteNumber(v.estimatedTokens)) return null;
  return {
    ...v,
    estimatedTokens: v.estimatedTokens,
    contextWindow: isFiniteNumber(v.contextWindow) ? v.contextWindow : emptyUsage().contextWindow,
  };
}

const activeId = () => activeSession().id;

/**
 * The session an event is about: its own id; without one the session that is
 * streaming (when exactly one is), so a turn still ends after the user
 * switched sessions; else the active session.
 */
function eventSession(p: Payload): string | null {
  if (nonEmpty(p.sessionId)) return p.sessionId;
  return addressStream(sessionStore.getState().streaming, null) ?? activeId();
}

const ownId = (p: Payload) => (nonEmpty(p.sessionId) ? p.sessionId : undefined);

function modeOf(sessionId: string): Mode {
  return findSession(sessionId)?.mode ?? uiStore.getState().activeMode;
}

function updateTodos(sessionId: string, f: (t: TodoItem) => TodoItem) {
  const tools = toolsStore.getState();
  const list = tools.todos[sessionId];
  if (!list || !list.some((t) => t.status === 'in_progress')) return;
  tools.setTodos(sessionId, list.map((t) => (t.status === 'in_progress' ? f(t) : t)));
}

const completeInProgress = (sessionId: string) =>
  updateTodos(sessionId, (t) => {
    const { activeForm: _gone, ...rest } = t;
    return { ...rest, status: 'completed' };
  });

function note(sessionId: string, idPrefix: string, content: string) {
  const now = Date.now();
  const msg: Message = { id: `${idPrefix}${now}`, role: 'assistant', content, timestamp: now };
  sessionStore.getState().appendUserMessage(sessionId, msg);
}

/**
 * The stream an error or a change is about: its session's, or without a
 * session id the first stream in order of creation.
 */
function eventStream(p: Payload): string | null {
  const { streaming } = sessionStore.getState();
  const own = ownId(p);
  if (own) return streaming[own] ? own : null;
  return Object.keys(streaming)[0] ?? null;
}

// ---- Stopping ----

export const STOP_SETTLE_TIMEOUT_MS = 20000;

/**
 * Finalises a settled stop with the deferred usage and adds the note. The
 * stopped turn's prompts can no longer be answered: they close with it.
 */
function finishStop(sessionId: string, noteKey: 'agents.stopped' | 'agents.stopTimeout', prefix: string) {
  const usage = bridgeState.deferredCompletions[sessionId] ?? emptyUsage();
  delete bridgeState.deferredCompletions[sessionId];
  if (sessionStore.getState().streaming[sessionId]) sessionStore.getState().finalizeStream(usage, sessionId);
  pendingStore.getState().closeSessionPrompts(sessionId, Object.keys(sessionStore.getState().streaming).length === 0);
  note(sessionId, prefix, textFor(noteKey));
}

/** A stop the engine never confirmed: settle it so the session does not stay "stopping". */
export function settleUnconfirmedStop(sessionId: string): void {
  if (agentsStore.getState().getSessionStopState(sessionId) !== 'stopping') return;
  console.warn('[useSidecar] stop not confirmed in time, settling', sessionId);
  agentsStore.getState().applyAbortSettled(sessionId, [], []);
  finishStop(sessionId, 'agents.stopTimeout', 'abort_timeout_');
}

/** Starts a time-out for every session that enters "stopping"; answers the remover. */
export function watchStopTimeouts(timeoutMs = STOP_SETTLE_TIMEOUT_MS): () => void {
  const timers = new Map<string, ReturnType<typeof setTimeout>>();
  const sync = () => {
    const { stopState } = agentsStore.getState();
    for (const [id, state] of Object.entries(stopState)) {
      if (state === 'stopping' && !timers.has(id)) {
        timers.set(
          id,
          setTimeout(() => {
            timers.delete(id);
            settleUnconfirmedStop(id);
          }, timeoutMs),
        );
      }
    }
    for (const [id, timer] of timers) {
      if (stopState[id] !== 'stopping') {
        clearTimeout(timer);
        timers.delete(id);
      }
    }
  };
  sync();
  const unsubscribe = agentsStore.subscribe(sync);
  return () => {
    unsubscribe();
    for (const t of timers.values()) clearTimeout(t);
    timers.clear();
  };
}

// ---- Resuming ----

export function resumeByIndex(n: number): boolean {
  const list = bridgeState.resumeCandidates;
  if (!Number.isInteger(n) || n < 1 || n > list.length) return false;
  const entry = list[n - 1];
  bridgeState.pendingResumeTarget = entry;
  invokeCommand('load_session', { sessionId: entry.id }).catch(() => {});
  return true;
}

export function resumeByNameOrId(text: string): boolean {
  const target = text.trim();
  if (!target) return false;
  const list = bridgeState.resumeCandidates;
  const lower = target.toLowerCase();
  let index = list.findIndex((e) => e.id === target);
  if (index < 0) index = list.findIndex((e) => e.title.trim().toLowerCase() === lower);
  return index >= 0 && resumeByIndex(index + 1);
}

export const getResumeCandidates = (): readonly ResumeEntry[] => bridgeState.resumeCandidates;
export const getPendingResumeTarget = (): ResumeEntry | null => bridgeState.pendingResumeTarget;

// ---- The handlers ----

const agentSession = (name: string, p: Payload): string | null => {
  if (nonEmpty(p.sessionId)) return p.sessionId;
  console.warn(`[useSidecar] ignore ${name} without sessionId`, p);
  return null;
};

const engineHandlers: Record<string, Handler> = {
  status(p) {
    need(isText(p.message), 'message');
    const ui = uiStore.getState();
    if (ui.compacting && (p.message.includes('compact') || p.message.includes('too small'))) ui.setCompacting(false);
  },

  compactSummary(p) {
    need(isText(p.summary), 'summary');
    const s = eventSession(p);
    if (!s || p.summary === '') return;
    const now = Date.now();
    const meta: Message['compactMeta'] = {
      messagesSummarized: isFiniteNumber(p.messagesSummarized) ? p.messagesSummarized : 0,
    };
    if (isFiniteNumber(p.tokensBefore)) meta.tokensBefore = p.tokensBefore;
    if (isFiniteNumber(p.tokensAfter)) meta.tokensAfter = p.tokensAfter;
    sessionStore.getState().appendUserMessage(s, {
      id: `compact_${now}`,
      role: 'assistant',
      content: p.summary,
      timestamp: now,
      isCompactSummary: true,
      compactMeta: meta,
    });
  },

  token(p) {
    need(isText(p.text), 'text');
    sessionStore.getState().appendStreamToken(p.text, ownId(p));
  },

  thinking(p) {
    need(isText(p.text), 'text');
    sessionStore.getState().appendStreamThinking(p.text, ownId(p));
  },

  complete(p) {
    let u = usageOf(p.usage);
    need(u !== null, 'usage');
    const s = eventSession(p);
    // The estimate reads the stored messages only: the turn that ends here is not among them yet.
    const messages = s ? sessionStore.getState().messages[s] : undefined;
    if (u.estimatedTokens === 0 && messages && messages.length > 0) {
      u = { ...u, estimatedTokens: estimateContextTokens(messages) };
    }
    if (s && agentsStore.getState().getSessionStopState(s) === 'stopping') {
      bridgeState.deferredCompletions[s] = u;
    } else {
      sessionStore.getState().finalizeStream(u, s ?? undefined);
      if (s) delete bridgeState.deferredCompletions[s];
    }
    if (s) {
      toolsStore.getState().setContextUsage(s, u);
      toolsStore.getState().setMergeWorktreeInProgress(s, false);
    }
    toolsStore.getState().setCuaProgress(null);
    if (uiStore.getState().compacting) uiStore.getState().setCompacting(false);
    if (s) updateTodos(s, (t) => ({ ...t, status: 'pending' }));
  },

  error(p) {
    const message = isText(p.message) ? p.message : '';
    need(isText(p.message) || p.message === undefined, 'message');
    console.error('[Sidecar Error]', message);
    uiStore.getState().setCompacting(false);
    if (nonEmpty(p.sessionId)) toolsStore.getState().setMergeWorktreeInProgress(p.sessionId, false);
    const g = eventStream(p);
    if (!g) return;
    sessionStore.getState().appendStreamToken(`\n\n**Error:** ${message}`, g);
    if (agentsStore.getState().getSessionStopState(g) === 'stopping') {
      bridgeState.deferredCompletions[g] ??= emptyUsage();
    } else {
      sessionStore.getState().finalizeStream(emptyUsage(), g);
      delete bridgeState.deferredCompletions[g];
    }
  },

  toolCall(p) {
    need(nonEmpty(p.id) && isText(p.name), 'id, name');
    const status: ToolCall['status'] = p.status === 'complete' || p.status === 'error' ? p.status : 'running';
    sessionStore.getState()
      .addStreamToolCall(
        { id: p.id, name: p.name, args: isRecord(p.args) ? p.args : {}, status, timestamp: Date.now() },
        ownId(p),
      );
  },

  toolResult(p) {
    need(nonEmpty(p.id), 'id');
    need(p.isError === undefined || typeof p.isError === 'boolean', 'isError');
    const sessions = sessionStore.getState();
    sessions.addStreamToolResult(
      {
        ...p,
        id: p.id,
        output: isText(p.output) ? p.output : p.output === undefined || p.output === null ? '' : JSON.stringify(p.output),
        isError: p.isError === true,
        durationMs: isFiniteNumber(p.durationMs) ? p.durationMs : 0,
        timestamp: Date.now(),
      },
      ownId(p),
    );
    sessionStore.getState().updateStreamToolCall(p.id, { status: p.isError === true ? 'error' : 'complete' }, ownId(p));
  },

  changeRecorded(p) {
    need(nonEmpty(p.filePath), 'filePath');
    const change: FileChange = {
      ...p,
      ...normalizeFileChange(
        p,
        p.filePath,
        isText(p.toolCallId) ? p.toolCallId : '',
        isFiniteNumber(p.timestamp) ? p.timestamp : Date.now(),
      ),
    };
    const streamSession = eventStream(p);
    if (streamSession) {
      sessionStore.getState().addStreamChange(change, streamSession);
      changesStore.getState().addChange(streamSession, change);
      return;
    }
    // Outside an open turn the file still changed: keep it in the changes panel.
    const s = eventSession(p);
    if (s) changesStore.getState().addChange(s, change);
  },

  changeReverted(p) {
    need(isText(p.filePath), 'filePath');
    const s = eventSession(p);
    if (s) changesStore.getState().removeChange(s, p.filePath);
  },

  sessionTitle(p) {
    need(isText(p.title), 'title');
    const s = eventSession(p);
    if (!s || p.title === '') return;
    const session = findSession(s);
    if (session) sessionStore.getState().renameSession(session.mode, s, p.title);
  },

  permissionRequest(p) {
    need(nonEmpty(p.id) && isText(p.toolName), 'id, toolName');
    pendingStore.getState().queuePermission(p as PermissionRequest);
  },

  questionRequest(p) {
    need(nonEmpty(p.id), 'id');
    pendingStore.getState().queueQuestion(p as QuestionRequest);
  },

  agentSpawned(p) {
    const s = agentSession('agentSpawned', p);
    if (!s) return;
    need(nonEmpty(p.id), 'id');
    const name = isText(p.name) ? p.name : '';
    const description = [p.description, p.task, p.name].find(nonEmpty) ?? 'Sub-agent task';
    agentsStore.getState().trackAgent(s, {
      id: p.id,
      name,
      description,
      background: p.background === true,
      status: 'running',
      startedAt: Date.now(),
    });
  },

  abortRequested(p) {
    const s = agentSession('abortRequested', p);
    if (s) agentsStore.getState().applyAbortRequested(s, texts(p.runningAgentIds));
  },

  agentComplete(p) {
    const s = agentSession('agentComplete', p);
    if (!s) return;
    need(nonEmpty(p.id), 'id');
    agentsStore.getState()
      .completeAgent(s, p.id, p.result, p.error, isText(p.finalStatus) ? p.finalStatus : undefined);
  },

  abortSettled(p) {
    const s = agentSession('abortSettled', p);
    if (!s) return;
    if (p.confirmed !== true) {
      console.warn('[useSidecar] abortSettled not confirmed, keep session stopping', p);
      return;
    }
    const unresolved = texts(p.unresolvedAgentIds);
    agentsStore.getState().applyAbortSettled(s, texts(p.stoppedAgentIds), unresolved);
    if (unresolved.length > 0) return;
    finishStop(s, 'agents.stopped', 'abort_settled_');
  },

  planProposal() {},

  modelEscalated(p) {
    sessionStore.getState().setStreamVisionEscalated(true, ownId(p));
  },

  workDirChanged(p) {
    need(isText(p.path), 'path');
    const active = activeId();
    if (nonEmpty(p.sessionId) && active && active !== p.sessionId) return;
    if (p.path === '') return;
    const branch = isRecord(p.git) && isText(p.git.branch) ? p.git.branch : null;
    uiStore.getState().setWorkDir(p.path, branch);
  },

  gitWarning(p) {
    need(isText(p.type), 'type');
    uiStore.getState().setGitWarning(p as { type: string });
  },

  worktreeChanged(p) {
    if (!nonEmpty(p.sessionId)) return;
    const s = p.sessionId;
    const m = modeOf(s);
    const wasMerging = toolsStore.getState().mergeWorktreeInProgress[s] === true;
    if (p.active === true && nonEmpty(p.branchName)) {
      sessionStore.getState().setSessionWorktree(m, s, p.branchName, isText(p.baseBranch) ? p.baseBranch : null);
      return;
    }
    sessionStore.getState().setSessionWorktree(m, s, null, null);
    toolsStore.getState().setMergeWorktreeInProgress(s, false);
    if (wasMerging) {
      changesStore.getState().clearChanges(s);
      completeInProgress(s);
    }
  },

  mergeWorktreeState(p) {
    if (nonEmpty(p.sessionId)) toolsStore.getState().setMergeWorktreeInProgress(p.sessionId, p.inProgress === true);
  },

  sessionMerged(p) {
    if (!nonEmpty(p.sessionId)) return;
    const c = isRecord(p.cleanup) ? p.cleanup : {};
    if (c.clearChanges !== false) changesStore.getState().clearChanges(p.sessionId);
    if (c.completeInProgressTodos !== false) completeInProgress(p.sessionId);
  },

  contextUsage(p) {
    const u = usageOf(p.usage);
    need(u !== null, 'usage');
    const s = eventSession(p);
    if (s) toolsStore.getState().setContextUsage(s, u);
  },

  mcpStatus() {},

  skillList(p) {
    need(Array.isArray(p.skills), 'skills');
    const list = (p.skills as unknown[]).filter((x): x is Skill => isRecord(x) && isText(x.name));
    for (const mode of ['chat', 'cowork', 'code'] as const) toolsStore.getState().setSkills(mode, list);
  },

  todosUpdated(p) {
    need(Array.isArray(p.todos), 'todos');
    const s = eventSession(p);
    if (!s) return;
    const list = (p.todos as unknown[]).filter((t): t is TodoItem => isRecord(t) && isText(t.content));
    toolsStore.getState().setTodos(s, list);
  },

  planningModeChanged() {},

  sessionList(p) {
    const m = uiStore.getState().activeMode;
    const all = Array.isArray(p.sessions) ? p.sessions : [];
    const now = Date.now();
    const list: ResumeEntry[] = all
      .filter((e): e is Payload => isRecord(e) && e.mode === m)
      .slice(0, 20)
      .map((e) => ({
        id: e.id === undefined || e.id === null ? '' : String(e.id),
        mode: m,
        title: (e.title === undefined || e.title === null ? '' : String(e.title)) || 'Untitled',
        workDir: e.workDir === undefined || e.workDir === null || e.workDir === '' ? null : String(e.workDir),
        updatedAt: isFiniteNumber(e.updatedAt) ? e.updatedAt : now,
        messageCount: typeof e.messageCount === 'number' ? e.messageCount : 0,
      }))
      .filter((e) => e.id !== '');
    bridgeState.resumeCandidates = list;
    if (list.length === 0) {
      const active = activeId();
      if (active) note(active, 'resume_none_', pickText('没有找到可恢复的历史会话。', 'No saved sessions found to resume.'));
      uiStore.getState().closeResumeModal();
      return;
    }
    uiStore.getState().openResumeModal(list);
  },

  sessionLoaded(p) {
    if (!nonEmpty(p.sessionId)) return;
    const s = p.sessionId;
    const target = bridgeState.pendingResumeTarget;
    const r = target && target.id === s ? target : null;
    bridgeState.pendingResumeTarget = null;
    const m: Mode = r?.mode ?? uiStore.getState().activeMode;
    const data = p.data;
    const raw = Array.isArray(p.messages)
      ? p.messages
      : isRecord(data) && Array.isArray(data.messages)
        ? data.messages
        : Array.isArray(data)
          ? data
          : [];
    const messages = normalize(raw);
    const st = sessionStore.getState();
    const e = st.sessions[m].find((x) => x.id === s);
    const now = Date.now();
    const record: Session = {
      id: s,
      mode: m,
      title: r?.title || e?.title || 'Resumed session',
      createdAt: e?.createdAt ?? now,
      updatedAt: r?.updatedAt ?? now,
      messageCount: messages.length,
      workDir: r?.workDir ?? e?.workDir ?? null,
      pinned: e?.pinned ?? false,
      worktreeBranch: e?.worktreeBranch ?? null,
      worktreeBaseBranch: e?.worktreeBaseBranch ?? null,
    };
    if (e) st.setSessions(m, st.sessions[m].map((x) => (x.id === s ? { ...x, ...record } : x)));
    else st.addSession(m, record);
    sessionStore.getState().setSessionMessages(s, messages);
    sessionStore.getState().setActiveSession(m, s);
    if (uiStore.getState().activeMode !== m) uiStore.getState().setMode(m);
    if (record.workDir) {
      uiStore.getState().setWorkDir(record.workDir);
      invokeCommand('set_work_dir', { path: record.workDir, sessionId: s }).catch((err) =>
        console.warn('[useSidecar] sync work dir on sessionLoaded failed:', err),
      );
    }
    invokeCommand('get_worktree_status', { sessionId: s }).catch(() => {});
    uiStore.getState().closeResumeModal();
    note(s, 'resume_done_', pickText('已恢复会话：', 'Resumed session: ') + record.title);
  },

  sessionReverted() {},
  backgroundTaskComplete() {},

  cuaBrainUpdate(p) {
    toolsStore.getState().setCuaProgress(p.update ?? null);
  },
};

const lifecycleHandlers: Record<string, Handler> = {
  crashed() {
    console.error('[Sidecar] Process crashed');
    handleSidecarDisconnect('event:sidecar:crashed');
  },
  restarting(p) {
    const attempt = isFiniteNumber(p.attempt) ? p.attempt : 0;
    const delayMs = isFiniteNumber(p.delayMs) ? p.delayMs : 0;
    const reason = nonEmpty(p.reason) ? p.reason : 'unknown reason';
    console.warn(`[Sidecar] restarting (attempt ${attempt}, ${delayMs}ms): ${reason}`);
  },
  restarted(p) {
    clearChannelClosedReported();
    console.info(`[Sidecar] restarted after ${isFiniteNumber(p.attempts) ? p.attempts : 0} retries`);
    syncSidecarState('restart').catch((err) => console.warn('[useSidecar] sidecar restart sync failed:', err));
  },
  restartFailed(p) {
    const attempts = isFiniteNumber(p.attempts) ? p.attempts : 0;
    const reason = nonEmpty(p.reason) ? p.reason : 'unknown reason';
    console.error(`[Sidecar] restart failed after ${attempts} attempts: ${reason}`);
    handleSidecarDisconnect('event:sidecar:restartFailed');
  },
};

/** Payloads that may be absent entirely. */
const NO_PAYLOAD_NEEDED = new Set([
  'crashed',
  'restarting',
  'restarted',
  'restartFailed',
  'planProposal',
  'mcpStatus',
  'planningModeChanged',
  'sessionReverted',
  'backgroundTaskComplete',
  'modelEscalated',
  'sessionList',
]);

export const SIDECAR_EVENTS: readonly string[] = [
  ...Object.keys(engineHandlers),
  ...Object.keys(lifecycleHandlers),
].map((name) => `sidecar:${name}`);

/** Runs the handler of one host event; never throws. */
export function handleSidecarEvent(event: string, payload: unknown): void {
  const name = event.startsWith('sidecar:') ? event.slice('sidecar:'.length) : event;
  const handler = engineHandlers[name] ?? lifecycleHandlers[name];
  if (!handler) return;
  if (!isRecord(payload) && !(NO_PAYLOAD_NEEDED.has(name) && (payload === null || payload === undefined))) {
    console.warn(`[useSidecar] ignore ${event}: payload is not an object`, payload);
    return;
  }
  try {
    handler(isRecord(payload) ? payload : {});
  } catch (err) {
    if (err instanceof BadPayload) console.warn(`[useSidecar] ignore ${event}: bad ${err.message}`, payload);
    else console.error(`[useSidecar] ${event} handler failed:`, err);
  }
}
