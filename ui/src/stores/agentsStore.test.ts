import { beforeEach, describe, expect, it } from 'vitest';
import { resetStores } from '../testing';
import type { SubAgent } from './types';
import { agentsStore } from './agentsStore';

const agent = (id: string, status: SubAgent['status'] = 'running'): SubAgent => ({
  id,
  name: id,
  description: '',
  background: false,
  status,
  startedAt: 1,
});
const statuses = () => Object.fromEntries((agentsStore.getState().agents.s ?? []).map((a) => [a.id, a.status]));

beforeEach(() => {
  resetStores();
  for (const a of [agent('a'), agent('b'), agent('c', 'stopping'), agent('d', 'completed')]) {
    agentsStore.getState().trackAgent('s', a);
  }
});

describe('applyAbortSettled', () => {
  it.each([
    ['stopped [a] leaves b running', ['a'], [], { a: 'aborted', b: 'running', c: 'stopping', d: 'completed' }, 'idle'],
    ['no stopped list, unresolved [b]', [], ['b'], { a: 'aborted', b: 'running', c: 'aborted', d: 'completed' }, 'stopping'],
    ['both empty aborts every running one', [], [], { a: 'aborted', b: 'aborted', c: 'aborted', d: 'completed' }, 'idle'],
  ])('%s', (_name, stopped, unresolved, expected, stopState) => {
    agentsStore.getState().applyAbortSettled('s', stopped, unresolved);
    expect(statuses()).toEqual(expected);
    expect(agentsStore.getState().getSessionStopState('s')).toBe(stopState);
  });

  it('gives aborted agents a default error', () => {
    agentsStore.getState().applyAbortSettled('s', ['a'], []);
    expect(agentsStore.getState().agents.s[0].error).toBe('Agent aborted');
  });
});

it.each([
  ['aborted', undefined, 'aborted'],
  ['failed', undefined, 'failed'],
  [undefined, 'boom', 'failed'],
  ['completed', undefined, 'completed'],
])('completeAgent with finalStatus %s and error %s gives %s', (finalStatus, error, expected) => {
  agentsStore.getState().completeAgent('s', 'a', 'r', error, finalStatus);
  expect(statuses().a).toBe(expected);
});

it('marks only the listed running agents as stopping', () => {
  agentsStore.getState().applyAbortRequested('s', ['b']);
  expect(statuses()).toMatchObject({ a: 'running', b: 'stopping' });
  expect(agentsStore.getState().stopState.s).toBe('stopping');
});
