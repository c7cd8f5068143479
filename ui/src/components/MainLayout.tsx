import { useEffect } from 'react';
import { startModeSync } from '../flows/modeSync';
import { useKeyboardShortcuts, type ShortcutHooks } from './layout/useKeyboardShortcuts';
import { useFocusCycle } from './layout/useFocusCycle';
import { MainPanel } from './MainPanel';
import { LazyPart } from './common/LazyPart';
import { rightSidebarPart } from './lazyParts';
import { LeftSidebar } from './sidebar/LeftSidebar';
import { SavedLeftOutNotice } from './SavedLeftOutNotice';
import { StorageFullNotice } from './StorageFullNotice';
import { UndoRefusedNotice } from './UndoRefusedNotice';
import { LinkStatus } from './markdown/LinkStatus';
import { TopBar } from './TopBar';
import { UpdateBadge } from './update/UpdateDialog';
import { useUIStore } from '../hooks/stores';

export function MainLayout({ shortcuts }: { shortcuts?: ShortcutHooks }) {
  const mode = useUIStore((s) => s.activeMode);
  const leftOpen = useUIStore((s) => s.leftSidebarOpen);
  const leftWidth = useUIStore((s) => s.leftSidebarWidth);
  const rightOpen = useUIStore((s) => s.rightSidebarOpen);
  const rightWidth = useUIStore((s) => s.rightSidebarWidth);
  useKeyboardShortcuts(shortcuts);
  useFocusCycle();
  useEffect(() => {
    const run = startModeSync(mode);
    return () => run.cancel();
  }, [mode]);
  const showRight = rightOpen && (mode === 'cowork' || mode === 'code');
  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      <TopBar updateBadge={<UpdateBadge />} />
      <StorageFullNotice />
      <SavedLeftOutNotice />
      <UndoRefusedNotice />
      <div className="flex min-h-0 flex-1 overflow-hidden">
        {leftOpen && (
          <aside className="sidebar-left shrink-0 overflow-y-auto border-r border-border bg-sidebar" data-width={leftWidth} ref={(el) => el?.style.setProperty('width', `${leftWidth}px`)}>
            <LeftSidebar />
          </aside>
        )}
        <div className="flex min-w-0 flex-1">
          <MainPanel />
        </div>
        {showRight && (
          <aside className="sidebar-right shrink-0 overflow-y-auto border-l border-border bg-sidebar" ref={(el) => el?.style.setProperty('width', `${rightWidth}px`)}>
            <LazyPart part={rightSidebarPart}>{(m) => <m.RightSidebar />}</LazyPart>
          </aside>
        )}
      </div>
      <LinkStatus />
    </div>
  );
}
