import { makeStore } from './makeStore';
import { isText } from '../common/values';
import { createSaver, isFiniteNumber, onStorageFull, readStoredObject } from './persist';
import { restoreDurable, writeDurable } from './durableRecords';
import {
  MODES,
  type CuaMode,
  type DiffRequest,
  type GitWarning,
  type Language,
  type Mode,
  type ResumeEntry,
  type StorageArea,
  type Theme,
} from './types';

export const UI_STORAGE_KEY = 'nalvo-ui';

export interface UIState {
  activeMode: Mode;
  theme: Theme;
  showThinking: boolean;
  leftSidebarOpen: boolean;
  leftSidebarWidth: number;
  rightSidebarOpen: boolean;
  rightSidebarWidth: number;
  diffModal: DiffRequest | null;
  resumeModal: ResumeEntry[] | null;
  settingsOpen: boolean;
  workDir: string | null;
  gitBranch: string | null;
  compacting: boolean;
  language: Language;
  cuaMode: CuaMode;
  gitWarning: GitWarning | null;
  /** Saved stores whose last write the full storage refused; the views show a notice while non-empty. */
  storageFull: StorageArea[];
  /** Files whose Undo was refused because only the beginning of their old text was kept; a notice shows while non-empty. */
  undoRefused: string[];
  /** The address of the link under the pointer or with the focus, shown at the window's foot before it is opened. */
  linkTarget: string | null;
  /** Messages the saved copy had to leave out for room; a notice shows while above 0. */
  savedLeftOut: number;
  savedLeftOutTold: boolean;
  /** Messages past each session's saved number that the saved copy left out; a notice shows while above 0. */
  savedCapped: number;
  savedCappedTold: boolean;
  /** Saved messages whose texts could not be read back at start, and the conversations that hold them; a notice shows while count is above 0. */
  savedInPart: SavedNote;
  /** Turns the program did not live to finish, back as far as they were saved; a notice shows while count is above 0. */
  savedInterrupted: SavedNote;

  setMode(mode: Mode): void;
  setTheme(theme: Theme): void;
  toggleShowThinking(): void;
  toggleLeftSidebar(): void;
  toggleRightSidebar(): void;
  openDiffModal(request: DiffRequest): void;
  closeDiffModal(): void;
  openResumeModal(list: ResumeEntry[]): void;
  closeResumeModal(): void;
  openSettings(): void;
  closeSettings(): void;
  setWorkDir(path: string | null, branch?: string | null): void;
  setCompacting(flag: boolean): void;
  setLanguage(language: Language): void;
  setCUAMode(mode: CuaMode): void;
  setGitWarning(warning: GitWarning | null): void;
  dismissStorageFull(): void;
  refuseUndo(filePaths: string[]): void;
  dismissUndoRefused(): void;
  showLinkTarget(target: string | null): void;
  /** Told by the saver that `count` messages were left out; shows the notice the first time only. */
  tellSavedLeftOut(count: number): void;
  /** The same for messages left out by the number kept per session. */
  tellSavedCapped(count: number): void;
  /** Told at start which saved messages came back only in part. */
  tellSavedInPart(count: number, conversations: string[]): void;
  /** Told at start which turns came back cut where the program stopped. */
  tellSavedInterrupted(count: number, conversations: string[]): void;
  dismissSavedLeftOut(): void;
}

export interface SavedNote {
  count: number;
  /** The titles of the conversations concerned. */
  conversations: string[];
}

const NO_NOTE: SavedNote = { count: 0, conversations: [] };

type Saved = Pick<
  UIState,
  | 'activeMode'
  | 'theme'
  | 'showThinking'
  | 'leftSidebarOpen'
  | 'leftSidebarWidth'
  | 'rightSidebarOpen'
  | 'rightSidebarWidth'
  | 'workDir'
  | 'gitBranch'
  | 'language'
  | 'cuaMode'
>;

/** The saved fields of a first start. */
export const UI_DEFAULTS: Saved = {
  activeMode: 'chat',
  theme: 'system',
  showThinking: false,
  leftSidebarOpen: true,
  leftSidebarWidth: 260,
  rightSidebarOpen: true,
  rightSidebarWidth: 280,
  workDir: null,
  gitBranch: null,
  language: 'zh',
  cuaMode: 'fast',
};

const oneOf =
  <T>(values: readonly T[]) =>
  (v: unknown): v is T =>
    values.includes(v as T);
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const isWidth = (v: unknown): v is number => isFiniteNumber(v) && v >= 0;

const CHECKS: { [K in keyof Saved]: (v: unknown) => boolean } = {
  activeMode: oneOf(MODES),
  theme: oneOf(['light', 'dark', 'system']),
  showThinking: isBool,
  leftSidebarOpen: isBool,
  leftSidebarWidth: isWidth,
  rightSidebarOpen: isBool,
  rightSidebarWidth: isWidth,
  workDir: isText,
  gitBranch: isText,
  language: oneOf(['zh', 'en']),
  cuaMode: oneOf(['fast', 'general']),
};

/** Each saved field is taken when it has the right type, else its default stands. */
export function loadUISaved(stored = readStoredObject(UI_STORAGE_KEY)): Saved {
  const out = { ...UI_DEFAULTS } as Record<string, unknown>;
  for (const key of Object.keys(CHECKS) as (keyof Saved)[]) {
    const v = stored[key];
    if (v !== null && v !== undefined && CHECKS[key](v)) out[key] = v;
  }
  return out as unknown as Saved;
}

function savedOf(s: UIState): Saved {
  // Key order is the stored form's order.
  return {
    activeMode: s.activeMode,
    theme: s.theme,
    showThinking: s.showThinking,
    leftSidebarOpen: s.leftSidebarOpen,
    leftSidebarWidth: s.leftSidebarWidth,
    rightSidebarOpen: s.rightSidebarOpen,
    rightSidebarWidth: s.rightSidebarWidth,
    workDir: s.workDir,
    gitBranch: s.gitBranch,
    language: s.language,
    cuaMode: s.cuaMode,
  };
}

/** The fields that are never saved, as every start begins them. */
export const UI_TRANSIENT = () => ({
  diffModal: null,
  resumeModal: null,
  settingsOpen: false,
  compacting: false,
  gitWarning: null,
  storageFull: [] as StorageArea[],
  undoRefused: [] as string[],
  linkTarget: null,
  savedLeftOut: 0,
  savedLeftOutTold: false,
  savedCapped: 0,
  savedCappedTold: false,
  savedInPart: NO_NOTE,
  savedInterrupted: NO_NOTE,
});

let pendingText = '';

const saver = createSaver(100, () => {
  writeDurable(UI_STORAGE_KEY, pendingText, 'ui', null);
});

export const uiStore = makeStore<UIState>((set, get) => {
  // The copy written is the state right after the last saving operation.
  const saving = (partial: Partial<UIState>) => {
    set(partial);
    pendingText = JSON.stringify(savedOf(get()));
    saver.schedule();
  };
  return {
    ...loadUISaved(),
    ...UI_TRANSIENT(),

    setMode: (activeMode) => saving({ activeMode }),
    setTheme: (theme) => saving({ theme }),
    toggleShowThinking: () => saving({ showThinking: !get().showThinking }),
    toggleLeftSidebar: () => saving({ leftSidebarOpen: !get().leftSidebarOpen }),
    toggleRightSidebar: () => saving({ rightSidebarOpen: !get().rightSidebarOpen }),
    openDiffModal: (diffModal) => set({ diffModal }),
    closeDiffModal: () => set({ diffModal: null }),
    openResumeModal: (resumeModal) => set({ resumeModal }),
    closeResumeModal: () => set({ resumeModal: null }),
    openSettings: () => set({ settingsOpen: true }),
    closeSettings: () => set({ settingsOpen: false }),
    setWorkDir: (workDir, branch) => saving({ workDir: workDir ?? null, gitBranch: branch ?? null }),
    setCompacting: (compacting) => set({ compacting }),
    setLanguage: (language) => saving({ language }),
    setCUAMode: (cuaMode) => saving({ cuaMode }),
    setGitWarning: (gitWarning) => set({ gitWarning }),
    dismissStorageFull: () => set({ storageFull: [] }),
    refuseUndo: (undoRefused) => set({ undoRefused }),
    dismissUndoRefused: () => set({ undoRefused: [] }),
    tellSavedLeftOut: (count) => {
      // Once in the page's life: the saver runs every few seconds while a turn comes in.
      if (get().savedLeftOutTold || count <= 0) return;
      set({ savedLeftOut: count, savedLeftOutTold: true });
    },
    tellSavedCapped: (count) => {
      if (get().savedCappedTold || count <= 0) return;
      set({ savedCapped: count, savedCappedTold: true });
    },
    tellSavedInPart: (count, conversations) => {
      if (count > 0) set({ savedInPart: { count, conversations } });
    },
    tellSavedInterrupted: (count, conversations) => {
      if (count > 0) set({ savedInterrupted: { count, conversations } });
    },
    dismissSavedLeftOut: () => set({ savedLeftOut: 0, savedCapped: 0, savedInPart: NO_NOTE, savedInterrupted: NO_NOTE }),
    showLinkTarget: (linkTarget) => {
      if (get().linkTarget !== linkTarget) set({ linkTarget });
    },
  };
});

// The settings as last written, when web storage had not kept them (a program ended hard).
restoreDurable(UI_STORAGE_KEY, 'ui', (stored) => uiStore.setState(loadUISaved(stored)));

onStorageFull((area) => {
  const current = uiStore.getState().storageFull;
  if (!current.includes(area)) uiStore.setState({ storageFull: [...current, area] });
});
