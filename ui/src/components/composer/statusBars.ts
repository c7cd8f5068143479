// The rules of the prompt and status strips, apart from their views.
import type { PermissionRequest, SubAgent } from '../../stores/types';
import { DEFAULT_CONTEXT_WINDOW } from '../../stores/types';

/** The request shown for a session and how many wait in the same line. */
export function shownPermission(pending: PermissionRequest[], sessionId: string | null): { request: PermissionRequest | null; count: number } {
  const own = sessionId ? pending.filter((r) => r.sessionId === sessionId) : [];
  if (own.length > 0) return { request: own[0], count: own.length };
  const unnamed = pending.filter((r) => r.sessionId === undefined || r.sessionId === null || r.sessionId === '');
  return { request: unnamed[0] ?? null, count: unnamed.length };
}

/** The arguments as the user approves them: all of them, readable. */
export function fullArguments(args: unknown): string {
  if (args === undefined) return '';
  try {
    return JSON.stringify(args, null, 2) ?? '';
  } catch {
    return String(args);
  }
}

export function listedAgents(agents: SubAgent[], stopping: boolean): SubAgent[] {
  return agents.filter((a) => a.status === 'running' || (stopping && a.status === 'stopping'));
}

export interface MeterFigures {
  used: number;
  window: number;
  percent: number;
  width: number;
  color: 'accent' | 'warning' | 'destructive';
  left: string;
}

export const shortTokens = (n: number) => (n >= 1000 ? `${(Math.round(n / 100) / 10).toFixed(1)}k` : String(n));

export function meterFigures(usage: { estimatedTokens?: number; contextWindow?: number } | undefined): MeterFigures {
  const used = usage?.estimatedTokens ?? 0;
  const window = usage?.contextWindow ?? DEFAULT_CONTEXT_WINDOW;
  const percent = window > 0 ? Math.round((used / window) * 100) : 0;
  let width = Math.min(percent, 100);
  if (used > 0) width = Math.max(width, 1);
  const color = percent < 50 ? 'accent' : percent < 80 ? 'warning' : 'destructive';
  return { used, window, percent, width, color, left: `${shortTokens(used)} / ${Math.round(window / 1000)}k` };
}
