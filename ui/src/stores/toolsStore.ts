import { makeStore } from './makeStore';
import { createSaver, isFiniteNumber, isRecord, readStoredObject } from './persist';
import { restoreDurable, writeDurable } from './durableRecords';
import { without } from '../common/values';
import type { ByMode, BySession, Mode, Skill, TodoItem, TokenUsage } from './types';

export const TOOLS_STORAGE_KEY = 'nalvo-tools';

export interface ToolsState {
  skills: ByMode<Skill[]>;
  contextUsage: BySession<TokenUsage>;
  todos: BySession<TodoItem[]>;
  cuaProgress: unknown;
  mergeWorktreeInProgress: BySession<true>;

  setSkills(mode: Mode, list: Skill[]): void;
  setContextUsage(sessionId: string, usage: TokenUsage): void;
  setTodos(sessionId: string, list: TodoItem[]): void;
  setCuaProgress(value: unknown): void;
  setMergeWorktreeInProgress(sessionId: string, flag: boolean): void;
  /** Follow-up of a session's deletion. */
  clearTodos(sessionId: string): void;
  /** Follow-up of clearing a session's messages. */
  clearContextUsage(sessionId: string): void;
}

export function loadToolsSaved(stored = readStoredObject(TOOLS_STORAGE_KEY)): Pick<ToolsState, 'contextUsage' | 'todos'> {
  const contextUsage: BySession<TokenUsage> = {};
  if (isRecord(stored.contextUsage)) {
    for (const [id, u] of Object.entries(stored.contextUsage)) {
      if (isRecord(u) && isFiniteNumber(u.estimatedTokens) && isFiniteNumber(u.contextWindow)) {
        contextUsage[id] = { estimatedTokens: u.estimatedTokens, contextWindow: u.contextWindow };
      }
    }
  }
  const todos: BySession<TodoItem[]> = {};
  if (isRecord(stored.todos)) {
    for (const [id, list] of Object.entries(stored.todos)) {
      if (Array.isArray(list)) {
        todos[id] = list.filter((t): t is TodoItem => isRecord(t) && typeof t.content === 'string');
      }
    }
  }
  return { contextUsage, todos };
}

const saver = createSaver(500, () => {
  const { todos, contextUsage } = toolsStore.getState();
  writeDurable(TOOLS_STORAGE_KEY, JSON.stringify({ todos, contextUsage }), 'tools', '[Tools] localStorage quota exceeded');
});

export const toolsStore = makeStore<ToolsState>((set, get) => {
  const saving = (partial: Partial<ToolsState>) => {
    set(partial);
    saver.schedule();
  };
  return {
    ...loadToolsSaved(),
    skills: { chat: [], cowork: [], code: [], cua: [] },
    cuaProgress: null,
    mergeWorktreeInProgress: {},

    setSkills: (mode, list) => set({ skills: { ...get().skills, [mode]: list } }),
    setContextUsage: (sessionId, usage) => saving({ contextUsage: { ...get().contextUsage, [sessionId]: usage } }),
    setTodos: (sessionId, list) => saving({ todos: { ...get().todos, [sessionId]: list } }),
    setCuaProgress: (cuaProgress) => set({ cuaProgress }),
    setMergeWorktreeInProgress: (sessionId, flag) => {
      if (!sessionId) return;
      const map = get().mergeWorktreeInProgress;
      if (flag) set({ mergeWorktreeInProgress: { ...map, [sessionId]: true } });
      else if (sessionId in map) set({ mergeWorktreeInProgress: without(map, sessionId) });
    },
    clearTodos: (sessionId) => {
      if (sessionId in get().todos) saving({ todos: without(get().todos, sessionId) });
    },
    clearContextUsage: (sessionId) => {
      if (sessionId in get().contextUsage) saving({ contextUsage: without(get().contextUsage, sessionId) });
    },
  };
});

restoreDurable(TOOLS_STORAGE_KEY, 'tools', (stored) => toolsStore.setState(loadToolsSaved(stored)));
