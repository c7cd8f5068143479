import { beforeEach, describe, expect, it } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import { fillPlaceholders, interfaceTexts, lookupText } from './index';
import { resetStores } from '../testing';
import { useTexts } from '../hooks/useTexts';
import { textFor } from '../stores/texts';
import { uiStore } from '../stores/uiStore';

beforeEach(resetStores);

it('holds every key in both languages, none empty', () => {
  const zh = Object.keys(interfaceTexts.zh).sort();
  const en = Object.keys(interfaceTexts.en).sort();
  expect(zh).toEqual(en);
  for (const lang of ['zh', 'en'] as const) {
    for (const [key, text] of Object.entries(interfaceTexts[lang])) expect(text, `${lang} ${key}`).not.toBe('');
  }
  expect([interfaceTexts.en['sidebar.account'], interfaceTexts.zh['sidebar.account']]).toEqual(['Account', '账户']);
});

it('gives the side panels and the context meter their Chinese texts', () => {
  expect({
    'context.compacting': interfaceTexts.zh['context.compacting'],
    'todo.noTasks': interfaceTexts.zh['todo.noTasks'],
    'artifacts.noFiles': interfaceTexts.zh['artifacts.noFiles'],
    'files.clearSearch': interfaceTexts.zh['files.clearSearch'],
    'files.noResults': interfaceTexts.zh['files.noResults'],
    'files.emptyFolder': interfaceTexts.zh['files.emptyFolder'],
  }).toEqual({
    'context.compacting': '压缩中...',
    'todo.noTasks': '暂无任务',
    'artifacts.noFiles': '暂无已创建文件',
    'files.clearSearch': '清空搜索',
    'files.noResults': '无匹配',
    'files.emptyFolder': '当前目录下暂无可展示文件',
  });
});

it('begins "permission.wantsToExecute" with a blank in both languages', () => {
  expect(interfaceTexts.en['permission.wantsToExecute'].startsWith(' ')).toBe(true);
  expect(interfaceTexts.zh['permission.wantsToExecute'].startsWith(' ')).toBe(true);
});

describe('lookup and placeholders', () => {
  it.each([
    ['en', 'agents.running', { count: 2, s: 's' }, '2 agents running'],
    ['zh', 'agents.running', { count: 2, s: 's' }, '2 个智能体正在运行'],
    ['en', 'update.badge', { version: '3.0.4' }, 'New 3.0.4'],
    ['zh', 'update.badge', { version: '3.0.4' }, '新版本 3.0.4'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'sidebar.msgCount', undefined, '{count} msgs'],
    ['en', 'composer.attachError.imageTooLarge', { name: 'a', sizeMB: 30, maxMB: 20 }, 'Image "a" exceeds the size limit (30MB > 20MB). Max size is 20MB per image. Please compress or choose another file and try again.'],
  ])('%s %s %j', (lang, key, values, expected) => {
    expect(fillPlaceholders(lookupText(lang, key), values)).toBe(expected);
  });

  it('fills in one pass: a value holding a placeholder stays as written', () => {
    expect(fillPlaceholders('{title} / {count}', { title: '{count}', count: 3 })).toBe('{count} / 3');
  });

  it('textFor leaves placeholders alone and follows the language', () => {
    expect(textFor('update.badge')).toBe('新版本 {version}');
    uiStore.setState({ language: 'en' });
    expect(textFor('agents.stopped')).toBe('Stopped: the main task and all sub-agents have been terminated.');
  });
});

it('useTexts follows a language switch at once', () => {
  const { result } = renderHook(() => useTexts());
  expect(result.current('mode.cowork')).toBe('办公');
  act(() => uiStore.getState().setLanguage('en'));
  expect(result.current('mode.cowork')).toBe('Work');
});
