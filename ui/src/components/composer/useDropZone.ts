// The composer's whole area takes dropped files; while files are dragged over
// it the area is ringed and the input says so.
import type { DragEvent } from 'react';
import { attachFiles } from '../../flows/attachments';
import { setDragging } from '../../flows/composerState';
import { useComposer } from './useComposer';

export const useDragging = () => useComposer((s) => s.dragging);

export function useDropZone() {
  const dragging = useDragging();
  const over = (e: DragEvent<HTMLElement>) => {
    e.preventDefault();
    setDragging(true);
  };
  return {
    dragging,
    handlers: {
      onDragEnter: over,
      onDragOver: over,
      onDragLeave: (e: DragEvent<HTMLElement>) => {
        const area = e.currentTarget;
        const entered = e.relatedTarget as Node | null;
        if (e.target === area || !entered || !area.contains(entered)) setDragging(false);
      },
      onDrop: (e: DragEvent<HTMLElement>) => {
        e.preventDefault();
        setDragging(false);
        const files = Array.from(e.dataTransfer?.files ?? []);
        if (files.length > 0) void attachFiles(files);
      },
    },
  };
}
