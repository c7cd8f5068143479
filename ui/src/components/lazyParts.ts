// Parts of the window that the first screen does not show: each is its own
// script, fetched after the first frame is drawn.
import { lazyModule } from '../hooks/lazyModule';

export const settingsPart = lazyModule(() => import('./settings/SettingsDialog'));
export const resumePart = lazyModule(() => import('./resume/ResumeDialog'));
export const palettePart = lazyModule(() => import('./composer/CommandPalette'));
export const rightSidebarPart = lazyModule(() => import('./rightbar/RightSidebar'));
