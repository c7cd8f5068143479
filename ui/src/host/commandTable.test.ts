// The page held to manifest/commands.json, the table the host's dispatcher is
// held to as well (src/main/dispatch_test.cpp): a member renamed, or made
// required, on one side alone fails here or there, naming command and member.
import { describe, expect, it } from 'vitest';
import table from '../../../manifest/commands.json';
import { COMMANDS, type Kind } from './protocol';
import { SIDECAR_EVENTS } from '../stores/sidecarEvents';
import { HOST_ERROR_KINDS } from './errors';

type TableMember = string | { host: string | null; page: string | null; why: string };
interface TableCommand {
  runs: string;
  by: string;
  page?: string;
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

// Every name the page listens to, however it registers it.
const sources = import.meta.glob(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}', '!../testing/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

describe('the event table', () => {
  it('holds every event the page listens to, and the page listens to every event the table says it hears', () => {
    const heard = new Set(SIDECAR_EVENTS);
    for (const text of Object.values(sources)) for (const m of text.matchAll(/\blisten\('([^']+)'/g)) heard.add(m[1]);
    expect(heard.size).toBeGreaterThan(30);
    const events = table.events as Record<string, { from: string; page?: string }>;
    const listed = Object.keys(events).filter((name) => events[name].page !== 'unheard');
    expect([...heard].filter((name) => !(name in events)).sort()).toEqual([]);
    expect(listed.filter((name) => !heard.has(name)).sort()).toEqual([]);
  });
});

describe('the error table', () => {
  it('is the kinds the page knows', () => {
    expect(Object.keys(table.errors).sort()).toEqual([...HOST_ERROR_KINDS].sort());
  });
});
