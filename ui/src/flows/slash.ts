// The slash commands: the built-in table, where each action carries what it
// does, the engine's skills as further entries, the palette's search and the
// help text. Choosing an entry and typing one at Enter live in commandActions.ts.
import type { Language } from '../i18n';
import { cutText } from '../common/cutText';
import { invokeCommand } from '../host';
import { activeSession, sessionStore } from '../stores/sessionStore';
import type { Mode, Skill } from '../stores/types';
import { uiStore } from '../stores/uiStore';
import { composerStore } from '../stores/composerStore';
import { sendOrQueue } from './sendFlow';
import { compactSession } from './compaction';
import {
  COMMIT_PROMPT,
  EXECUTE_PLAN_PROMPT,
  FINISH_BRANCH_PROMPT,
  FIX_PROMPT,
  RECEIVE_REVIEW_PROMPT,
  REQUEST_REVIEW_PROMPT,
  REVIEW_PROMPT,
  TEST_PROMPT,
  VERIFY_PROMPT,
  WORKTREE_PROMPT,
} from './skillPrompts';

export type CommandIcon =
  | 'clipboard' | 'bin' | 'arrowsIn' | 'play' | 'history' | 'help' | 'sparkles' | 'fileText' | 'shop'
  | 'download' | 'package' | 'gitCommit' | 'codeSearch' | 'book' | 'flask' | 'wrench' | 'bulb'
  | 'listChecks' | 'gitFork' | 'testTube' | 'bug' | 'shieldCheck' | 'gitBranch' | 'gitMerge'
  | 'fileSearch' | 'codeBubble';

export interface SlashCommand {
  name: string;
  description: string;
  descriptionZh: string;
  type: 'action' | 'skill';
  /** Empty: every mode. */
  modes: Mode[];
  /** What an action does; it reads the session that was active when chosen. */
  perform?: (at: ActiveSession) => Promise<void>;
  prompt?: string;
  selectionBehavior?: 'insert';
  icon: CommandIcon;
  source?: 'plugin';
}

export type ActiveSession = ReturnType<typeof activeSession>;

const FOLDER: Mode[] = ['cowork', 'code'];
const CODE: Mode[] = ['code'];

const action = (name: string, modes: Mode[], icon: CommandIcon, perform: SlashCommand['perform'] & {}, description: string, descriptionZh: string): SlashCommand =>
  ({ name, description, descriptionZh, type: 'action', modes, perform, icon });
const skill = (name: string, modes: Mode[], icon: CommandIcon, prompt: string | null, description: string, descriptionZh: string): SlashCommand =>
  prompt === null
    ? { name, description, descriptionZh, type: 'skill', modes, selectionBehavior: 'insert', icon }
    : { name, description, descriptionZh, type: 'skill', modes, prompt, icon };

export const CONTINUE_TEXT = 'Continue where you left off. Pick up the task and complete it.';

/**
 * The planning flag of each session. Kept per session so that switching
 * sessions never sends another session's state.
 */
export const planningOf = (sessionId: string) => composerStore.getState().planning[sessionId] === true;
export function resetPlanning(): void {
  composerStore.setState({ planning: {} });
}

/** A note of the page's own in the conversation, shown as the assistant's. */
export function addNote(sessionId: string, idPrefix: string, content: string): void {
  const now = Date.now();
  sessionStore.getState().appendUserMessage(sessionId, { id: `${idPrefix}${now}`, role: 'assistant', content, timestamp: now });
}

async function togglePlanning({ id }: ActiveSession): Promise<void> {
  if (!id) return;
  const enabled = !planningOf(id);
  composerStore.setState({ planning: { ...composerStore.getState().planning, [id]: enabled } });
  if (typeof document !== 'undefined') document.body.dataset.planningMode = String(enabled);
  try {
    await invokeCommand('set_planning_mode', { sessionId: id, enabled });
  } catch (e) {
    console.error('[Composer] set planning mode failed:', e);
  }
}

async function clear({ mode, id }: ActiveSession): Promise<void> {
  if (!id) return;
  sessionStore.getState().clearMessages(id);
  try {
    await invokeCommand('new_chat', { mode, sessionId: id });
  } catch (e) {
    console.error('[Composer] new chat failed:', e);
  }
}

async function compact({ mode, id, record }: ActiveSession): Promise<void> {
  if (!id) return;
  await compactSession(mode, id, record?.workDir ?? null, '[Composer] compact failed:');
}

async function continueTurn(): Promise<void> {
  await sendOrQueue(CONTINUE_TEXT, []).catch(() => undefined);
}

async function listSessions({ mode }: ActiveSession): Promise<void> {
  try {
    await invokeCommand('list_sessions', { mode });
  } catch (e) {
    console.error('[Composer] list sessions failed:', e);
  }
}

async function showHelp({ mode, id }: ActiveSession): Promise<void> {
  if (id) addNote(id, 'help_', helpText(mode, uiStore.getState().language));
}

export const ALL_COMMANDS: readonly SlashCommand[] = [
  action('plan-mode', FOLDER, 'clipboard', togglePlanning, 'Toggle planning mode (auto-approve tools for exploration)', '切换计划模式（自动批准工具以便探索）'),
  action('clear', [], 'bin', clear, 'Clear conversation history', '清除对话记录'),
  action('compact', [], 'arrowsIn', compact, 'Compact conversation to free context', '压缩对话以释放上下文空间'),
  action('continue', [], 'play', continueTurn, 'Continue if model stopped prematurely', '继续未完成的回复'),
  action('resume', [], 'history', listSessions, 'Resume a previous session from history', '从历史记录恢复之前的会话'),
  action('help', [], 'help', showHelp, 'Show available slash commands', '显示可用的斜杠命令'),
  skill('list-skills', [], 'sparkles', '/list-skills', 'List all available skills (built-in, plugin, user, workspace)', '列出所有可用技能（内置、插件、用户、工作区）'),
  skill('init', FOLDER, 'fileText', '/init', 'Analyze the project and create NALVO.md with build commands, conventions, and architecture', '分析项目并创建 NALVO.md，记录构建命令、代码规范和架构信息'),
  skill('marketplace', FOLDER, 'shop', null, 'Browse available plugins. Usage: /marketplace [search query]', '浏览可用插件。用法：/marketplace [搜索关键词]'),
  skill('install', FOLDER, 'download', null, 'Install a plugin by name or GitHub URL. Usage: /install <name-or-url>', '安装插件（按名称或 GitHub 链接）。用法：/install <名称或链接>'),
  skill('uninstall', FOLDER, 'bin', null, 'Uninstall a plugin. Usage: /uninstall <name>', '卸载插件。用法：/uninstall <名称>'),
  skill('plugins', [], 'package', '/plugins', 'List installed plugins', '列出已安装的插件'),
  skill('commit', FOLDER, 'gitCommit', COMMIT_PROMPT, 'Create a git commit with a well-crafted message', '创建 git 提交并生成规范提交信息'),
  skill('review', FOLDER, 'codeSearch', REVIEW_PROMPT, 'Review code changes for issues and improvements', '审查代码变更，查找问题并提出改进建议'),
  skill('explain', FOLDER, 'book', null, 'Explain how a file or code section works', '解释文件或代码段的工作原理'),
  skill('test', FOLDER, 'flask', TEST_PROMPT, 'Run tests and analyze results', '运行测试并分析结果'),
  skill('fix', FOLDER, 'wrench', FIX_PROMPT, 'Diagnose and fix the last error or issue', '诊断并修复最近的错误'),
  skill('brainstorm', FOLDER, 'bulb', null, 'Explore intent, requirements, and design before implementation', '在实现前探索需求与设计方案'),
  skill('plan', FOLDER, 'clipboard', null, 'Create a structured implementation plan with ordered steps', '创建结构化的分步实现计划'),
  skill('execute-plan', FOLDER, 'listChecks', EXECUTE_PLAN_PROMPT, 'Execute an existing plan step by step with checkpoints', '逐步执行已有计划，每步验证'),
  skill('parallel', FOLDER, 'gitFork', null, 'Dispatch independent tasks to multiple subagents', '将独立任务分发给多个子代理并行执行'),
  skill('tdd', FOLDER, 'testTube', null, 'Test-driven development: test first, implement, refactor', '测试驱动开发：先写测试，再实现，再重构'),
  skill('debug', FOLDER, 'bug', null, 'Systematic debugging: reproduce, isolate, diagnose, fix', '系统性调试：重现、隔离、诊断、修复'),
  skill('verify', FOLDER, 'shieldCheck', VERIFY_PROMPT, 'Run verification checks before claiming work is complete', '在声明完成前运行验证检查'),
  skill('worktree', CODE, 'gitBranch', WORKTREE_PROMPT, 'Create an isolated git worktree for feature work', '为功能开发创建隔离的 git worktree'),
  skill('finish-branch', CODE, 'gitMerge', FINISH_BRANCH_PROMPT, 'Complete a branch: merge, PR, or cleanup', '完成分支：合并、创建 PR 或清理'),
  skill('request-review', CODE, 'fileSearch', REQUEST_REVIEW_PROMPT, 'Analyze changes against requirements for code review', '对比需求分析代码变更，准备代码审查'),
  skill('receive-review', CODE, 'codeBubble', RECEIVE_REVIEW_PROMPT, 'Process code review feedback with technical rigor', '严谨处理代码审查反馈'),
  skill('create-skill', FOLDER, 'sparkles', null, 'Create a new custom slash command skill', '创建新的自定义斜杠命令'),
];

const inMode = (c: SlashCommand, mode: Mode) => c.modes.length === 0 || c.modes.includes(mode);

export const getCommandsForMode = (mode: Mode): SlashCommand[] => ALL_COMMANDS.filter((c) => inMode(c, mode));

/** One leading and one trailing quotation mark go. */
export const unquote = (text: string) => text.replace(/^["']/, '').replace(/["']$/, '');

export function sidecarSkillsToCommands(skills: readonly Skill[] | null | undefined): SlashCommand[] {
  return (skills ?? [])
    .filter((s) => typeof s?.name === 'string' && !s.name.startsWith('init'))
    .map((s) => {
      const description = cutText(unquote(typeof s.description === 'string' ? s.description : ''), 120);
      return {
        name: s.name,
        description,
        descriptionZh: description,
        type: 'skill',
        modes: [...FOLDER],
        selectionBehavior: 'insert',
        prompt: `/${s.name}`,
        icon: 'sparkles',
        source: 'plugin',
      };
    });
}

export const describe = (c: SlashCommand, language: Language) => (language === 'zh' ? c.descriptionZh : c.description);

export function searchCommands(query: string, mode: Mode, language: Language = 'en', skills: readonly Skill[] = []): SlashCommand[] {
  const builtIn = getCommandsForMode(mode);
  const taken = new Set(builtIn.map((c) => c.name));
  const all = [...builtIn, ...sidecarSkillsToCommands(skills).filter((c) => inMode(c, mode) && !taken.has(c.name))];
  if (query === '') return all;
  const q = query.toLowerCase();
  return all.filter((c) => c.name.toLowerCase().includes(q) || describe(c, language).toLowerCase().includes(q));
}

export interface TypedCommand {
  name: string;
  args: string[];
}

/** "/Name a  b" → {name "name", args ["a", "b"]}; the caller has checked the leading "/". */
export function parseTyped(trimmed: string): TypedCommand {
  const words = trimmed.slice(1).trim().split(/\s+/).filter((w) => w !== '');
  return { name: (words[0] ?? '').toLowerCase(), args: words.slice(1) };
}

/** A resume target that is a plain decimal number (so "02" is a name, not 2). */
export function resumeIndex(target: string): number | null {
  if (!/^\d+$/.test(target)) return null;
  const n = Number(target);
  return String(n) === target ? n : null;
}

/** The help text of a mode, in the interface language; engine skills are not listed. */
export function helpText(mode: Mode, language: Language): string {
  const zh = language === 'zh';
  const list = getCommandsForMode(mode);
  const header = zh ? '| 命令 | 说明 |' : '| Command | Description |';
  const rows = (items: SlashCommand[]) => items.map((c) => `| \`/${c.name}\` | ${describe(c, language)} |`);
  const lines = [zh ? '# Nalvo 帮助' : '# Nalvo Help', '', zh ? '## 命令' : '## Commands', '', header, '| --- | --- |', ...rows(list.filter((c) => c.type === 'action'))];
  const skills = list.filter((c) => c.type === 'skill');
  if (skills.length > 0) lines.push('', zh ? '## 技能命令' : '## Skill Commands', '', header, '| --- | --- |', ...rows(skills));
  lines.push('', '---', '', zh ? '> 输入 `/` 开始使用斜杠命令。' : '> Type `/` to start using slash commands.');
  return lines.join('\n');
}
