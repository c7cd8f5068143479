// Icons of the prompt and status strips, drawn with currentColor.
type P = { className?: string };
const svg = (className: string | undefined, body: React.ReactNode) => (
  <svg viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" className={className ?? 'h-4 w-4'} aria-hidden="true">
    {body}
  </svg>
);
export const ShieldIcon = ({ className }: P) => svg(className, <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" />);
export const WarningIcon = ({ className }: P) => svg(className, <><path d="M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0z" /><path d="M12 9v4M12 17h.01" /></>);
export const RobotIcon = ({ className }: P) => svg(className, <><rect x="3" y="8" width="18" height="12" rx="2" /><path d="M12 8V4M8 14h.01M16 14h.01" /></>);
export const PinIcon = ({ className }: P) => svg(className, <path d="M12 17v5M9 10.8V4h6v6.8l3 3.2H6z" />);
export const TrashIcon = ({ className }: P) => svg(className, <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6" />);
export const ShieldAlertIcon = ({ className }: P) => svg(className, <><path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10z" /><path d="M12 8v4M12 16h.01" /></>);
