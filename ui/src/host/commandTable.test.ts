// The page held to manifest/commands.json, the table the host's dispatcher is
// held to as well (src/main/dispatch_test.cpp): a member renamed, or made
// required, on one side alone fails here or there, naming command and member.
import { describe, expect, it } from 'vitest';
import table from '../../../manifest/commands.json';
import { ANSWERS, COMMANDS, type AnswerKind, type Kind } from './protocol';
import { SIDECAR_EVENTS } from '../stores/sidecarEvents';
import { HOST_ERROR_KINDS } from './errors';

type TableMember = string | { host: string | null; page: string | null; why: string };
type TableAnswer = string | { listOf: TableAnswer } | { oneOf: TableAnswer[] } | Record<string, string>;
interface TableCommand {
  runs: string;
  by: string;
  page?: string;
  answers: TableAnswer;
  members: Record<string, TableMember>;
}
type PageTable = Readonly<Record<string, Readonly<Record<string, Kind>>>>;

// The table's kinds as the page's types write them; "any" has none: the page
// always says which value it sends.
const PAGE_KIND: Record<string, Kind> = {
  text: 'string',
  'text?': 'string?',
  'text|null': 'string|null',
  list: 'array',
  'list?': 'array?',
  u32: 'number',
  'u32?': 'number?',
  bool: 'boolean',
  'bool?': 'boolean?',
};

/** What differs between the page's command types and the table, one line a fault. */
function differences(page: PageTable, commands: Record<string, TableCommand>): string[] {
  const faults: string[] = [];
  for (const [name, row] of Object.entries(commands)) {
    const ours = page[name];
    if (row.page === 'never') {
      if (ours) faults.push(`${name}: the table says the page never calls it, yet the page has it`);
      continue;
    }
    if (!ours) {
      faults.push(`${name}: in the table, not a command of the page`);
      continue;
    }
    for (const [member, entry] of Object.entries(row.members)) {
      const written = typeof entry === 'string' ? entry : entry.page;
      const kind = written === null ? undefined : (PAGE_KIND[written] ?? `(${written}: no kind of the page)`);
      const have = ours[member];
      if (kind === undefined) {
        if (have) faults.push(`${name}.${member}: the table says the page never sends it, yet the page has it as ${have}`);
      } else if (!have) faults.push(`${name}.${member}: in the table (${kind}), not a member of the page`);
      else if (have !== kind) faults.push(`${name}.${member}: the page writes it as ${have}, the table says ${kind}`);
    }
    for (const [member, kind] of Object.entries(ours))
      if (!(member in row.members)) faults.push(`${name}.${member}: a member of the page (${kind}), not in the table`);
  }
  for (const name of Object.keys(page)) if (!(name in commands)) faults.push(`${name}: a command of the page, not in the table`);
  return faults;
}

const commands = table.commands as Record<string, TableCommand>;

/** The page's commands as the table has them. */
function pageOf(rows: Record<string, TableCommand>): PageTable {
  const out: Record<string, Record<string, Kind>> = {};
  for (const [name, row] of Object.entries(rows)) {
    if (row.page === 'never') continue;
    const members: Record<string, Kind> = {};
    for (const [member, entry] of Object.entries(row.members)) {
      const written = typeof entry === 'string' ? entry : entry.page;
      if (written !== null) members[member] = PAGE_KIND[written];
    }
    out[name] = members;
  }
  return out;
}

describe('the command table', () => {
  it('is what the page sends', () => {
    expect(differences(COMMANDS, commands)).toEqual([]);
  });

  it('names the command and the member of each change made on the page alone', () => {
    const agreed = pageOf(commands);
    expect(differences(agreed, commands)).toEqual([]);
    const changed = (name: string, members: Record<string, Kind>) => differences({ ...agreed, [name]: members }, commands);
    expect(changed('abort', { session: 'string?' })).toEqual([
      'abort.sessionId: in the table (string?), not a member of the page',
      'abort.session: a member of the page (string?), not in the table',
    ]);
    expect(changed('abort', { sessionId: 'string' })).toEqual(['abort.sessionId: the page writes it as string, the table says string?']);
    expect(changed('undo_change', { ...agreed.undo_change, before: 'string?' })).toEqual([
      'undo_change.before: the page writes it as string?, the table says string|null',
    ]);
    expect(changed('list_sessions', { mode: 'string', limit: 'number' })).toEqual([
      'list_sessions.limit: the table says the page never sends it, yet the page has it as number',
    ]);
    expect(differences({ ...agreed, ping: {} }, commands)).toEqual(['ping: the table says the page never calls it, yet the page has it']);
  });

  it('says why wherever the two sides differ on purpose', () => {
    for (const [name, row] of Object.entries(commands))
      for (const [member, entry] of Object.entries(row.members)) {
        if (typeof entry === 'string') continue;
        expect(entry.why, `${name}.${member}`).toMatch(/\w{3}/);
        expect(entry.host, `${name}.${member}`).not.toEqual(entry.page);
      }
  });
});

// The table's answer kinds as the page's answer types write them; the others
// (null, list, any, alternatives) the page never takes as they are.
const ANSWER_KIND: Record<string, AnswerKind> = { text: 'string', bool: 'boolean', u32: 'number', u64: 'number', bytes: 'bytes' };

type PageAnswer = AnswerKind | Readonly<Record<string, AnswerKind>>;

/** What differs between the answers the page takes as they are and the table's, one line a fault. */
function answerDifferences(page: Readonly<Record<string, PageAnswer>>, rows: Record<string, TableCommand>): string[] {
  const faults: string[] = [];
  for (const [name, ours] of Object.entries(page)) {
    const row = rows[name];
    if (!row) {
      faults.push(`${name}: the page takes its answer, but it is not in the table`);
      continue;
    }
    const answer = row.answers;
    if (typeof ours === 'string') {
      const theirs = typeof answer === 'string' ? (ANSWER_KIND[answer] ?? answer) : JSON.stringify(answer);
      if (theirs !== ours) faults.push(`${name}: the page takes its answer as ${ours}, the table says ${theirs}`);
      continue;
    }
    if (typeof answer !== 'object' || 'listOf' in answer || 'oneOf' in answer) {
      faults.push(`${name}: the page takes its answer as an object, the table says ${JSON.stringify(answer)}`);
      continue;
    }
    const members = answer as Record<string, string>;
    for (const [member, kind] of Object.entries(members)) {
      const want = ANSWER_KIND[kind] ?? kind;
      if (!(member in ours)) faults.push(`${name} answers ${member}: in the table (${want}), not taken by the page`);
      else if (ours[member] !== want) faults.push(`${name} answers ${member}: the page takes it as ${ours[member]}, the table says ${want}`);
    }
    for (const [member, kind] of Object.entries(ours))
      if (!(member in members)) faults.push(`${name} answers ${member}: taken by the page (${kind}), not in the table`);
  }
  return faults;
}

describe('the answer table', () => {
  it('says what every command answers', () => {
    expect(Object.keys(commands).filter((name) => commands[name].answers === undefined)).toEqual([]);
  });

  it('is what the page takes', () => {
    expect(answerDifferences(ANSWERS, commands)).toEqual([]);
  });

  it('names the command and the member of each change made on the page alone', () => {
    const changed = (name: string, answer: PageAnswer) => answerDifferences({ ...ANSWERS, [name]: answer }, commands);
    expect(changed('test_api', { ...ANSWERS.test_api, requestId: 'number' })).toEqual([
      'test_api answers requestId: the page takes it as number, the table says string',
    ]);
    const { isEnglish: _gone, ...rest } = ANSWERS.get_keyboard_input_status;
    expect(changed('get_keyboard_input_status', { ...rest, english: 'boolean' })).toEqual([
      'get_keyboard_input_status answers isEnglish: in the table (boolean), not taken by the page',
      'get_keyboard_input_status answers english: taken by the page (boolean), not in the table',
    ]);
    expect(changed('plugin:fs|read_file', 'string')).toEqual(['plugin:fs|read_file: the page takes its answer as string, the table says bytes']);
    expect(changed('plugin:fs|read_dir', 'string')).toEqual([
      'plugin:fs|read_dir: the page takes its answer as string, the table says {"listOf":{"name":"text","isDirectory":"bool","isFile":"bool","isSymlink":"bool"}}',
    ]);
  });
});

// Every name the page listens to, however it registers it.
const sources = import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

// The one listener whose name is a variable: it registers each of SIDECAR_EVENTS, which the check adds itself.
const LISTENS_BY_VARIABLE: Record<string, string> = { '../stores/sidecarBridge.ts': 'name' };

/**
 * The names the sources listen to: a text, or a constant holding one,
 * followed through to its text. A name the check cannot follow is a fault.
 */
function heardIn(files: Record<string, string>): { heard: Set<string>; faults: string[] } {
  const constants = new Map<string, string>();
  for (const text of Object.values(files))
    for (const m of text.matchAll(/\bconst\s+([A-Za-z_$][\w$]*)\s*(?::[^=]+)?=\s*'([^']*)'/g)) constants.set(m[1], m[2]);
  const heard = new Set<string>();
  const faults: string[] = [];
  for (const [file, text] of Object.entries(files))
    for (const m of text.matchAll(/\.listen\(\s*(?:'([^']+)'|`([^`$]+)`|([^\s,)]+)\s*[,)])/g)) {
      const name = m[1] ?? m[2] ?? constants.get(m[3]);
      if (name !== undefined) heard.add(name);
      else if (LISTENS_BY_VARIABLE[file] !== m[3]) faults.push(`${file}: listens to ${m[3]}, which the check cannot follow to a name`);
    }
  return { heard, faults };
}

interface TableEvent {
  from: string;
  page?: string;
  note?: string;
  members: string[];
}
const events = table.events as Record<string, TableEvent>;

/**
 * The members each engine event handler of sidecarEvents.ts reads of its
 * payload `p`, its own reads and those of the helpers it hands `p` to; and
 * whether it hands the payload on whole (spread or cast), so that others
 * read the rest.
 */
function handlerReads(source: string): Map<string, { members: Set<string>; whole: boolean }> {
  const reads = (body: string) => new Set([...body.matchAll(/\bp\.(\w+)/g)].map((m) => m[1]));
  // Helpers taking the payload as `p: Payload`, to the end of their declaration.
  const helpers = new Map<string, { body: string; members: Set<string> }>();
  for (const m of source.matchAll(/^(?:function (\w+)|const (\w+) = )\([^)]*\bp: Payload\)[^\n]*(?:\n(?!\}).*)*/gm)) {
    const body = m[0];
    helpers.set(m[1] ?? m[2], { body, members: reads(body) });
  }
  const calls = (body: string) => [...helpers.keys()].filter((h) => new RegExp(`\\b${h}\\((?:[^()]*,\\s*)?p\\)`).test(body));
  for (let changed = true; changed; ) {
    changed = false;
    for (const h of helpers.values())
      for (const c of calls(h.body))
        for (const member of helpers.get(c)!.members)
          if (!h.members.has(member)) {
            h.members.add(member);
            changed = true;
          }
  }
  const out = new Map<string, { members: Set<string>; whole: boolean }>();
  for (const block of source.matchAll(/^const (?:engine|lifecycle)Handlers: Record<string, Handler> = \{\n([\s\S]*?)^\};/gm)) {
    const methods = [...block[1].matchAll(/^ {2}(\w+)\((?:p)?\) \{/gm)];
    methods.forEach((m, i) => {
      const body = block[1].slice(m.index, methods[i + 1]?.index ?? block[1].length);
      const members = reads(body);
      for (const c of calls(body)) for (const member of helpers.get(c)!.members) members.add(member);
      out.set(`sidecar:${m[1]}`, { members, whole: /\.\.\.p\b|\bp as\b/.test(body) });
    });
  }
  return out;
}

/** What differs between the members the page's handlers read and the table's rows of the events. */
function eventDifferences(reads: Map<string, { members: Set<string>; whole: boolean }>): string[] {
  const faults: string[] = [];
  for (const [event, { members, whole }] of reads) {
    const row = events[event];
    if (!row) continue; // the name check below says so
    const listed = new Set(row.members.map((m) => m.replace(/\?$/, '')));
    for (const member of members) if (!listed.has(member)) faults.push(`${event}.${member}: read by the page, not in the table`);
    // The host's own events list what the host writes too; its tests hold those.
    if (row.from === 'engine' && !whole)
      for (const member of listed) if (!members.has(member)) faults.push(`${event}.${member}: in the table, not read by the page`);
  }
  return faults;
}

const SIDECAR_EVENTS_SOURCE = sources['../stores/sidecarEvents.ts'];

describe('the event table', () => {
  it('holds every event the page listens to, and the page listens to every event the table says it hears', () => {
    const { heard, faults } = heardIn(sources);
    for (const name of SIDECAR_EVENTS) heard.add(name);
    expect(faults).toEqual([]);
    expect(heard.size).toBeGreaterThan(30);
    const listed = Object.keys(events).filter((name) => events[name].page !== 'unheard');
    expect([...heard].filter((name) => !(name in events)).sort()).toEqual([]);
    expect(listed.filter((name) => !heard.has(name)).sort()).toEqual([]);
  });

  it('follows a listener through the constant that names its event', () => {
    const files = {
      'a.ts': "export const LOGOUT_EVENT = 'auth:logout';",
      'b.ts': 'api.listen(LOGOUT_EVENT, () => {});\napi\n  .listen(`x`, f);\napi.listen(someName, f);',
    };
    expect(heardIn(files)).toEqual({ heard: new Set(['auth:logout', 'x']), faults: ['b.ts: listens to someName, which the check cannot follow to a name'] });
  });

  it('holds the members the page reads of each event', () => {
    const reads = handlerReads(SIDECAR_EVENTS_SOURCE);
    expect(reads.size).toBe(SIDECAR_EVENTS.length);
    // The sign-in gate's reader of its error event.
    const login = /export function handleLoginError\(payload[^]*?\n\}/.exec(sources['../stores/authStore.ts'])![0];
    reads.set('auth:login-error', { members: new Set([...login.matchAll(/\bpayload\.(\w+)/g)].map((m) => m[1])), whole: false });
    expect(reads.get('sidecar:token')?.members).toEqual(new Set(['text', 'sessionId']));
    expect(reads.get('auth:login-error')?.members).toEqual(new Set(['message', 'kind']));
    expect(eventDifferences(reads)).toEqual([]);
  });

  it('names the event and the member of each change made on the page alone', () => {
    const changed = (from: string, to: string) => eventDifferences(handlerReads(SIDECAR_EVENTS_SOURCE.replace(from, to)));
    expect(changed('need(isText(p.text), \'text\');\n    sessionStore.getState().appendStreamToken(p.text', 'need(isText(p.txt), \'text\');\n    sessionStore.getState().appendStreamToken(p.txt')).toEqual([
      'sidecar:token.txt: read by the page, not in the table',
      'sidecar:token.text: in the table, not read by the page',
    ]);
    // A helper's read counts for every handler that hands it the payload.
    expect(changed('const ownId = (p: Payload) => (nonEmpty(p.sessionId) ? p.sessionId', 'const ownId = (p: Payload) => (nonEmpty(p.session) ? p.session').filter((f) => f.startsWith('sidecar:token.'))).toEqual([
      'sidecar:token.session: read by the page, not in the table',
      'sidecar:token.sessionId: in the table, not read by the page',
    ]);
  });
});

describe('the error table', () => {
  it('is the kinds the page knows', () => {
    expect(Object.keys(table.errors).sort()).toEqual([...HOST_ERROR_KINDS].sort());
  });
});
