import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetStores } from '../../testing';
import type { Session } from '../../stores/types';
import { MessageList } from './MessageList';
import { sessionStore } from '../../stores/sessionStore';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';

const session = (id: string): Session => ({ id, mode: 'cua', title: id, createdAt: 1, updatedAt: 1, messageCount: 1, workDir: null, pinned: false });
const show = (id: string) => act(() => sessionStore.getState().setActiveSession('cua', id));

beforeEach(() => {
  resetStores();
  sessionStore.setState({
    sessions: { chat: [], cowork: [], code: [], cua: [session('a'), session('b')] },
    messages: {
      a: [{ id: 'm1', role: 'user', content: 'open the calculator', timestamp: 1 }],
      b: [{ id: 'm2', role: 'user', content: 'something else', timestamp: 1 }],
    },
    activeSessionId: { chat: null, cowork: null, code: null, cua: 'a' },
  });
  uiStore.setState({ activeMode: 'cua' });
});
afterEach(cleanup);

describe('desktop-action progress note', () => {
  it('shows only in the session it belongs to', () => {
    render(<MessageList />);
    act(() => toolsStore.getState().setCuaProgress('Clicking "=" in Calculator', 'a'));
    expect(screen.getByTestId('cua-progress')).toHaveTextContent('Clicking "=" in Calculator');
    show('b');
    expect(screen.queryByTestId('cua-progress')).toBeNull();
    show('a');
    expect(screen.getByTestId('cua-progress')).toBeInTheDocument();
    // Progress of no known session shows wherever the user is.
    act(() => toolsStore.getState().setCuaProgress('step', null));
    show('b');
    expect(screen.getByTestId('cua-progress')).toHaveTextContent('step');
  });
});
