import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createStore, entries, keys } from 'idb-keyval';
import { IDBFactory } from 'fake-indexeddb';
import { freshPage, leavePage, makeSession, useWebKitStorage, type FakeHost, type WebKitStorage } from '../testing';
import { invokeDirect } from '../host';
import { fortyTurns, longAnswers, storedLongSession } from '../../../tests/fixtures/long-session.js';
import { largeRewrites } from '../../../tests/fixtures/large-rewrites.js';
import { flushSaves, installSaveOnLeave } from './persist';
import { SESSIONS_GENERATION_KEY, SESSIONS_STORAGE_KEY, loadSessionsSaved, restoreSessionTexts, sessionStore, sessionsSavedCopy } from './sessionStore';
import { LONG_SAVED_TEXT, RECORD_KEY, SAVED_HEAD, TEXTS_DATABASE, TEXT_CHUNK, forgetSavedTexts, textsSaved } from './savedTexts';
import { SESSIONS_ROOM, storedBytes } from './savedRoom';
import { uiStore } from './uiStore';
import type { Message } from './types';
import { StorageFullNotice } from '../components/StorageFullNotice';
import { AssistantMessage } from '../components/messages/AssistantMessage';

const S = 'long40';
const textsDb = () => createStore(TEXTS_DATABASE, 'texts');

/** The page started again: web storage and the database as the last page left them. */
async function restart() {
  forgetSavedTexts();
  sessionStore.setState({ ...loadSessionsSaved(), streaming: {}, recentlyCompleted: {} });
  await restoreSessionTexts();
}

/** Everything waiting to be saved, written (the database too). */
async function saved() {
  await flushSaves();
  await textsSaved();
}

const record = () => JSON.parse(localStorage.getItem(SESSIONS_STORAGE_KEY) ?? '{}') as { messages: Record<string, (Message & { savedTexts?: unknown[] })[]> };
const messages = () => sessionStore.getState().messages[S];

/**
 * The database refuses every write from now on, as a full disk or a reached
 * quota does: the transaction is aborted, nothing of it kept.
 */
function refuseWrites() {
  const put = IDBObjectStore.prototype.put;
  vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<typeof put>) {
    const request = put.apply(this, args);
    const tx = this.transaction;
    queueMicrotask(() => {
      try {
        tx.abort();
      } catch {
        /* already over */
      }
    });
    return request;
  });
}

function chat(list: Message[]) {
  sessionStore.getState().addSession('chat', makeSession(S, 'chat'));
  sessionStore.getState().setActiveSession('chat', S);
  sessionStore.getState().setSessionMessages(S, list);
}

let storage: WebKitStorage;
let host: FakeHost;
beforeEach(() => {
  host = freshPage();
  storage = useWebKitStorage();
  uiStore.setState({ language: 'en' });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  leavePage();
});

describe('the saved conversation keeps every answer whole', () => {
  it('a 40-turn session with three answers of about 317,000 characters comes back whole after a restart, character for character', async () => {
    const live = fortyTurns();
    expect(longAnswers().every((a) => a.length > 310_000)).toBe(true);
    // More than web storage could ever hold for the sessions.
    expect(storedBytes(JSON.stringify(live))).toBeGreaterThan(SESSIONS_ROOM);
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    chat(live);
    // The save as it runs in the window: the debounce, not a page leaving.
    await vi.advanceTimersByTimeAsync(500);
    vi.useRealTimers();
    await textsSaved();

    // The record keeps its name and shape, and only the beginnings of the long texts, marked, each naming its whole text.
    const rec = record();
    expect(Object.keys(rec)).toEqual(['sessions', 'activeSessionId', 'messages']);
    expect(storedBytes(localStorage.getItem(SESSIONS_STORAGE_KEY)!)).toBeLessThan(200_000);
    const kept = rec.messages[S];
    expect(kept.map((m) => m.id)).toEqual(live.map((m) => m.id));
    for (const [i, m] of kept.entries()) {
      if (live[i].content.length <= LONG_SAVED_TEXT) {
        expect(m.content).toBe(live[i].content);
        continue;
      }
      expect(m.content.length).toBeLessThanOrEqual(SAVED_HEAD);
      expect(live[i].content.startsWith(m.content)).toBe(true);
      expect(m.contentCut).toBe(true);
      expect(m.savedTexts).toContainEqual(expect.objectContaining({ at: ['content'], length: live[i].content.length }));
    }
    // No stored value is larger than a chunk.
    for (const [, v] of await entries(textsDb())) expect(typeof v === 'string' ? v.length : JSON.stringify(v).length).toBeLessThanOrEqual(TEXT_CHUNK);

    await restart();
    expect(messages()).toEqual(live);
    expect(uiStore.getState().storageFull).toEqual([]);
    expect(uiStore.getState().savedLeftOut).toBe(0);

    // Saved again unchanged, it stays whole, and nothing is written twice.
    const before = (await keys(textsDb())).length;
    sessionStore.getState().renameSession('chat', S, 'Report kit, again');
    await saved();
    expect((await keys(textsDb())).length).toBe(before);
    await restart();
    expect(messages()).toEqual(live);
  });

  it('change texts, tool output and a 1.6 M-character answer in 3 chunks, a surrogate pair across a chunk\'s end, come back whole', async () => {
    const [rewrite] = largeRewrites(1);
    // An emoji whose halves would fall into two chunks.
    const answer = 'x'.repeat(TEXT_CHUNK - 1) + '😀' + longAnswers().join('\n\n').repeat(2) + ' 完';
    const live: Message[] = [
      { id: 'u', role: 'user', content: 'rewrite generated_1.js and print everything', timestamp: 1 },
      {
        id: 'a',
        role: 'assistant',
        content: answer,
        timestamp: 2,
        thinking: longAnswers()[0],
        toolCalls: [{ id: 'w', name: 'Write', args: { file_path: rewrite.filePath, content: rewrite.after }, status: 'complete', timestamp: 2, textOffset: 0 }],
        toolResults: [{ id: 'w', output: rewrite.before, isError: false, durationMs: 4, timestamp: 2 }],
        changes: [{ ...rewrite, toolCallId: 'w', timestamp: 2 }],
      },
    ];
    chat(live);
    await saved();
    expect(record().messages[S][1].changes![0]).toMatchObject({ beforeCut: true, afterCut: true });
    await restart();
    expect(messages()).toEqual(live);
    expect(messages()[1].changes![0]).not.toHaveProperty('beforeCut');
  });

  it('a restart from the page waits until the long texts are in the database and the record names them', async () => {
    const stop = installSaveOnLeave();
    const live = fortyTurns().slice(0, 20);
    chat(live);
    let named = 0;
    host.answer('restart_app', () => {
      named = record().messages[S].filter((m) => m.savedTexts).length;
    });
    await invokeDirect('restart_app');
    stop();
    expect(named).toBe(live.filter((m) => m.content.length > LONG_SAVED_TEXT).length);
    await restart();
    expect(messages()).toEqual(live);
  });

  it('a copy saved by an older version is read as before, and a text it had cut keeps its mark through the database', async () => {
    const old = storedLongSession(S);
    const cut = old.messages[S][19];
    cut.content = cut.content.slice(0, 105_534);
    cut.contentCut = true;
    localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify(old));
    await restart();
    expect(messages()).toEqual(old.messages[S]);
    sessionStore.getState().renameSession('chat', S, 'moved');
    await saved();
    expect(record().messages[S][19].savedTexts).toEqual([expect.objectContaining({ marked: true })]);
    await restart();
    expect(messages()).toEqual(old.messages[S]);
    expect(messages()[19].contentCut).toBe(true);
  });
  it('a record put together from each message\'s text as last made is the copy itself, hostile and wide texts, a live turn and quotes in ids included', async () => {
    const { controlTexts, rtlText, invisibleTexts, writingTexts } = await import('../../../tests/fixtures/hostile-texts.js');
    const texts = [...controlTexts.map((c) => c.text), rtlText, ...invisibleTexts.map((c) => c.text), ...writingTexts.map((c) => c.text), '"quoted" \\ and \u2028'];
    const list: Message[] = texts.map((content, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content, timestamp: i + 1 }));
    chat(list);
    sessionStore.getState().addSession('chat', makeSession('odd "id" \\', 'chat'));
    sessionStore.getState().setSessionMessages('odd "id" \\', list.slice(0, 3));
    sessionStore.getState().startStreaming(S);
    sessionStore.getState().appendStreamToken('half an answer, 完', S);
    const state = sessionStore.getState();
    const whole = sessionsSavedCopy(state, SESSIONS_ROOM, true).text;
    // Made twice, the second time from the pieces kept: the same text.
    expect(sessionsSavedCopy(state, SESSIONS_ROOM, true).text).toBe(whole);
    const plain = JSON.parse(sessionsSavedCopy(state, SESSIONS_ROOM, false).text);
    // The live turn's ids and times are made afresh for each copy.
    const ignoreLive = (copy: { messages: Record<string, Message[]> }) => ({ ...copy, messages: { ...copy.messages, [S]: copy.messages[S].map((m, i) => (i < list.length ? m : { ...m, id: '', timestamp: 0 })) } });
    expect(ignoreLive(JSON.parse(whole))).toEqual(ignoreLive(plain));
    expect(JSON.parse(whole).messages[S].at(-1)).toMatchObject({ content: 'half an answer, 完', contentCut: true, interrupted: true });
  });
});

describe('a write that fails never loses what was saved before', () => {
  it('the database refusing the newest texts: everything saved before comes back whole, the user\'s messages always, and the user is told', async () => {
    const live = fortyTurns();
    chat(live);
    await saved();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    render(<StorageFullNotice />);

    refuseWrites();
    // A turn whose answer is more than even the record could hold.
    const huge = longAnswers().join('\n\n').repeat(4);
    const question: Message = { id: 'u40', role: 'user', content: 'Print all three reports again, four times.', timestamp: 2e12 };
    act(() => sessionStore.getState().appendUserMessage(S, question));
    act(() => sessionStore.getState().appendUserMessage(S, { id: 'a40', role: 'assistant', content: huge, timestamp: 2e12 + 1 }));
    await act(saved);
    expect(screen.getByTestId('storage-full')).toHaveTextContent('Storage is full: recent changes could not be saved. What was saved before is kept.');
    expect(uiStore.getState().storageFull).toEqual(['sessions']);
    expect(warn).toHaveBeenCalled();
    expect(storage.used()).toBeLessThanOrEqual(5 * 1024 * 1024);

    vi.mocked(IDBObjectStore.prototype.put).mockRestore();
    await restart();
    const back = messages();
    expect(back.slice(0, 80)).toEqual(live);
    expect(back[80]).toEqual(question);
    // The new answer as far as the record's room went, marked as cut, and the page says so.
    expect(back[81].contentCut).toBe(true);
    expect(back[81].content.length).toBeGreaterThan(100_000);
    expect(huge.startsWith(back[81].content)).toBe(true);
    render(<AssistantMessage message={back[81]} live={false} />);
    expect(screen.getByTestId('message-saved-cut')).toHaveTextContent('Only the beginning of this message was kept when the session was saved.');

    // With room again, the next save keeps what is there whole.
    sessionStore.getState().renameSession('chat', S, 'after');
    await saved();
    await restart();
    expect(messages().slice(0, 81)).toEqual([...live, question]);
  });

  it('web storage refusing the record: its previous record stays, the database\'s copy holds the newest, and the user is told', async () => {
    const live = fortyTurns().slice(0, 20);
    chat(live);
    await saved();
    const before = localStorage.getItem(SESSIONS_STORAGE_KEY);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    // Web storage is full: other keys took its room.
    localStorage.setItem('filler', 'x'.repeat(storage.room - storage.used() - 100));
    const late: Message = { id: 'late', role: 'assistant', content: longAnswers()[1], timestamp: 3e12 };
    sessionStore.getState().setSessionMessages(S, [...live, late]);
    await saved();
    expect(uiStore.getState().storageFull).toEqual(['sessions']);
    expect(localStorage.getItem(SESSIONS_STORAGE_KEY)).toBe(before);
    localStorage.removeItem('filler');
    await restart();
    expect(messages()).toEqual([...live, late]);
  });

  it('a database that cannot be read at start: the beginnings, marked, and saves meanwhile keep naming the whole texts', async () => {
    const live = fortyTurns();
    chat(live);
    await saved();
    const db = globalThis.indexedDB;
    vi.stubGlobal('indexedDB', undefined);
    await restart();
    // As an older version shows it: cut, and said so.
    const cut = messages()[19];
    expect(cut.contentCut).toBe(true);
    expect(live[19].content.startsWith(cut.content)).toBe(true);
    // The user goes on; the save writes only the record, and it still names every whole text.
    sessionStore.getState().appendUserMessage(S, { id: 'more', role: 'user', content: 'one more thing', timestamp: 4e12 });
    await saved();
    vi.stubGlobal('indexedDB', db);
    await restart();
    expect(messages()).toEqual([...live, { id: 'more', role: 'user', content: 'one more thing', timestamp: 4e12 }]);
  });

  it('a save asked for before the texts are read back does not write the beginnings over them', async () => {
    chat(fortyTurns());
    await saved();
    forgetSavedTexts();
    sessionStore.setState({ ...loadSessionsSaved(), streaming: {}, recentlyCompleted: {} });
    const reading = restoreSessionTexts();
    // Before the database answers: a change, and the page leaving, which writes the record at once.
    sessionStore.getState().appendUserMessage(S, { id: 'early', role: 'user', content: 'quick', timestamp: 5e12 });
    const leaving = flushSaves();
    // Written at once, as a page about to go writes it: every long text still named, none of them cut to its beginning for good.
    const early = record().messages[S];
    expect(early.map((m) => m.id)).toContain('early');
    expect(early.filter((m) => m.savedTexts)).toHaveLength(fortyTurns().filter((m) => m.content.length > LONG_SAVED_TEXT).length);
    await reading;
    await leaving;
    await textsSaved();
    await restart();
    expect(messages()).toEqual([...fortyTurns(), { id: 'early', role: 'user', content: 'quick', timestamp: 5e12 }]);
  });

  it('a text that is missing from the database comes back as its beginning, marked; the others whole', async () => {
    const live = fortyTurns();
    chat(live);
    await saved();
    const ref = record().messages[S][49].savedTexts![0] as { key: string };
    const { del } = await import('idb-keyval');
    await del(`${ref.key}#0`, textsDb());
    await restart();
    const back = messages();
    expect(back[49].contentCut).toBe(true);
    expect(live[49].content.startsWith(back[49].content)).toBe(true);
    expect(back.filter((_, i) => i !== 49)).toEqual(live.filter((_, i) => i !== 49));
  });

  it('web storage coming back with the record before the last (the program ended hard): the database\'s newer copy is read, whole', async () => {
    const live = fortyTurns();
    chat(live);
    await saved();
    const before = [localStorage.getItem(SESSIONS_STORAGE_KEY)!, localStorage.getItem(SESSIONS_GENERATION_KEY)!];
    const turn: Message[] = [
      { id: 'q', role: 'user', content: 'print the first report again', timestamp: 6e12 },
      { id: 'r', role: 'assistant', content: longAnswers()[0], timestamp: 6e12 + 1 },
    ];
    sessionStore.getState().setSessionMessages(S, [...live, ...turn]);
    await saved();
    // Web storage never reached the disk with the last record.
    localStorage.setItem(SESSIONS_STORAGE_KEY, before[0]);
    localStorage.setItem(SESSIONS_GENERATION_KEY, before[1]);
    await restart();
    expect(messages()).toEqual([...live, ...turn]);
    expect(uiStore.getState().savedInPart.count).toBe(0);
    // Web storage catches up for an older version.
    await saved();
    expect(record().messages[S].map((m) => m.id)).toEqual([...live, ...turn].map((m) => m.id));
  });

  it('a record set in web storage from outside, or by an older version, while the database holds a newer generation: web storage\'s record is read', async () => {
    chat(fortyTurns().slice(0, 4));
    await saved();
    // Web storage emptied and written again by something that knows nothing of generations.
    const older = storedLongSession(S);
    localStorage.clear();
    localStorage.setItem(SESSIONS_STORAGE_KEY, JSON.stringify(older));
    await restart();
    expect(messages()).toEqual(older.messages[S]);
  });

  it('the database coming back with a copy older than web storage\'s (its write refused): web storage\'s record is read', async () => {
    const live = fortyTurns().slice(0, 10);
    chat(live);
    await saved();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    refuseWrites();
    const question: Message = { id: 'u', role: 'user', content: 'and one more', timestamp: 7e12 };
    sessionStore.getState().appendUserMessage(S, question);
    await saved();
    vi.mocked(IDBObjectStore.prototype.put).mockRestore();
    await restart();
    expect(messages()).toEqual([...live, question]);
  });

  it('texts no record names go in the transaction that writes the record naming them no more; those of a save cut short at the next start', async () => {
    chat(fortyTurns().slice(0, 10));
    await saved();
    const written = await keys(textsDb());
    expect(written.filter((k) => !String(k).startsWith(`${RECORD_KEY}#`) && k !== RECORD_KEY).length).toBeGreaterThan(0);
    const { set } = await import('idb-keyval');
    await set('orphan.1#0', 'written, and then the page was gone', textsDb());
    await restart();
    expect(await keys(textsDb())).toEqual(written);
    sessionStore.getState().deleteSession('chat', S);
    await saved();
    expect((await keys(textsDb())).filter((k) => !String(k).startsWith(RECORD_KEY))).toEqual([]);
    await restart();
    expect(messages()).toBeUndefined();
  });
});

describe('what could not be read back, or was cut by a hard stop, is said once', () => {
  it('a database deleted between two starts: the page names the conversation and how many messages came back in part, once', async () => {
    const live = fortyTurns();
    chat(live);
    await saved();
    const { SavedLeftOutNotice } = await import('../components/SavedLeftOutNotice');
    await new Promise<void>((resolve, reject) => {
      const r = indexedDB.deleteDatabase(TEXTS_DATABASE);
      r.onsuccess = () => resolve();
      r.onerror = () => reject(r.error);
    });
    await restart();
    const cut = live.filter((m) => m.content.length > LONG_SAVED_TEXT || (m.thinking?.length ?? 0) > LONG_SAVED_TEXT || m.changes?.length);
    const back = messages();
    expect(back.map((m) => m.id)).toEqual(live.map((m) => m.id));
    for (const [i, m] of back.entries()) if (live[i].content.length > LONG_SAVED_TEXT) expect(m.contentCut).toBe(true);
    render(<SavedLeftOutNotice />);
    const told = uiStore.getState().savedInPart;
    expect(told.conversations).toEqual([sessionStore.getState().sessions.chat[0].title]);
    expect(told.count).toBeGreaterThanOrEqual(live.filter((m) => m.content.length > LONG_SAVED_TEXT).length);
    expect(told.count).toBeLessThanOrEqual(cut.length + live.length);
    expect(screen.getByTestId('saved-in-part')).toHaveTextContent(`Messages that came back only in part, marked where the mark exists: ${told.count}`);
    cleanup();
    // Saved again, the record names them no more: the next start has nothing new to say.
    sessionStore.getState().renameSession('chat', S, 'after the loss');
    await saved();
    expect(record().messages[S].some((m) => m.savedTexts)).toBe(false);
    uiStore.setState({ savedInPart: { count: 0, conversations: [] } });
    await restart();
    expect(uiStore.getState().savedInPart.count).toBe(0);
    expect(messages().map((m) => m.content)).toEqual(back.map((m) => m.content));
  });

  it('a database that cannot be opened: the messages whose texts it holds are said to be in part, and come back whole once it opens again', async () => {
    const live = fortyTurns().slice(0, 20);
    chat(live);
    await saved();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const open = vi.spyOn(IDBFactory.prototype, 'open').mockImplementation(() => {
      throw new DOMException('the database is damaged', 'UnknownError');
    });
    await restart();
    expect(uiStore.getState().savedInPart.count).toBe(live.filter((m) => m.content.length > LONG_SAVED_TEXT).length);
    open.mockRestore();
    uiStore.setState({ savedInPart: { count: 0, conversations: [] } });
    await restart();
    expect(messages()).toEqual(live);
    expect(uiStore.getState().savedInPart.count).toBe(0);
  });

  it('a turn still coming in is saved as far as it has come while its tokens keep coming, and comes back marked as cut, said once', async () => {
    chat([{ id: 'q0', role: 'user', content: 'write the report', timestamp: 1 }]);
    await saved();
    const answer = longAnswers()[0];
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    sessionStore.getState().startStreaming(S);
    sessionStore.getState().addStreamToolCall({ id: 'r', name: 'Read', args: { file_path: 'report.md' }, status: 'running', textOffset: 0 }, S);
    // A token every 50 ms for 1.2 s: no quiet moment, and still saved.
    for (let at = 0; at < 24; at++) {
      sessionStore.getState().appendStreamToken(answer.slice(at * 4000, (at + 1) * 4000), S);
      await vi.advanceTimersByTimeAsync(50);
    }
    vi.useRealTimers();
    await textsSaved();
    const kept = record().messages[S].at(-1) as Message & { interrupted?: boolean; savedTexts?: { length: number }[] };
    expect(kept).toMatchObject({ role: 'assistant', contentCut: true, interrupted: true });
    expect(kept.savedTexts![0].length).toBeGreaterThanOrEqual(4000 * 12);

    // The program ends here.
    await restart();
    const back = messages();
    expect(back).toHaveLength(2);
    expect(back[1].contentCut).toBe(true);
    expect(back[1].content.length).toBe(kept.savedTexts![0].length);
    expect(answer.startsWith(back[1].content)).toBe(true);
    expect(back[1].toolCalls![0].status).toBe('stopped');
    expect(back[1]).not.toHaveProperty('interrupted');
    const { SavedLeftOutNotice } = await import('../components/SavedLeftOutNotice');
    render(<SavedLeftOutNotice />);
    expect(screen.getByTestId('saved-interrupted')).toHaveTextContent('Answers that came back as far as they were saved, marked as cut: 1,');
    cleanup();
    sessionStore.getState().renameSession('chat', S, 'again');
    await saved();
    uiStore.setState({ savedInterrupted: { count: 0, conversations: [] } });
    await restart();
    expect(uiStore.getState().savedInterrupted.count).toBe(0);
    expect(messages()[1].contentCut).toBe(true);
  });

  it('a message sent and a turn ended are in both copies at the next turn of the loop, not after the quiet of other saves', async () => {
    // A first start: nothing saved yet.
    await restart();
    chat([]);
    await saved();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const question: Message = { id: 'q', role: 'user', content: 'hello', timestamp: 2 };
    sessionStore.getState().appendUserMessage(S, question);
    await vi.advanceTimersByTimeAsync(1);
    vi.useRealTimers();
    await textsSaved();
    expect(record().messages[S]).toEqual([question]);
    forgetSavedTexts();
    localStorage.removeItem(SESSIONS_STORAGE_KEY);
    localStorage.removeItem(SESSIONS_GENERATION_KEY);
    // Web storage lost: the database's copy alone brings it back.
    sessionStore.setState({ ...loadSessionsSaved(), streaming: {}, recentlyCompleted: {} });
    await restoreSessionTexts();
    expect(messages()).toEqual([question]);
  });
});
