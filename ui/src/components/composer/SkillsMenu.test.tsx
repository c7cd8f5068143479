import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { freshPage, leavePage } from '../../testing';
import { toolsStore } from '../../stores/toolsStore';
import { uiStore } from '../../stores/uiStore';
import { composerStore, initialComposerState } from '../../stores/composerStore';
import { SkillsMenu } from './SkillsMenu';

beforeEach(() => {
  freshPage();
  composerStore.setState(initialComposerState());
  uiStore.setState({ language: 'en', activeMode: 'code', workDir: '/w' });
});
afterEach(() => {
  cleanup();
  leavePage();
});

const openMenu = () => fireEvent.click(screen.getByTestId('skills-button'));
const search = (text: string) => fireEvent.change(screen.getByPlaceholderText('Search skills...'), { target: { value: text } });

it('groups "init" under Built-in and the rest, also init-like names, under Plugin; a press fills the input', async () => {
  toolsStore.getState().setSkills('code', [
    { name: 'init', description: 'Set up' },
    { name: 'initx', description: '"Quoted text"' },
    { name: 'deploy', description: 'Ship it' },
  ]);
  render(<SkillsMenu />);
  expect(screen.getByTestId('skills-button')).toHaveTextContent('Skills 3');
  openMenu();
  const menu = screen.getByTestId('skills-menu');
  expect(menu).toHaveTextContent(/^Built-in\/initSet upPlugin 2\/initxpluginQuoted text\/deploypluginShip it$/);
  search('SHIP');
  expect(screen.getAllByTestId('skill-row')).toHaveLength(1);
  search('nothing');
  expect(menu).toHaveTextContent('No skills matching "nothing"');
  search('dep');
  fireEvent.mouseDown(screen.getByTestId('skill-row'));
  expect(screen.queryByTestId('skills-menu')).toBeNull();
  await act(async () => { await new Promise((r) => setTimeout(r, 0)); });
  expect(composerStore.getState().text).toBe('/deploy ');
  openMenu();
  expect((screen.getByPlaceholderText('Search skills...') as HTMLInputElement).value).toBe('');
  fireEvent.keyDown(window, { key: 'Escape' });
  expect(screen.queryByTestId('skills-menu')).toBeNull();
});

it('says how to install skills when the mode has none', () => {
  render(<SkillsMenu />);
  expect(screen.getByTestId('skills-button')).toHaveTextContent(/^Skills$/);
  openMenu();
  expect(screen.getByText('No skills installed. Use /install to add plugins.')).toBeInTheDocument();
  fireEvent.mouseDown(document.body);
  expect(screen.queryByTestId('skills-menu')).toBeNull();
});
