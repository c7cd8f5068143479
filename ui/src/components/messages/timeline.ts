// How one assistant message lays out its thinking, passages of text, tool calls and
// changes, and how a live turn is cut at its steering points.
import type { FileChange, Message, Stream, ToolCall, ToolResult } from '../../stores/types';
import { splitAtSteering, type TurnPart } from '../../stores/algorithms';
import { fenceStart, TABLE_LINE, walkLines } from '../../markdown/markdownBlocks';

export type TimelineItem =
  | { kind: 'thinking'; key: string; time: number; seq: number }
  | { kind: 'content'; key: string; time: number; seq: number; text: string }
  | { kind: 'tool'; key: string; time: number; seq: number; call: ToolCall; result?: ToolResult }
  | { kind: 'change'; key: string; time: number; seq: number; change: FileChange };

/**
 * Where the text may no longer be cut: the first run of three backticks or
 * tildes that opens a fence (in a quote or list item too; one inside a line
 * is inline code and no fence), or the start of the first table-like line
 * (blank lines directly above it included). Only limits up to `upTo` are
 * looked for: past it, Infinity.
 */
export function cutLimit(text: string, upTo = Infinity): number {
  let limit = Infinity;
  // Start of the run of blank lines right above the current line.
  let blankRunStart = -1;
  walkLines(text, (line, pos) => {
    if (pos > upTo && !(blankRunStart >= 0 && blankRunStart <= upTo)) return true;
    const fence = fenceStart(line);
    if (fence >= 0) {
      limit = pos + fence;
      return true;
    }
    if (TABLE_LINE.test(line)) {
      limit = blankRunStart >= 0 ? blankRunStart : pos;
      return true;
    }
    if (line.trim() === '') {
      if (blankRunStart < 0) blankRunStart = pos;
    } else {
      blankRunStart = -1;
    }
  });
  return limit;
}

/** Splits the text at the tool calls made before the cut limit. */
export function splitContent(text: string, calls: ToolCall[], fallbackTime: number): { text: string; time: number }[] {
  const offsets = calls.filter((c) => typeof c.textOffset === 'number');
  // A live text grows by the frame: it is read only as far as the last cut can lie.
  const limit = offsets.length ? cutLimit(text, Math.max(...offsets.map((c) => c.textOffset as number))) : Infinity;
  const splitting = offsets
    .filter((c) => (c.textOffset as number) < limit)
    .sort((a, b) => (a.textOffset as number) - (b.textOffset as number) || (a.timestamp ?? 0) - (b.timestamp ?? 0));
  const passages: { text: string; time: number }[] = [];
  let start = 0;
  for (const call of splitting) {
    let cut = Math.min(Math.max(call.textOffset as number, start), text.length);
    const lastNl = text.lastIndexOf('\n', cut);
    // A line feed after the start and at or before the cut: cut there instead,
    // unless only blank lines lie before it (a passage that opens with blank
    // lines would otherwise give its whole first line to the next passage).
    if (lastNl > start && /\S/.test(text.slice(start, lastNl))) cut = lastNl;
    passages.push({ text: text.slice(start, cut), time: (call.timestamp || fallbackTime) - 1 });
    start = cut;
  }
  passages.push({ text: text.slice(start), time: fallbackTime });
  return passages;
}

export function buildTimeline(message: Message, showThinking: boolean, now: number): TimelineItem[] {
  const T = typeof message.timestamp === 'number' ? message.timestamp : now;
  const content = typeof message.content === 'string' ? message.content : message.content == null ? '' : String(message.content);
  const calls = message.toolCalls ?? [];
  const results = message.toolResults ?? [];
  const changes = message.changes ?? [];
  const items: TimelineItem[] = [];
  let seq = 0;
  if (message.thinking && showThinking) {
    items.push({ kind: 'thinking', key: 'thinking', time: T - (message.thinkingDurationMs || 1), seq: seq++ });
  }
  splitContent(content, calls, T).forEach((passage, i) => {
    if (passage.text.trim() === '') {
      seq++;
      return;
    }
    items.push({ kind: 'content', key: `content-${i}`, time: passage.time, seq: seq++, text: passage.text });
  });
  calls.forEach((call, i) => {
    const result = results.find((r) => r.id === call.id);
    const time = call.timestamp || result?.timestamp || T - 1;
    items.push({ kind: 'tool', key: `tool-${call.id}-${i}`, time, seq: seq++, call, result });
  });
  changes.forEach((change, i) => {
    items.push({ kind: 'change', key: `change-${i}`, time: change.timestamp || T, seq: seq++, change });
  });
  return items.sort((a, b) => a.time - b.time || a.seq - b.seq);
}

export type DrawnEntry =
  | { kind: 'thinking'; key: string }
  | { kind: 'content'; key: string; text: string }
  | { kind: 'tools'; key: string; items: { call: ToolCall; result?: ToolResult }[] }
  | { kind: 'change'; key: string; change: FileChange };

/** Runs of two or more consecutive tool items become one group. */
export function groupTimeline(items: TimelineItem[]): DrawnEntry[] {
  const out: DrawnEntry[] = [];
  for (const item of items) {
    if (item.kind === 'tool') {
      const last = out[out.length - 1];
      if (last && last.kind === 'tools') last.items.push({ call: item.call, result: item.result });
      else out.push({ kind: 'tools', key: item.key, items: [{ call: item.call, result: item.result }] });
    } else if (item.kind === 'content') out.push({ kind: 'content', key: item.key, text: item.text });
    else if (item.kind === 'thinking') out.push({ kind: 'thinking', key: item.key });
    else out.push({ kind: 'change', key: item.key, change: item.change });
  }
  return out;
}

export type LivePart =
  | { kind: 'assistant'; key: string; message: Message; live: boolean }
  | { kind: 'user'; key: string; text: string };

function withPart(message: Message, part: TurnPart): void {
  if (part.calls.length) message.toolCalls = part.calls;
  if (part.results.length) message.toolResults = part.results;
  if (part.changes.length) message.changes = part.changes;
}

/** The live turn as drawn: segments cut at each steering text, then the live message. */
export function liveTurnParts(stream: Stream, now: number): LivePart[] {
  const calls = stream.toolCalls ?? [];
  const results = stream.toolResults ?? [];
  const changes = stream.changes ?? [];
  if ((stream.steeredMessages ?? []).length === 0) {
    const message: Message = { id: 'streaming', role: 'assistant', content: stream.text ?? '', timestamp: now };
    if (stream.thinking) message.thinking = stream.thinking;
    withPart(message, { calls, results, changes });
    if (stream.visionEscalated) message.visionEscalated = true;
    return [{ kind: 'assistant', key: 'streaming', message, live: true }];
  }
  const parts: LivePart[] = [];
  for (const cut of splitAtSteering(stream)) {
    if (cut.kind === 'steer') {
      parts.push({ kind: 'user', key: `streaming-steer-${cut.index}`, text: cut.text });
      continue;
    }
    const live = cut.kind === 'tail';
    const id = live ? 'streaming' : `streaming-seg-${cut.index}`;
    const message: Message = { id, role: 'assistant', content: live ? (stream.text ?? '') : '', timestamp: now };
    withPart(message, cut.part);
    if (cut.kind === 'segment' && cut.index === 0) {
      if (stream.thinking) message.thinking = stream.thinking;
      if (stream.visionEscalated) message.visionEscalated = true;
    }
    parts.push({ kind: 'assistant', key: id, message, live });
  }
  return parts;
}

/** What the list counts to know that the conversation moved on. */
export function progressCount(stream: Stream | undefined, messageCount: number, cuaProgress: unknown): number {
  if (!stream) return messageCount;
  const cua = cuaProgress == null ? 0 : (typeof cuaProgress === 'string' ? cuaProgress : JSON.stringify(cuaProgress) ?? '').length;
  return (
    (stream.text?.length ?? 0) +
    (stream.thinking?.length ?? 0) +
    (stream.toolCalls?.length ?? 0) +
    (stream.toolResults?.length ?? 0) +
    (stream.changes?.length ?? 0) +
    (stream.steeredMessages?.length ?? 0) +
    cua
  );
}
