// The skills menu of the bottom row in the folder modes: the engine's skills
// of the mode, searchable; choosing one puts "/name " into the input.
import { useEffect, useRef, useState } from 'react';
import { useToolsStore, useUIStore } from '../../hooks/stores';
import { useTexts } from '../../hooks/useTexts';
import type { Skill } from '../../stores/types';
import { insertIntoInput } from '../../flows/commandActions';
import { cutText, showControls, showName } from '../common/controlMarks';
import { unquote } from '../../flows/slash';

const NONE: Skill[] = [];

export function SkillsMenu() {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const skills = useToolsStore((s) => s.skills[mode] ?? NONE);
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState('');
  const box = useRef<HTMLDivElement>(null);

  const close = () => {
    setOpen(false);
    setSearch('');
  };
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    document.addEventListener('mousedown', onDown);
    window.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onDown);
      window.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const q = search.toLowerCase();
  const shown = skills.filter((s) => q === '' || String(s.name).toLowerCase().includes(q) || String(s.description ?? '').toLowerCase().includes(q));
  const builtIn = shown.filter((s) => s.name === 'init');
  const plugin = shown.filter((s) => s.name !== 'init');
  const choose = (skill: Skill) => {
    close();
    setTimeout(() => insertIntoInput(`/${skill.name} `), 0);
  };
  const row = (s: Skill, tagged: boolean) => (
    <li
      key={s.name}
      onMouseDown={(e) => {
        e.preventDefault();
        choose(s);
      }}
      className="cursor-pointer rounded px-2 py-1 hover:bg-muted"
      data-testid="skill-row"
    >
      <div className="flex items-center gap-2 text-xs">
        <span className="font-mono">/{showName(String(s.name))}</span>
        {tagged && <span className="rounded bg-muted px-1 text-[10px] text-muted-foreground">plugin</span>}
      </div>
      <div className="line-clamp-2 text-[11px] text-muted-foreground">{showControls(cutText(unquote(String(s.description ?? '')), 100))}</div>
    </li>
  );

  return (
    <div ref={box} className="relative">
      <button type="button" onClick={() => (open ? close() : setOpen(true))} className="rounded-md px-2 py-1 text-xs text-muted-foreground hover:bg-muted" data-testid="skills-button">
        {t('composer.skills')}
        {skills.length > 0 && ` ${skills.length}`}
      </button>
      {open && (
        <div className="absolute bottom-full left-0 z-30 mb-1 flex max-h-[400px] w-[340px] flex-col rounded-xl border border-border bg-background p-2 shadow-lg" data-testid="skills-menu">
          <input autoFocus value={search} onChange={(e) => setSearch(e.target.value)} placeholder={t('composer.skills.search')} className="mb-1 rounded border border-border bg-transparent px-2 py-1 text-xs outline-none" />
          <div className="min-h-0 flex-1 overflow-y-auto">
            {shown.length === 0 ? (
              <p className="p-2 text-xs text-muted-foreground">{skills.length === 0 ? t('composer.skills.empty') : `No skills matching "${search}"`}</p>
            ) : (
              <>
                {builtIn.length > 0 && (
                  <>
                    <p className="px-2 pt-1 text-[10px] uppercase text-muted-foreground">{t('composer.skills.builtin')}</p>
                    <ul>{builtIn.map((s) => row(s, false))}</ul>
                  </>
                )}
                {plugin.length > 0 && (
                  <>
                    <p className="px-2 pt-1 text-[10px] uppercase text-muted-foreground">
                      {t('composer.skills.plugin')} {plugin.length}
                    </p>
                    <ul>{plugin.map((s) => row(s, true))}</ul>
                  </>
                )}
              </>
            )}
          </div>
        </div>
      )}
    </div>
  );
}
