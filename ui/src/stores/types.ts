// Records shared by the stores, the engine bridge and the views.

export type Mode = 'chat' | 'cowork' | 'code' | 'cua';
export const MODES: readonly Mode[] = ['chat', 'cowork', 'code', 'cua'];

export type Theme = 'light' | 'dark' | 'system';
export type { Language } from '../i18n';
export type CuaMode = 'fast' | 'general';

export type ByMode<T> = Record<Mode, T>;
export type BySession<T> = Record<string, T>;

export interface Session {
  id: string;
  mode: Mode;
  title: string;
  createdAt: number;
  updatedAt: number;
  messageCount: number;
  workDir: string | null;
  pinned: boolean;
  worktreeBranch?: string | null;
  worktreeBaseBranch?: string | null;
}

export interface Attachment {
  name: string;
  type: 'image' | 'file';
  mimeType: string;
  size: number;
  data?: string;
  content?: string;
  path?: string;
}

export interface ToolCall {
  id: string;
  name: string;
  args: Record<string, unknown>;
  /** "stopped": the turn ended before the call had a result. */
  status: 'running' | 'complete' | 'error' | 'stopped';
  timestamp: number;
  textOffset?: number;
}

export interface ToolResult {
  id: string;
  name?: string;
  output: string;
  isError: boolean;
  durationMs: number;
  timestamp: number;
  [extra: string]: unknown;
}

export type ChangeType = 'create' | 'edit' | 'delete';

export interface FileChange {
  filePath: string;
  type: ChangeType;
  before: string | null;
  after: string;
  stats: { additions: number; deletions: number };
  toolCallId: string;
  timestamp: number;
  /** The saved copy kept only the beginning of `before` / `after`: it is not the whole file. */
  beforeCut?: boolean;
  afterCut?: boolean;
  [extra: string]: unknown;
}

export interface CompactMeta {
  messagesSummarized: number;
  tokensBefore?: number;
  tokensAfter?: number;
}

export interface Message {
  id: string;
  role: 'user' | 'assistant';
  content: string;
  timestamp: number;
  attachments?: Attachment[];
  thinking?: string;
  thinkingDurationMs?: number;
  toolCalls?: ToolCall[];
  toolResults?: ToolResult[];
  changes?: FileChange[];
  visionEscalated?: boolean;
  isCompactSummary?: boolean;
  compactMeta?: CompactMeta;
  /** The saved copy kept only the beginning of `content`: the rest was left out for room. */
  contentCut?: boolean;
}

export interface SteeredMessage {
  text: string;
  afterToolIndex: number;
}

export interface Stream {
  sessionId: string;
  text: string;
  thinking: string;
  thinkingStartedAt: number | null;
  toolCalls: ToolCall[];
  toolResults: ToolResult[];
  changes: FileChange[];
  visionEscalated: boolean;
  steeredMessages: SteeredMessage[];
}

export interface TokenUsage {
  estimatedTokens: number;
  contextWindow: number;
}

export const DEFAULT_CONTEXT_WINDOW = 196000;
export const emptyUsage = (): TokenUsage => ({ estimatedTokens: 0, contextWindow: DEFAULT_CONTEXT_WINDOW });

export type AgentStatus = 'running' | 'stopping' | 'completed' | 'failed' | 'aborted';

export interface SubAgent {
  id: string;
  name: string;
  description: string;
  background: boolean;
  status: AgentStatus;
  startedAt: number;
  completedAt?: number;
  result?: unknown;
  error?: unknown;
}

export type StopState = 'idle' | 'stopping';

export interface TodoItem {
  id: string;
  content: string;
  status: 'pending' | 'in_progress' | 'completed';
  activeForm?: string;
  [extra: string]: unknown;
}

export interface PermissionRequest {
  id: string;
  sessionId?: string;
  toolName: string;
  description?: string;
  args?: Record<string, unknown>;
  [extra: string]: unknown;
}

export interface QuestionRequest {
  id: string;
  sessionId: string;
  [extra: string]: unknown;
}

export interface DiffRequest {
  filePath: string;
  before: string;
  after: string;
  language: string;
  /** The texts are what a saved copy kept: only their beginning. */
  savedCut?: boolean;
}

export interface Skill {
  name: string;
  description: string;
  [extra: string]: unknown;
}

export interface GitWarning {
  sessionId?: string;
  type: string;
  path?: string;
  [extra: string]: unknown;
}

export interface ResumeEntry {
  id: string;
  mode: Mode;
  title: string;
  workDir: string | null;
  updatedAt: number;
  messageCount: number;
}

/** Which saved store a full storage refused. */
export type StorageArea = 'ui' | 'sessions' | 'changes' | 'tools';
