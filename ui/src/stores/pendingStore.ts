import { makeStore } from './makeStore';
import type { PermissionRequest, QuestionRequest } from './types';

export interface PendingState {
  pendingPermissions: PermissionRequest[];
  pendingQuestions: QuestionRequest[];
  queuePermission(request: PermissionRequest): void;
  dequeuePermission(id: string): void;
  queueQuestion(question: QuestionRequest): void;
  clearAll(): void;
}

export const pendingStore = makeStore<PendingState>((set, get) => ({
  pendingPermissions: [],
  pendingQuestions: [],
  queuePermission: (request) => set({ pendingPermissions: [...get().pendingPermissions, request] }),
  dequeuePermission: (id) => set({ pendingPermissions: get().pendingPermissions.filter((r) => r.id !== id) }),
  queueQuestion: (question) => set({ pendingQuestions: [...get().pendingQuestions, question] }),
  clearAll: () => set({ pendingPermissions: [], pendingQuestions: [] }),
}));
