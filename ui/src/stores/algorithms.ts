// Pure rules that turn engine data into message records.

import { isFiniteNumber, isRecord, nonEmptyText } from '../common/values';
import type { Attachment, FileChange, Message, Stream, ToolCall, ToolResult } from './types';

/** The text the saved copy puts where image data was; never image data itself. */
export const IMAGE_PLACEHOLDER = '[image]';

// "data:image/", a subtype up to ";", ";base64," and the Base64 run.
const IMAGE_DATA_URL = /data:image\/[^;]*;base64,[A-Za-z0-9+/=]*/g;

/** Up to `n` base-36 characters from a random fraction. */
export function randomChars(n: number): string {
  return Math.random().toString(36).slice(2, 2 + n);
}

let lastStamp = 0;

/** Now, or one past the last value handed out, so finalised messages strictly increase. */
export function nextMessageTimestamp(): number {
  const now = Date.now();
  lastStamp = now > lastStamp ? now : lastStamp + 1;
  return lastStamp;
}

const plural = (n: number) => (n === 1 ? '' : 's');

export function summarizeTurn(calls: ToolCall[], results: ToolResult[], changes: FileChange[]): string {
  const parts: string[] = [];
  const files = new Set(changes.map((c) => c.filePath)).size;
  if (files > 0) parts.push(`Updated ${files} file${plural(files)}.`);
  const ok = results.filter((r) => r.isError !== true).length;
  if (ok > 0) parts.push(`Completed ${ok} tool call${plural(ok)}.`);
  const failed = results.filter((r) => r.isError === true).length;
  if (failed > 0) parts.push(`${failed} tool call${plural(failed)} failed.`);
  if (parts.length === 0 && calls.length > 0) parts.push(`Completed ${calls.length} step${plural(calls.length)}.`);
  return parts.join(' ');
}

export function estimateContextTokens(messages: Message[]): number {
  const json = JSON.stringify(messages) ?? '';
  const images = json.split('data:image/').length - 1;
  const stripped = json.replace(IMAGE_DATA_URL, '<image>');
  return Math.max(1, Math.ceil(stripped.length / 4) + 1600 * images);
}

export function replaceImageDataUrls(text: string, by: string): string {
  return text.replace(IMAGE_DATA_URL, by);
}

/** The saved form of one message: image data becomes the placeholder. */
export function cutMessageForSave(m: Message): Message {
  const images = m.attachments?.filter((a) => a.type === 'image' && a.data);
  if (m.attachments && images && images.length > 0) {
    return {
      ...m,
      attachments: m.attachments.map((a) => (a.type === 'image' && a.data ? { ...a, data: IMAGE_PLACEHOLDER } : a)),
    };
  }
  if (typeof m.content === 'string' && m.content.includes('data:image/')) {
    return { ...m, content: replaceImageDataUrls(m.content, IMAGE_PLACEHOLDER) };
  }
  return m;
}

/** Attachments without the saved placeholder as data: it is no picture and must not reach the engine. */
export function dropImagePlaceholders(attachments: Attachment[] | undefined): Attachment[] | undefined {
  if (!attachments) return attachments;
  if (!attachments.some((a) => a.data === IMAGE_PLACEHOLDER)) return attachments;
  return attachments.map((a) => {
    if (a.data !== IMAGE_PLACEHOLDER) return a;
    const { data: _drop, ...rest } = a;
    return rest;
  });
}

export function withoutImagePlaceholders(messages: Message[]): Message[] {
  return messages.map((m) => {
    const attachments = dropImagePlaceholders(m.attachments);
    return attachments === m.attachments ? m : { ...m, attachments };
  });
}

// ---- A turn cut at its steering texts ----

/** The calls of one stretch of a turn with the results and changes they made. */
export interface TurnPart {
  calls: ToolCall[];
  results: ToolResult[];
  changes: FileChange[];
}

export type SteeringPiece =
  | { kind: 'segment'; index: number; part: TurnPart }
  | { kind: 'steer'; index: number; text: string }
  | { kind: 'tail'; part: TurnPart };

function partOf(calls: ToolCall[], stream: Stream): TurnPart {
  const ids = new Set(calls.map((c) => c.id));
  return {
    calls,
    results: stream.toolResults.filter((r) => ids.has(r.id)),
    changes: stream.changes.filter((c) => ids.has(c.toolCallId)),
  };
}

/**
 * A turn with steering texts, in order: before each text the calls made since
 * the previous one (left out when there were none, except before the first
 * text of a turn with thinking), the text, and last the calls after it. Both
 * the live view and the finalisation cut a turn this way.
 */
export function splitAtSteering(stream: Stream): SteeringPiece[] {
  const pieces: SteeringPiece[] = [];
  let p = 0;
  stream.steeredMessages.forEach((steer, index) => {
    const calls = stream.toolCalls.slice(p, Math.max(p, steer.afterToolIndex));
    if (calls.length > 0 || (index === 0 && stream.thinking)) {
      pieces.push({ kind: 'segment', index, part: partOf(calls, stream) });
    }
    pieces.push({ kind: 'steer', index, text: steer.text });
    p = Math.max(p, steer.afterToolIndex);
  });
  pieces.push({ kind: 'tail', part: partOf(stream.toolCalls.slice(p), stream) });
  return pieces;
}

// ---- File changes from outside ----

/**
 * A change as the stores keep it, from a payload or a stored copy: unknown
 * types are edits, a missing "before" is a created file, missing counts are 0.
 */
export function normalizeFileChange(
  v: Record<string, unknown>,
  filePath: string,
  toolCallId: string,
  timestamp: number,
): FileChange {
  const stats = isRecord(v.stats) ? v.stats : {};
  return {
    filePath,
    type: v.type === 'create' || v.type === 'delete' ? v.type : 'edit',
    before: typeof v.before === 'string' ? v.before : null,
    after: typeof v.after === 'string' ? v.after : '',
    stats: {
      additions: isFiniteNumber(stats.additions) ? stats.additions : 0,
      deletions: isFiniteNumber(stats.deletions) ? stats.deletions : 0,
    },
    toolCallId,
    timestamp,
  };
}

// ---- Normalising a session loaded from the engine ----

function textOf(content: unknown): string {
  if (typeof content === 'string') return content;
  if (content === null || content === undefined) return '';
  if (Array.isArray(content)) {
    const pieces: string[] = [];
    for (const part of content) {
      if (!isRecord(part)) continue;
      if (part.type === 'text') pieces.push(part.text === undefined || part.text === null ? '' : String(part.text));
      else if (part.type === 'image_url') pieces.push(IMAGE_PLACEHOLDER);
    }
    return pieces.filter((p) => p !== '').join('\n');
  }
  if (typeof content === 'object') return JSON.stringify(content);
  return String(content);
}


function textForm(v: unknown): string | undefined {
  if (v === undefined || v === null) return undefined;
  return typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v);
}

function loadedStamp(v: unknown, t: number): number {
  if (isFiniteNumber(v) && v !== 0) return v;
  if (v === 0) return t;
  return Date.now();
}

function normaliseAttachments(list: unknown): Attachment[] {
  if (!Array.isArray(list)) return [];
  const out: Attachment[] = [];
  list.forEach((a, i) => {
    if (!isRecord(a) || (a.type !== 'image' && a.type !== 'file')) return;
    const type = a.type;
    const att: Attachment = {
      name: nonEmptyText(a.name) ? a.name : `${type}-${i + 1}`,
      type,
      mimeType: nonEmptyText(a.mimeType) ? a.mimeType : type === 'image' ? 'image/*' : 'application/octet-stream',
      size: isFiniteNumber(a.size) ? a.size : typeof a.content === 'string' ? a.content.length : 0,
    };
    if (typeof a.data === 'string' && a.data !== IMAGE_PLACEHOLDER) att.data = a.data;
    if (typeof a.content === 'string') att.content = a.content;
    if (typeof a.path === 'string') att.path = a.path;
    out.push(att);
  });
  return out;
}

function imagesFromContent(content: unknown): Attachment[] {
  if (!Array.isArray(content)) return [];
  const out: Attachment[] = [];
  content.forEach((part, i) => {
    if (!isRecord(part) || part.type !== 'image_url') return;
    const att: Attachment = { name: `image-${i + 1}`, type: 'image', mimeType: 'image/*', size: 0 };
    const url = isRecord(part.image_url) ? part.image_url.url : undefined;
    if (typeof url === 'string' && url !== IMAGE_PLACEHOLDER) att.data = url;
    out.push(att);
  });
  return out;
}

function parseArgs(v: unknown): Record<string, unknown> | undefined {
  if (isRecord(v)) return v;
  if (typeof v !== 'string') return undefined;
  try {
    const parsed: unknown = JSON.parse(v);
    return isRecord(parsed) ? parsed : undefined;
  } catch {
    return undefined;
  }
}

function normaliseCalls(list: unknown, t: number): ToolCall[] {
  if (!Array.isArray(list)) return [];
  const out: ToolCall[] = [];
  list.forEach((c, j) => {
    if (!isRecord(c)) return;
    const fn = isRecord(c.function) ? c.function : {};
    const call: ToolCall = {
      id: nonEmptyText(c.id) ? c.id : `loaded_call_${t}_${j}`,
      name: nonEmptyText(c.name) ? c.name : nonEmptyText(fn.name) ? fn.name : 'tool',
      args: isRecord(c.args) ? c.args : (parseArgs(fn.arguments) ?? {}),
      status: c.status === 'running' || c.status === 'error' ? c.status : 'complete',
      timestamp: loadedStamp(c.timestamp, t),
    };
    if (typeof c.textOffset === 'number') call.textOffset = c.textOffset;
    out.push(call);
  });
  return out;
}

function normaliseResults(list: unknown, t: number): ToolResult[] {
  if (!Array.isArray(list)) return [];
  const out: ToolResult[] = [];
  list.forEach((r, j) => {
    if (!isRecord(r)) return;
    out.push({
      id: nonEmptyText(r.id) ? r.id : `loaded_result_${t}_${j}`,
      name: textForm(r.name) ?? 'tool',
      output: textOf(r.output),
      isError: r.isError === true,
      durationMs: isFiniteNumber(r.durationMs) ? r.durationMs : 0,
      timestamp: loadedStamp(r.timestamp, t),
    });
  });
  return out;
}

function normaliseChanges(list: unknown, t: number): FileChange[] {
  if (!Array.isArray(list)) return [];
  const out: FileChange[] = [];
  list.forEach((c, j) => {
    if (!isRecord(c)) return;
    out.push(
      normalizeFileChange(
        c,
        textForm(c.filePath) ?? 'unknown',
        textForm(c.toolCallId) ?? `loaded_change_${t}_${j}`,
        loadedStamp(c.timestamp, t),
      ),
    );
  });
  return out;
}

const TOOL_ERROR = /^error[:\s]/i;

export function normalizeLoadedMessages(list: unknown): Message[] {
  if (!Array.isArray(list)) return [];
  const kept = list.filter(
    (e): e is Record<string, unknown> =>
      isRecord(e) && (e.role === 'user' || e.role === 'assistant' || e.role === 'tool'),
  );
  let clock = 0;
  const stamp = (v: unknown) => {
    const value = isFiniteNumber(v) ? v : Date.now();
    clock = value > clock ? value : clock + 1;
    return clock;
  };

  const out: Message[] = [];
  let i = 0;
  while (i < kept.length) {
    const entry = kept[i];
    if (entry.role === 'tool') {
      i += 1;
      continue;
    }
    const t = stamp(entry.timestamp);
    const id = nonEmptyText(entry.id) ? entry.id : `loaded_${t}_${i}`;
    if (entry.role === 'user') {
      let attachments = normaliseAttachments(entry.attachments);
      if (attachments.length === 0) attachments = imagesFromContent(entry.content);
      const msg: Message = { id, role: 'user', content: textOf(entry.content), timestamp: t };
      if (attachments.length > 0) msg.attachments = attachments;
      out.push(msg);
      i += 1;
      continue;
    }

    let calls = normaliseCalls(entry.toolCalls, t);
    if (calls.length === 0) calls = normaliseCalls(entry.tool_calls, t);
    const ownResults = normaliseResults(entry.toolResults, t);
    const changes = normaliseChanges(entry.changes, t);
    let results = ownResults;
    i += 1;
    if (calls.length > 0 && ownResults.length === 0) {
      const consumed: ToolResult[] = [];
      while (i < kept.length && kept[i].role === 'tool') {
        const tool = kept[i];
        const key = typeof tool.tool_call_id === 'string' ? tool.tool_call_id : '';
        const match = calls.find((c) => c.id === key);
        const output = textOf(tool.content);
        consumed.push({
          id: key || match?.id || `loaded_tool_result_${t}_${i}`,
          name: match?.name ?? 'tool',
          output,
          isError: TOOL_ERROR.test(output.trim()),
          durationMs: isFiniteNumber(tool.durationMs) ? tool.durationMs : 0,
          timestamp: stamp(tool.timestamp),
        });
        i += 1;
      }
      results = consumed;
    }

    const msg: Message = { id, role: 'assistant', content: textOf(entry.content), timestamp: t };
    if (typeof entry.thinking === 'string') msg.thinking = entry.thinking;
    if (isFiniteNumber(entry.thinkingDurationMs)) msg.thinkingDurationMs = entry.thinkingDurationMs;
    if (calls.length > 0) msg.toolCalls = calls;
    if (results.length > 0) msg.toolResults = results;
    if (changes.length > 0) msg.changes = changes;
    msg.visionEscalated = entry.visionEscalated === true;
    msg.isCompactSummary = Boolean(entry.isCompactSummary || entry.isCompact);
    if (isRecord(entry.compactMeta)) {
      const cm = entry.compactMeta;
      msg.compactMeta = { messagesSummarized: typeof cm.messagesSummarized === 'number' ? cm.messagesSummarized : 0 };
      if (isFiniteNumber(cm.tokensBefore)) msg.compactMeta.tokensBefore = cm.tokensBefore;
      if (isFiniteNumber(cm.tokensAfter)) msg.compactMeta.tokensAfter = cm.tokensAfter;
    }
    out.push(msg);
  }
  return out;
}
