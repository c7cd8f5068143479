import { makeStore } from './makeStore';
import { without } from '../common/values';
import type { BySession, StopState, SubAgent } from './types';

export interface AgentsState {
  agents: BySession<SubAgent[]>;
  stopState: BySession<StopState>;
  trackAgent(sessionId: string, agent: SubAgent): void;
  completeAgent(sessionId: string, id: string, result: unknown, error: unknown, finalStatus?: string): void;
  applyAbortRequested(sessionId: string, runningAgentIds: string[]): void;
  applyAbortSettled(sessionId: string, stoppedAgentIds: string[], unresolvedAgentIds: string[]): void;
  setSessionStopState(sessionId: string, state: StopState): void;
  getSessionStopState(sessionId: string): StopState;
  clearAgents(sessionId: string): void;
}

export const agentsStore = makeStore<AgentsState>((set, get) => {
  const mapAgents = (sessionId: string, f: (a: SubAgent) => SubAgent) =>
    ({ ...get().agents, [sessionId]: (get().agents[sessionId] ?? []).map(f) });
  return {
    agents: {},
    stopState: {},

    trackAgent: (sessionId, agent) => {
      const list = get().agents[sessionId] ?? [];
      const next = list.some((a) => a.id === agent.id)
        ? list.map((a) => (a.id === agent.id ? { ...a, ...agent } : a))
        : [...list, agent];
      set({ agents: { ...get().agents, [sessionId]: next } });
    },
    completeAgent: (sessionId, id, result, error, finalStatus) =>
      set({
        agents: mapAgents(sessionId, (a) =>
          a.id !== id
            ? a
            : {
                ...a,
                status:
                  finalStatus === 'aborted' ? 'aborted' : finalStatus === 'failed' || error ? 'failed' : 'completed',
                result,
                error,
                completedAt: Date.now(),
              },
        ),
      }),
    applyAbortRequested: (sessionId, runningAgentIds) =>
      set({
        stopState: { ...get().stopState, [sessionId]: 'stopping' },
        agents: mapAgents(sessionId, (a) =>
          a.status === 'running' && (runningAgentIds.length === 0 || runningAgentIds.includes(a.id))
            ? { ...a, status: 'stopping' }
            : a,
        ),
      }),
    applyAbortSettled: (sessionId, stopped, unresolved) =>
      set({
        stopState: { ...get().stopState, [sessionId]: unresolved.length > 0 ? 'stopping' : 'idle' },
        agents: mapAgents(sessionId, (a) => {
          if (a.status !== 'running' && a.status !== 'stopping') return a;
          const marked = stopped.length > 0 ? stopped.includes(a.id) : !unresolved.includes(a.id);
          return marked ? { ...a, status: 'aborted', completedAt: Date.now(), error: a.error || 'Agent aborted' } : a;
        }),
      }),
    setSessionStopState: (sessionId, state) => set({ stopState: { ...get().stopState, [sessionId]: state } }),
    getSessionStopState: (sessionId) => get().stopState[sessionId] ?? 'idle',
    clearAgents: (sessionId) => set({ agents: without(get().agents, sessionId), stopState: without(get().stopState, sessionId) }),
  };
});
