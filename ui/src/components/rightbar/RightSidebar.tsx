// The column beside the conversation in the folder modes: changes, tasks,
// created files and the working folder's tree.
import { ArtifactsPanel } from './ArtifactsPanel';
import { ChangesPanel } from './ChangesPanel';
import { FilesPanel } from './FilesPanel';
import { TodoPanel } from './TodoPanel';

export function RightSidebar() {
  return (
    <div className="flex h-full flex-col gap-4 p-3" data-testid="right-sidebar">
      <ChangesPanel />
      <TodoPanel />
      <ArtifactsPanel />
      <div className="min-h-[240px] flex-1">
        <FilesPanel />
      </div>
    </div>
  );
}
