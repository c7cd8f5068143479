import { describe as group, expect, it } from 'vitest';
import { paletteFor } from './composerState';
import { ALL_COMMANDS, getCommandsForMode, helpText, parseTyped, resumeIndex, searchCommands, sidecarSkillsToCommands } from './slash';

const names = (list: readonly { name: string }[]) => list.map((c) => c.name);

group('the built-in table', () => {
  it('holds 6 actions then 23 skills; the ten "insert" entries carry no prompt', () => {
    expect(ALL_COMMANDS).toHaveLength(29);
    expect(ALL_COMMANDS.slice(0, 6).every((c) => c.type === 'action')).toBe(true);
    expect(ALL_COMMANDS.slice(6).every((c) => c.type === 'skill')).toBe(true);
    // An action without its perform would do nothing when chosen; a skill is sent as text.
    expect(ALL_COMMANDS.filter((c) => (c.type === 'action') !== (typeof c.perform === 'function'))).toEqual([]);
    const inserts = ALL_COMMANDS.filter((c) => c.selectionBehavior === 'insert');
    expect(names(inserts)).toEqual(['marketplace', 'install', 'uninstall', 'explain', 'brainstorm', 'plan', 'parallel', 'tdd', 'debug', 'create-skill']);
    expect(inserts.every((c) => c.prompt === undefined)).toBe(true);
    expect(ALL_COMMANDS.find((c) => c.name === 'commit')?.prompt).toMatch(/^Review the current git status[\s\S]*Do NOT push to remote unless I explicitly ask\.$/);
  });

  it.each([
    ['chat', 7, ['clear', 'compact', 'continue', 'resume', 'help', 'list-skills', 'plugins']],
    ['cowork', 25, null],
    ['code', 29, null],
    ['cua', 7, null],
  ] as const)('lists %s with %i entries in table order', (mode, count, exact) => {
    const list = getCommandsForMode(mode);
    expect(list).toHaveLength(count);
    if (exact) expect(names(list)).toEqual(exact);
    expect(names(list)).toEqual(names(ALL_COMMANDS).filter((n) => names(list).includes(n)));
    if (mode === 'cowork') expect(names(list)).not.toContain('worktree');
  });
});

group('engine skills', () => {
  it('drops names beginning with init, unquotes and cuts the description', () => {
    const long = 'x'.repeat(200);
    const out = sidecarSkillsToCommands([
      { name: 'init-project', description: 'gone' },
      { name: 'deploy', description: '"Ship it"' },
      { name: 'lint', description: `'${long}'` },
      { name: 'bare', description: undefined as unknown as string },
    ]);
    expect(names(out)).toEqual(['deploy', 'lint', 'bare']);
    expect(out[0]).toMatchObject({ description: 'Ship it', descriptionZh: 'Ship it', type: 'skill', modes: ['cowork', 'code'], selectionBehavior: 'insert', prompt: '/deploy', source: 'plugin', icon: 'sparkles' });
    expect(out[1].description).toBe('x'.repeat(120) + '…');
    expect(out[2].description).toBe('');
    expect(sidecarSkillsToCommands(undefined)).toEqual([]);
  });
});

group('searchCommands', () => {
  const engine = [{ name: 'commit', description: 'mine' }, { name: 'deploy', description: 'Deploy the app' }, { name: 'initx', description: 'c' }];

  it('in chat with "c" lists the five matching built-ins and no engine skill', () => {
    expect(names(searchCommands('c', 'chat', 'en', engine))).toEqual(['clear', 'compact', 'continue', 'help', 'list-skills']);
  });

  it('matches the description of the current language only, and keeps the table order', () => {
    expect(names(searchCommands('对话', 'chat', 'zh'))).toEqual(['clear', 'compact']);
    expect(names(searchCommands('对话', 'chat', 'en'))).toEqual([]);
    expect(names(searchCommands('conversation', 'chat', 'zh'))).toEqual([]);
    expect(names(searchCommands('CONVERSATION', 'chat', 'en'))).toEqual(['clear', 'compact']);
  });

  it('adds engine skills in the folder modes after the built-ins, hiding a clash with a built-in name', () => {
    const all = names(searchCommands('', 'code', 'en', engine));
    expect(all).toHaveLength(30);
    expect(all.at(-1)).toBe('deploy');
    expect(all.filter((n) => n === 'commit')).toHaveLength(1);
    expect(all).not.toContain('initx');
    expect(names(searchCommands('deploy', 'cowork', 'en', engine))).toEqual(['deploy']);
    expect(names(searchCommands('deploy', 'chat', 'en', engine))).toEqual([]);
  });
});

group('typing and typed commands', () => {
  it.each([
    ['/com', 'chat', true, 'com'],
    ['/', 'code', true, ''],
    ['/com\nx', 'chat', false, ''],
    ['/clear', 'cua', false, ''],
    ['hello /x', 'chat', false, ''],
  ] as const)('%j in %s opens the palette: %s', (text, mode, visible, query) => {
    expect(paletteFor(text, mode)).toEqual({ paletteVisible: visible, paletteQuery: query });
  });

  it('splits name and arguments; only a plain decimal is an index', () => {
    expect(parseTyped('/Help  me   now')).toEqual({ name: 'help', args: ['me', 'now'] });
    expect(parseTyped('/')).toEqual({ name: '', args: [] });
    expect([resumeIndex('2'), resumeIndex('02'), resumeIndex('2a'), resumeIndex('-1'), resumeIndex('0')]).toEqual([2, null, null, null, 0]);
  });

  it('writes the help table of a mode in the interface language', () => {
    const en = helpText('chat', 'en').split('\n');
    expect(en.slice(0, 6)).toEqual(['# Nalvo Help', '', '## Commands', '', '| Command | Description |', '| --- | --- |']);
    expect(en).toContain('| `/clear` | Clear conversation history |');
    expect(en).not.toContain('| `/plan-mode` | Toggle planning mode (auto-approve tools for exploration) |');
    expect(en).toContain('## Skill Commands');
    expect(en.at(-1)).toBe('> Type `/` to start using slash commands.');
    const zh = helpText('code', 'zh');
    expect(zh).toContain('# Nalvo 帮助');
    expect(zh).toContain('| `/worktree` | 为功能开发创建隔离的 git worktree |');
    expect(zh.endsWith('> 输入 `/` 开始使用斜杠命令。')).toBe(true);
  });
});
