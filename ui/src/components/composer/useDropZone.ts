// The composer's whole area takes dropped files; while files are dragged over
// it the area is ringed and the input says so.
import type { DragEvent } from 'react';
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { attachFiles } from '../../flows/attachments';

/** Files are being dragged over the composer. */
const dragStore = createStore<{ dragging: boolean }>()(() => ({ dragging: false }));
const setDragging = (dragging: boolean) => {
  if (dragStore.getState().dragging !== dragging) dragStore.setState({ dragging });
};

export const useDragging = () => useStore(dragStore, (s) => s.dragging);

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
