// The agent's task list for the shown session.
import { useActiveSessionId, useToolsStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import { CheckIcon, SpinnerIcon } from '../common/icons';
import type { TodoItem } from '../../stores/types';
import { showName, TOOLTIP_CHARS } from '../common/controlMarks';

const NONE: TodoItem[] = [];

export function TodoPanel() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const sessionId = useActiveSessionId();
  const todos = useToolsStore((s) => (sessionId ? (s.todos[sessionId] ?? NONE) : NONE));
  if (mode === 'chat' || !sessionId || todos.length === 0) {
    return (
      <section data-testid="todo-panel">
        <h3 className="text-sm font-semibold">{t('todo.title')}</h3>
        <p className="text-xs text-muted-foreground">{t('todo.noTasks')}</p>
      </section>
    );
  }
  const completed = todos.filter((i) => i.status === 'completed').length;
  return (
    <section data-testid="todo-panel">
      <h3 className="text-sm font-semibold">{t('todo.count', { completed, total: todos.length })}</h3>
      <ul className="mt-1 flex flex-col gap-0.5">
        {todos.map((item, i) => (
          <li key={item.id ?? i} className={`flex items-center gap-2 text-xs ${item.status === 'completed' ? 'text-muted-foreground line-through' : ''}`} data-status={item.status}>
            {item.status === 'completed' ? (
              <span className="flex h-3.5 w-3.5 items-center justify-center rounded-full border border-success text-success">
                <CheckIcon className="h-2.5 w-2.5" />
              </span>
            ) : item.status === 'in_progress' ? (
              <SpinnerIcon className="h-3.5 w-3.5 text-accent" />
            ) : item.status === 'pending' ? (
              <span className="h-3.5 w-3.5 rounded-full border border-muted-foreground" />
            ) : null}
            <span>{showName(String(item.status === 'in_progress' && item.activeForm ? item.activeForm : item.content), TOOLTIP_CHARS)}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}
