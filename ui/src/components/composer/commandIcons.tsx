// The palette's line icons, one per kind of entry.
import type { CommandIcon } from '../../flows/slash';

const PATHS: Record<CommandIcon, string> = {
  clipboard: 'M9 3h6v3H9zM7 5H5v16h14V5h-2M9 11h6M9 15h6',
  bin: 'M3 6h18M8 6V4h8v2M6 6l1 15h10l1-15',
  arrowsIn: 'M4 14h6v6M20 10h-6V4M14 10l7-7M3 21l7-7',
  play: 'M6 4l14 8-14 8z',
  history: 'M3 12a9 9 0 1 0 3-6.7L3 8M3 3v5h5M12 7v5l3 3',
  help: 'M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM9.1 9a3 3 0 0 1 5.8 1c0 2-3 3-3 3M12 17h.01',
  sparkles: 'M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 17l.8 2.2L22 20l-2.2.8L19 23l-.8-2.2L16 20l2.2-.8z',
  fileText: 'M14 2H6v20h12V6zM14 2v4h4M8 13h8M8 17h8',
  shop: 'M3 9l2-6h14l2 6M3 9h18v12H3zM9 21v-6h6v6',
  download: 'M12 3v12M7 10l5 5 5-5M4 21h16',
  package: 'M21 8l-9-5-9 5v8l9 5 9-5zM3 8l9 5 9-5M12 13v8',
  gitCommit: 'M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 12h6M15 12h6',
  codeSearch: 'M9 9l-3 3 3 3M15 9l3 3-3 3M16 16l5 5',
  book: 'M2 4h7a3 3 0 0 1 3 3v14a2 2 0 0 0-2-2H2zM22 4h-7a3 3 0 0 0-3 3v14a2 2 0 0 1 2-2h8z',
  flask: 'M9 3h6M10 3v6L4 20h16L14 9V3',
  wrench: 'M14.7 6.3a4 4 0 0 0 5 5L21 13l-8 8-3-3 8-8zM3 21l6-6',
  bulb: 'M9 18h6M10 22h4M12 2a7 7 0 0 0-4 12.7V17h8v-2.3A7 7 0 0 0 12 2z',
  listChecks: 'M3 6l2 2 3-3M3 13l2 2 3-3M11 6h10M11 13h10M11 20h10',
  gitFork: 'M6 3v6a3 3 0 0 0 3 3h6a3 3 0 0 0 3-3V3M12 12v9',
  testTube: 'M9 2h6M10 2v15a2 2 0 0 0 4 0V2M10 10h4',
  bug: 'M8 6a4 4 0 0 1 8 0M6 10h12v4a6 6 0 0 1-12 0zM3 13h3M18 13h3M4 7l3 3M20 7l-3 3',
  shieldCheck: 'M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10zM9 12l2 2 4-4',
  gitBranch: 'M6 3v12M18 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM18 9a9 9 0 0 1-9 9',
  gitMerge: 'M6 21V9a9 9 0 0 0 9 9M18 21a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM6 9a3 3 0 1 0 0-6 3 3 0 0 0 0 6z',
  fileSearch: 'M14 2H6v20h6M14 2v4h4v5M17 20a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM22 22l-2.5-2.5',
  codeBubble: 'M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2zM10 8l-2 2 2 2M14 8l2 2-2 2',
};

export function CommandIconView({ icon, className = 'h-4 w-4' }: { icon: CommandIcon; className?: string }) {
  return (
    <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" className={className} aria-hidden="true" data-icon={icon}>
      <path d={PATHS[icon]} />
    </svg>
  );
}
