import { makeStore } from './makeStore';
import type { PermissionRequest, QuestionRequest } from './types';

export interface PendingState {
  pendingPermissions: PermissionRequest[];
  pendingQuestions: QuestionRequest[];
  queuePermission(request: PermissionRequest): void;
  dequeuePermission(id: string): void;
  queueQuestion(question: QuestionRequest): void;
  /** The prompts of a turn that was stopped; those without a session too when no other turn runs. */
  closeSessionPrompts(sessionId: string, withUnnamed: boolean): void;
  clearAll(): void;
}

export const pendingStore = makeStore<PendingState>((set, get) => ({
  pendingPermissions: [],
  pendingQuestions: [],
  queuePermission: (request) => set({ pendingPermissions: [...get().pendingPermissions, request] }),
  dequeuePermission: (id) => set({ pendingPermissions: get().pendingPermissions.filter((r) => r.id !== id) }),
  queueQuestion: (question) => set({ pendingQuestions: [...get().pendingQuestions, question] }),
  closeSessionPrompts: (sessionId, withUnnamed) => {
    const stays = (r: { sessionId?: unknown }) => (r.sessionId ? r.sessionId !== sessionId : !withUnnamed);
    const { pendingPermissions, pendingQuestions } = get();
    if (pendingPermissions.every(stays) && pendingQuestions.every(stays)) return;
    set({ pendingPermissions: pendingPermissions.filter(stays), pendingQuestions: pendingQuestions.filter(stays) });
  },
  clearAll: () => set({ pendingPermissions: [], pendingQuestions: [] }),
}));
