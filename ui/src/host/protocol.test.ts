import { expect, it } from 'vitest';
import commandFixtures from '../../../tests/fixtures/protocol/commands.json';
import { COMMANDS, type CommandArgs, type CommandName, type Kind } from './protocol';

// The examples the host's own tests read. Assigning them here makes the
// compiler hold each one against its command's argument type as well.
const examples: { [C in keyof typeof commandFixtures]: CommandArgs<C> } = commandFixtures;

function fits(kind: Kind, value: unknown): boolean {
  const optional = kind.endsWith('?');
  const base = optional ? kind.slice(0, -1) : kind;
  if (value === undefined || value === null) return optional || (value === null && base === 'string|null');
  if (base === 'string|null') return typeof value === 'string';
  if (base === 'array') return Array.isArray(value);
  return typeof value === base;
}

it('knows every command of the shared examples, with exactly the members they carry', () => {
  const faults: string[] = [];
  for (const [name, args] of Object.entries(examples)) {
    if (!(name in COMMANDS)) {
      faults.push(`${name}: not in the table`);
      continue;
    }
    const members: Readonly<Record<string, Kind>> = COMMANDS[name as CommandName];
    for (const [member, value] of Object.entries(args)) {
      const kind = members[member];
      if (!kind) faults.push(`${name}.${member}: not a member`);
      else if (!fits(kind, value)) faults.push(`${name}.${member}: ${JSON.stringify(value)} is no ${kind}`);
    }
    for (const [member, kind] of Object.entries(members)) {
      if (!kind.endsWith('?') && !(member in args)) faults.push(`${name}.${member}: missing`);
    }
  }
  expect(faults).toEqual([]);
  expect(Object.keys(examples).length).toBeGreaterThan(20);
});

// The host's backends are each tested with every plug-in command of these
// examples: one the page calls and they lack would go untested.
it('has an example of every plug-in command the page calls', () => {
  const plugins = Object.keys(COMMANDS).filter((name) => name.startsWith('plugin:'));
  expect(plugins.filter((name) => !(name in examples))).toEqual([]);
  expect(plugins.length).toBeGreaterThan(5);
});
