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

    // Answers alone over the room: the newest are kept.
    const talk = Array.from({ length: 200 }, (_, n): Message => ({ id: `t${n}`, role: 'user', content: `${n} `.padEnd(20000, '话'), timestamp: n }));
    const text = sessionsSavedText(state(talk));
    expect(storedBytes(text)).toBeLessThanOrEqual(SESSIONS_ROOM);
    const ids = (JSON.parse(text) as { messages: Record<string, Message[]> }).messages[S].map((m) => m.id);
    expect(ids.length).toBeGreaterThan(50);
    expect(ids).toEqual(talk.slice(-ids.length).map((m) => m.id));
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
