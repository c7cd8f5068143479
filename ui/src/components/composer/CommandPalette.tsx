// The slash palette above the input: the entries for the typed query, one
// selected row, and the keys it takes while it has something to offer.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useToolsStore, useUIStore } from '../../hooks/stores';
import { uiStore } from '../../stores/uiStore';
import { composerStore } from '../../stores/composerStore';
import { describe, searchCommands, type SlashCommand } from '../../flows/slash';
import { CommandIconView } from './commandIcons';
import { showName } from '../common/controlMarks';

export const INPUT_TEST_ID = 'composer-input';

export interface CommandPaletteProps {
  query: string;
  visible: boolean;
  onChoose?: (entry: SlashCommand) => void;
  onClose?: () => void;
}

/** The entries the palette offers for a query in the current mode and language. */
export function usePaletteEntries(query: string): SlashCommand[] {
  const mode = useUIStore((s) => s.activeMode);
  const language = useUIStore((s) => s.language);
  const skills = useToolsStore((s) => s.skills[mode]);
  return useMemo(() => searchCommands(query, mode, language, skills ?? []), [query, mode, language, skills]);
}

export function CommandPalette({ query, visible, onChoose, onClose }: CommandPaletteProps) {
  const language = useUIStore((s) => s.language);
  const entries = usePaletteEntries(query);
  const [selected, setSelected] = useState(0);
  const listRef = useRef<HTMLDivElement>(null);
  const active = visible && entries.length > 0;

  useEffect(() => setSelected(0), [query]);
  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${selected}"]`);
    row?.scrollIntoView?.({ block: 'nearest' });
  }, [selected]);

  // An empty palette takes no keys, so Enter sends what was typed.
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target?.dataset?.testid !== INPUT_TEST_ID) return;
      // An input method's Enter commits its text, also just after the composition
      // ended; while compacting the input takes no key at all.
      if (e.isComposing || composerStore.getState().composing || uiStore.getState().compacting) return;
      const take = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (e.key === 'ArrowDown') {
        take();
        setSelected((i) => Math.min(i + 1, entries.length - 1));
      } else if (e.key === 'ArrowUp') {
        take();
        setSelected((i) => Math.max(i - 1, 0));
      } else if (e.key === 'Enter' || e.key === 'Tab') {
        // With arguments typed after the name, Enter belongs to the input.
        if (/\s/.test(query.trim())) return;
        take();
        const entry = entries[Math.min(selected, entries.length - 1)];
        if (entry) onChoose?.(entry);
      } else if (e.key === 'Escape') {
        // The palette's alone: the skills menu, the folder selector and the window's rule do not see it.
        take();
        onClose?.();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [active, entries, selected, query, onChoose, onClose]);

  if (!active) return null;
  const zh = language === 'zh';
  return (
    <div
      ref={listRef}
      role="listbox"
      data-testid="command-palette"
      className="absolute bottom-full left-0 right-0 z-20 mb-1 max-h-[320px] overflow-y-auto rounded-xl border border-border bg-background py-1 shadow-lg"
    >
      {entries.map((entry, i) => (
        <div
          key={`${entry.source ?? 'builtin'}:${entry.name}`}
          role="option"
          aria-selected={i === selected}
          data-index={i}
          data-testid="palette-row"
          onMouseEnter={() => setSelected(i)}
          onMouseDown={(e) => {
            e.preventDefault();
            onChoose?.(entry);
          }}
          className={`flex cursor-pointer items-center gap-2 px-3 py-1.5 text-sm ${i === selected ? 'bg-muted' : ''}`}
        >
          <CommandIconView icon={entry.icon} className="h-4 w-4 shrink-0 text-accent" />
          <span className="min-w-[100px] font-mono text-accent">/{showName(entry.name)}</span>
          <span className="min-w-0 flex-1 truncate text-muted-foreground">{showName(describe(entry, language))}</span>
          {entry.selectionBehavior === 'insert' && (
            <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">{zh ? '需参数' : 'args'}</span>
          )}
          {entry.type === 'skill' && (
            <span className="rounded bg-muted px-1.5 text-[10px] text-muted-foreground">
              {entry.source === 'plugin' ? (zh ? '插件' : 'plugin') : zh ? '技能' : 'skill'}
            </span>
          )}
        </div>
      ))}
    </div>
  );
}
