// Small checks and map helpers shared by every layer of the page.

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

export const isText = (v: unknown): v is string => typeof v === 'string';

export const nonEmptyText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function isFiniteNumber(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The map without `id`; the same object when it has no such key, so stores notify nobody. */
export function without<T>(map: Record<string, T>, id: string): Record<string, T> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

/** The readable text of a thrown value or a host's error answer. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const m = (error as { message?: unknown }).message;
    return m === undefined || m === null ? '' : String(m);
  }
  return error === undefined || error === null ? '' : String(error);
}
