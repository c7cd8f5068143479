import type { Mode } from '../stores/types';
import { invokeDirect } from '../host';
import { GearIcon } from './common/icons';
import { useUIStore } from '../hooks/stores';
import { useTexts } from '../hooks/useTexts';

const SWITCH_ORDER: Mode[] = ['cowork', 'code', 'chat', 'cua'];
export const isMac = () => /mac/i.test(typeof navigator !== 'undefined' ? navigator.platform ?? '' : '');

/** Slots for the update badge of a later view. */
export interface TopBarProps {
  updateBadge?: React.ReactNode;
}

export function TopBar({ updateBadge }: TopBarProps) {
  const t = useTexts();
  const mode = useUIStore((s) => s.activeMode);
  const setMode = useUIStore((s) => s.setMode);
  const openSettings = useUIStore((s) => s.openSettings);
  const mac = isMac();
  // A double click on the marked zones maximizes or restores the window.
  const onDoubleClick = (e: React.MouseEvent) => {
    if ((e.target as HTMLElement).hasAttribute('data-drag-region')) invokeDirect('plugin:window|internal_toggle_maximize', {}).catch(() => {});
  };
  const side = mac ? 'w-[240px]' : 'w-[224px]';
  return (
    <header data-drag-region="" onDoubleClick={onDoubleClick} className="flex h-12 shrink-0 items-center border-b border-border bg-background/80 backdrop-blur-md select-none" data-testid="top-bar">
      <div data-drag-region="" className={`${side} flex h-full shrink-0 items-center`}>
        {mac && <div data-drag-region="" className="w-16 shrink-0" />}
      </div>
      <div className="flex flex-1 justify-center">
        <div className="flex items-center gap-0.5 rounded-lg bg-muted p-0.5" role="tablist">
          {SWITCH_ORDER.map((m) => (
            <button
              key={m}
              type="button"
              role="tab"
              aria-selected={m === mode}
              data-mode={m}
              onClick={() => setMode(m)}
              className={`rounded-md px-3 py-1 text-sm transition-colors ${m === mode ? 'bg-background text-foreground shadow-sm' : 'text-muted-foreground hover:text-foreground'}`}
            >
              {t(`mode.${m}`)}
            </button>
          ))}
        </div>
      </div>
      <div className={`${side} flex h-full shrink-0 items-center justify-end gap-2 pr-3`}>
        {updateBadge}
        <button type="button" onClick={openSettings} title={t('settings.title')} aria-label={t('settings.title')} className="rounded-md p-1.5 text-muted-foreground hover:bg-muted hover:text-foreground">
          <GearIcon />
        </button>
      </div>
    </header>
  );
}
