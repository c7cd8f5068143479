// The composer: the frame that puts its pieces in order and the page-life
// work they share. Each piece has its own module beside this one.
import { useEffect } from 'react';
import { DISCONNECT_EVENT, OPEN_WORKDIR_SELECTOR_EVENT } from '../../host';
import { useActiveSessionId, useSessionStore, useUIStore } from '../../hooks/stores';
import { AttachmentChips } from './AttachmentChips';
import { Banners } from './Banners';
import { BottomRow } from './BottomRow';
import { closeWorkDirSelector, installDraftSwitching, openWorkDirSelector } from '../../flows/composerState';
import { InputRow } from './InputRow';
import { QueueBox } from './QueueBox';
import { dropQueues, installQueuePump } from '../../flows/queue';
import { autoChooseFolder, isFolderMode } from '../../flows/sendFlow';
import { useComposer } from './useComposer';
import { useDropZone } from './useDropZone';

export function Composer() {
  const mode = useUIStore((s) => s.activeMode);
  const workDir = useUIStore((s) => s.workDir);
  const sessions = useSessionStore((s) => s.sessions);
  const sessionId = useActiveSessionId();
  const queued = useComposer((s) => (sessionId ? (s.queues[sessionId]?.length ?? 0) : 0));

  const drop = useDropZone();

  useEffect(() => installDraftSwitching(), []);
  useEffect(() => installQueuePump(), []);
  useEffect(() => {
    const onLost = () => dropQueues();
    const onOpen = () => openWorkDirSelector();
    window.addEventListener(DISCONNECT_EVENT, onLost);
    window.addEventListener(OPEN_WORKDIR_SELECTOR_EVENT, onOpen);
    return () => {
      window.removeEventListener(DISCONNECT_EVENT, onLost);
      window.removeEventListener(OPEN_WORKDIR_SELECTOR_EVENT, onOpen);
    };
  }, []);
  useEffect(() => {
    if (!isFolderMode(mode)) closeWorkDirSelector();
  }, [mode]);
  // After the layout's mode sync, which runs later in the same commit and may
  // set the folder or clear it: the choice reads the folder it left.
  useEffect(() => {
    let gone = false;
    queueMicrotask(() => gone || autoChooseFolder());
    return () => {
      gone = true;
    };
  }, [mode, workDir, sessions]);

  return (
    <div
      className={`shrink-0 px-4 pb-3 ${drop.dragging ? 'rounded-xl bg-accent/5 ring-2 ring-accent' : ''}`}
      data-testid="composer"
      data-dragging={drop.dragging || undefined}
      {...drop.handlers}
    >
      <div className="mx-auto flex max-w-3xl flex-col gap-2">
        <AttachmentChips />
        <Banners mode={mode} sessionId={sessionId} />
        {queued > 0 && <QueueBox />}
        <InputRow />
        <BottomRow />
      </div>
    </div>
  );
}
