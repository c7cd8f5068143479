import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { freshPage, leavePage, makeSession, useWebKitStorage, type FakeHost, type WebKitStorage } from '../testing';
import { largeRewrites } from '../../../tests/fixtures/large-rewrites.js';
import { handleSidecarEvent } from './sidecarEvents';
import { flushSaves } from './persist';
import { CHANGES_STORAGE_KEY, changesSavedText, changesStore, loadChangesSaved } from './changesStore';
import { loadSessionsSaved, sessionStore, sessionsSavedText } from './sessionStore';
import { SAVED_CHANGE_TEXT, SESSIONS_ROOM, storedBytes } from './savedRoom';
import { uiStore } from './uiStore';
import type { FileChange, Message } from './types';
import { ChangeCard } from '../components/cards/ChangeCard';
import { ChangesPanel } from '../components/rightbar/ChangesPanel';
import { UndoRefusedNotice } from '../components/UndoRefusedNotice';
import { SavedLeftOutNotice } from '../components/SavedLeftOutNotice';
import { AssistantMessage } from '../components/messages/AssistantMessage';
import { codeAnswers } from '../../../tests/fixtures/real-texts.js';

const S = 'session_big';
const emit = (event: string, payload: Record<string, unknown>) => handleSidecarEvent(`sidecar:${event}`, { sessionId: S, ...payload });
const GREET_BEFORE = 'export function greet(name) {\n  return "Hello " + name;\n}\n';

/** One turn as the engine sends it; the user's text goes first, as the composer stores it. */
type Written = Pick<FileChange, 'filePath' | 'type' | 'before' | 'after' | 'stats'>;

function turn(n: number, user: string, changes: Written[]) {
  sessionStore.getState().appendUserMessage(S, { id: `msg_u${n}`, role: 'user', content: user, timestamp: n * 10 });
  sessionStore.getState().startStreaming(S);
  emit('token', { text: `Turn ${n}: ` });
  changes.forEach((c, i) => {
    const id = `call_${n}_${i}`;
    emit('toolCall', { id, name: 'Write', args: { file_path: c.filePath }, status: 'running' });
    emit('changeRecorded', { ...c, toolCallId: id });
    emit('toolResult', { id, name: 'Write', output: 'ok', isError: false, durationMs: 40 });
  });
  emit('token', { text: 'done.' });
  emit('complete', { usage: { estimatedTokens: 1200 * n, contextWindow: 196000 } });
  flushSaves();
}

/** The page started again: the stores read what web storage kept. */
function restart() {
  sessionStore.setState({ ...loadSessionsSaved(), streaming: {}, recentlyCompleted: {} });
  changesStore.setState({ changes: loadChangesSaved() });
}

let host: FakeHost;
let storage: WebKitStorage;
beforeEach(() => {
  host = freshPage();
  storage = useWebKitStorage();
  uiStore.setState({ activeMode: 'code', language: 'en' });
  sessionStore.getState().addSession('code', makeSession(S, 'code', { workDir: '/w' }));
  sessionStore.getState().setActiveSession('code', S);
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  leavePage();
});

describe('saved within the room of WebKit web storage', () => {
  it('a turn rewriting six 20,000-line files, then 20 more turns: every turn saved, every message back after a restart', () => {
    const warn = vi.spyOn(console, 'warn');
    const rewrites = largeRewrites(6);
    // The whole texts alone are more than the origin's room.
    expect(storedBytes(JSON.stringify(rewrites))).toBeGreaterThan(5 * 1024 * 1024);
    turn(1, '把六个报表文件重新生成一遍 (rewrite)', rewrites);
    for (let n = 2; n <= 21; n++) turn(n, `第 ${n} 轮：tidy greet.js`, [{ filePath: 'src/greet.js', type: 'edit', before: GREET_BEFORE, after: `// ${n}\n${GREET_BEFORE}`, stats: { additions: 1, deletions: 0 } }]);

    expect(warn).not.toHaveBeenCalled();
    expect(uiStore.getState().storageFull).toEqual([]);
    expect(storage.used()).toBeLessThanOrEqual(5 * 1024 * 1024);
    const live = sessionStore.getState().messages[S];
    expect(live).toHaveLength(42);

    restart();
    const back = sessionStore.getState().messages[S];
    expect(back.map((m) => [m.id, m.role, m.content])).toEqual(live.map((m) => [m.id, m.role, m.content]));
    const rewritten = back[1].changes!;
    expect(rewritten.map((c) => c.filePath)).toEqual(rewrites.map((r) => r.filePath));
    for (const [i, c] of rewritten.entries()) {
      expect(c).toMatchObject({ beforeCut: true, afterCut: true, stats: rewrites[i].stats });
      expect(c.before).toBe(rewrites[i].before.slice(0, SAVED_CHANGE_TEXT));
    }
    // Small changes come back whole and unmarked.
    expect(back[41].changes![0]).not.toHaveProperty('beforeCut');
    expect(back[41].changes![0].after).toBe(`// 21\n${GREET_BEFORE}`);
    expect(changesStore.getState().changes[S].map((c) => [c.filePath, c.beforeCut === true])).toEqual([
      ...rewrites.map((r) => [r.filePath, true]),
      ['src/greet.js', false],
    ]);
  });

  it('heavy work past the share of the sessions: the oldest texts are cut shorter first, then the oldest messages left out', () => {
    const file = (seed: number) => `${seed}`.padEnd(30000, ' line\n');
    const heavy = (n: number): Message => ({
      id: `m${n}`,
      role: 'assistant',
      content: `turn ${n}`,
      timestamp: n,
      toolResults: [{ id: `r${n}`, output: file(n), isError: false, durationMs: 1, timestamp: n }],
      changes: Array.from({ length: 6 }, (_, i) => ({ filePath: `f${i}`, type: 'edit' as const, before: file(n), after: file(n + 1), stats: { additions: 1, deletions: 1 }, toolCallId: `c${n}`, timestamp: n })),
    });
    const state = (messages: Message[]) => ({ ...sessionStore.getState(), messages: { [S]: messages } });
    // 60 such turns: too much even with every change text cut to its usual length.
    const many = Array.from({ length: 60 }, (_, n) => heavy(n));
    const saved = JSON.parse(sessionsSavedText(state(many))) as { messages: Record<string, Message[]> };
    const kept = saved.messages[S];
    expect(storedBytes(sessionsSavedText(state(many)))).toBeLessThanOrEqual(SESSIONS_ROOM);
    expect(kept).toHaveLength(60);
    expect(kept[59].changes![0].before).toHaveLength(SAVED_CHANGE_TEXT);
    expect(kept[0].changes![0].before!.length).toBeLessThan(SAVED_CHANGE_TEXT);
    expect(kept[0].changes![0].beforeCut).toBe(true);
    expect(many[0].changes![0].before).toHaveLength(30000); // the state in memory stays whole

    // Messages alone over the room: every one kept, its text cut and marked, the oldest shortest.
    const talk = Array.from({ length: 200 }, (_, n): Message => ({ id: `t${n}`, role: n % 2 ? 'assistant' : 'user', content: `${n} `.padEnd(20000, '话'), timestamp: n }));
    const text = sessionsSavedText(state(talk));
    expect(storedBytes(text)).toBeLessThanOrEqual(SESSIONS_ROOM);
    const back = (JSON.parse(text) as { messages: Record<string, Message[]> }).messages[S];
    expect(back.map((m) => m.id)).toEqual(talk.map((m) => m.id));
    for (const [i, m] of back.entries()) {
      expect(m.contentCut).toBe(true);
      expect(talk[i].content.startsWith(m.content)).toBe(true);
    }
    expect(back[0].content.length).toBeLessThan(back[199].content.length);
    expect(talk[0].content).toHaveLength(20000);
  });

  it('one answer of 1.6 M characters after 10 user turns: a restart brings back all 10 user messages and the answer\'s beginning, marked as cut', () => {
    const warn = vi.spyOn(console, 'warn');
    for (let n = 1; n <= 9; n++) turn(n, `第 ${n} 轮：把 greet.js 整理一下`, []);
    // A real answer: long code in several languages, over and over, and one CJK character.
    const parts = codeAnswers.map((a) => a.text());
    let answer = '';
    for (let i = 0; answer.length < 1_600_000; i++) answer += parts[i % parts.length] + '\n\n';
    answer += '完';
    sessionStore.getState().appendUserMessage(S, { id: 'msg_u10', role: 'user', content: '第 10 轮：把整个项目的代码都贴出来', timestamp: 100 });
    sessionStore.getState().startStreaming(S);
    for (let at = 0; at < answer.length; at += 400_000) emit('token', { text: answer.slice(at, at + 400_000) });
    emit('complete', { usage: { estimatedTokens: 400000, contextWindow: 196000 } });
    flushSaves();

    expect(warn).not.toHaveBeenCalled();
    expect(uiStore.getState().storageFull).toEqual([]);
    expect(uiStore.getState().savedLeftOut).toBe(0);
    const saved = localStorage.getItem('nalvo-sessions')!;
    expect(storedBytes(saved)).toBeLessThanOrEqual(SESSIONS_ROOM);
    // As much of the answer as there is room for, not a few hundred characters.
    expect(saved.length).toBeGreaterThan(1_400_000);
    const users = sessionStore.getState().messages[S].filter((m) => m.role === 'user');
    expect(users).toHaveLength(10);

    restart();
    const back = sessionStore.getState().messages[S];
    expect(back.filter((m) => m.role === 'user').map((m) => [m.id, m.content])).toEqual(users.map((m) => [m.id, m.content]));
    const long = back.at(-1)!;
    expect(long.contentCut).toBe(true);
    expect(long.content.length).toBeGreaterThan(1_400_000);
    expect(answer.startsWith(long.content)).toBe(true);
    // The short answers before it come back whole and unmarked.
    expect(back[1]).not.toHaveProperty('contentCut');
    render(<AssistantMessage message={long} live={false} />);
    expect(screen.getByTestId('message-saved-cut')).toHaveTextContent('Only the beginning of this message was kept when the session was saved.');
    act(() => uiStore.getState().setLanguage('zh'));
    expect(screen.getByTestId('message-saved-cut')).toHaveTextContent('保存会话时只保留了此消息的开头部分。');
  });

  it('messages left out when no text is left to cut: answers go first, and the page says so once, in both languages', () => {
    // More sessions of 200 short messages than the room holds, each text already short.
    const messages: Record<string, Message[]> = {};
    for (let k = 0; k < 40; k++) {
      messages[`s${k}`] = Array.from({ length: 200 }, (_, n): Message => ({
        id: `s${k}m${n}`,
        role: n % 2 ? 'assistant' : 'user',
        content: `第 ${n} 条消息：`.padEnd(150, '说'),
        timestamp: k * 1000 + n,
      }));
    }
    render(<SavedLeftOutNotice />);
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
    act(() => {
      sessionStore.setState({ messages });
      sessionStore.getState().appendUserMessage('s0', { id: 'last', role: 'user', content: 'one more', timestamp: 99999 });
      flushSaves();
    });
    expect(storage.used()).toBeLessThanOrEqual(5 * 1024 * 1024);
    const notice = screen.getByTestId('saved-left-out');
    const count = uiStore.getState().savedLeftOut;
    expect(count).toBeGreaterThan(0);
    expect(notice).toHaveTextContent(`Messages left out of the saved copy: ${count}. They will not be back after a restart.`);
    act(() => uiStore.getState().setLanguage('zh'));
    expect(notice).toHaveTextContent(`未能保存的消息：${count} 条，重启后将不会恢复。`);

    // The last 200 of each session are what a save holds at most.
    const kept = Object.values(sessionStore.getState().messages).flatMap((list) => list.slice(-200));
    restart();
    const back = Object.values(sessionStore.getState().messages).flat();
    // Every user message is back: only answers were left out.
    expect(back.filter((m) => m.role === 'user').map((m) => m.id)).toEqual(kept.filter((m) => m.role === 'user').map((m) => m.id));
    expect(back.length).toBe(kept.length - count);

    // Dismissed, it does not come back with the next save.
    act(() => screen.getByRole('button').click());
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
    act(() => {
      sessionStore.setState({ messages });
      sessionStore.getState().appendUserMessage('s1', { id: 'later', role: 'user', content: 'and another', timestamp: 99999 });
      flushSaves();
    });
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
  });
});

describe('the number of messages kept per session', () => {
  it('after 101 short turns the first messages are left out of the saved copy, and the page says so once, in both languages', () => {
    render(<SavedLeftOutNotice />);
    const short = (n: number) => {
      sessionStore.getState().appendUserMessage(S, { id: `msg_u${n}`, role: 'user', content: `Rename the variable in step ${n}.`, timestamp: n * 10 });
      sessionStore.getState().startStreaming(S);
      emit('token', { text: `Renamed it in step ${n}.` });
      emit('complete', { usage: { estimatedTokens: 100 * n, contextWindow: 196000 } });
      flushSaves();
    };
    act(() => {
      for (let n = 1; n <= 100; n++) short(n);
    });
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
    act(() => short(101));
    const notice = screen.getByTestId('saved-capped');
    expect(notice).toHaveTextContent('The saved copy keeps the last 200 messages of each conversation. Messages left out of it: 2. They will not be back after a restart.');
    expect(uiStore.getState().savedLeftOut).toBe(0);
    act(() => uiStore.getState().setLanguage('zh'));
    expect(notice).toHaveTextContent('保存的副本只保留每个对话的最近 200 条消息。未保存的消息：2 条，重启后将不会恢复。');
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
    // Told once: later turns leave more out without saying it again.
    act(() => short(102));
    expect(screen.queryByTestId('saved-left-out')).toBeNull();
    restart();
    const back = sessionStore.getState().messages[S];
    expect(back).toHaveLength(200);
    expect(back[0].id).toBe('msg_u3');
  });
});

describe('a change whose texts were cut on saving', () => {
  const big = largeRewrites(1)[0];
  const restoredRewrite = () => {
    turn(1, 'rewrite', [big]);
    restart();
    return sessionStore.getState().messages[S][1].changes![0];
  };

  it.each([
    ['from a saved message, marked', restoredRewrite],
    // Copies saved before cut texts carried a mark: a text of exactly the kept length counts as cut.
    [
      'from an older saved copy of the changes, unmarked',
      () => {
        localStorage.setItem(CHANGES_STORAGE_KEY, JSON.stringify({ changes: { [S]: [{ ...big, before: big.before.slice(0, SAVED_CHANGE_TEXT), after: big.after.slice(0, SAVED_CHANGE_TEXT), toolCallId: 't', timestamp: 1 }] } }));
        restart();
        return changesStore.getState().changes[S][0];
      },
    ],
  ])('%s: Undo sends nothing and says why, in both languages; the card and the diff say the text is cut', async (_, restored) => {
    const change = restored();
    host.clear();
    render(
      <>
        <UndoRefusedNotice />
        <ChangeCard change={change} />
      </>,
    );
    expect(screen.getByTestId('change-saved-cut')).toHaveTextContent('Only the beginning of this change was kept');
    await act(async () => fireEvent.click(screen.getByTestId('undo-change')));
    expect(host.commands()).toEqual([]);
    expect(screen.getByTestId('undo-refused')).toHaveTextContent('Not undone: only the beginning of generated_1.js was kept');
    act(() => uiStore.getState().setLanguage('zh'));
    expect(screen.getByTestId('undo-refused')).toHaveTextContent('未撤销：保存会话时只保留了 generated_1.js 的开头部分');
    act(() => screen.getByTestId('full-diff').click());
    expect(uiStore.getState().diffModal).toMatchObject({ savedCut: true });
  });

  it('the Changes panel refuses Undo and Undo All of it, and still undoes a whole change', async () => {
    restoredRewrite();
    turn(2, 'tidy', [{ filePath: 'src/greet.js', type: 'edit', before: GREET_BEFORE, after: 'x', stats: { additions: 1, deletions: 3 } }]);
    restart();
    host.clear();
    render(<ChangesPanel />);
    const [cutRow, wholeRow] = screen.getAllByTestId('change-row');
    await act(async () => fireEvent.click(screen.getByTestId('undo-all')));
    await act(async () => fireEvent.click(cutRow.querySelector('button')!));
    expect(host.commands()).toEqual([]);
    expect(uiStore.getState().undoRefused).toEqual([big.filePath]);
    await act(async () => fireEvent.click(wholeRow.querySelector('button')!));
    expect(host.commands()).toEqual([{ cmd: 'undo_change', args: { sessionId: S, filePath: 'src/greet.js', before: GREET_BEFORE, type: 'edit' } }]);
  });

  it('keeps its mark through a save, a later edit of the same file and the next save', () => {
    const restored = restoredRewrite();
    changesStore.getState().addChange(S, { filePath: restored.filePath, type: 'edit', before: 'whole?', after: 'later', stats: { additions: 1, deletions: 1 }, toolCallId: 'n', timestamp: 9 });
    const [merged] = JSON.parse(changesSavedText(changesStore.getState().changes)).changes[S] as FileChange[];
    // The old text stays the undo target, and so does its mark; the new after is whole.
    expect(merged).toMatchObject({ before: big.before.slice(0, SAVED_CHANGE_TEXT), beforeCut: true, after: 'later' });
    expect(merged).not.toHaveProperty('afterCut');
  });
});
