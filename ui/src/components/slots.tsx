// Places in the layout for views that arrive later: each renders an empty,
// marked element so that the frame around it is already in its final shape.
import type { FileChange, Message, ToolCall, ToolResult } from '../stores/types';

export function ToolCallCard({ call }: { call: ToolCall; result?: ToolResult }) {
  return <div data-slot="tool-call" data-tool={call.name} />;
}
export function ToolGroupCard({ items }: { items: { call: ToolCall; result?: ToolResult }[] }) {
  return <div data-slot="tool-group" data-count={items.length} />;
}
export function ChangeCard({ change }: { change: FileChange }) {
  return <div data-slot="change" data-file={change.filePath} />;
}
export function CompactionCard({ message }: { message: Message }) {
  return <div data-slot="compaction" data-id={message.id} />;
}
export const SessionSidebar = () => <div data-slot="session-sidebar" />;
export const RightSidebar = () => <div data-slot="right-sidebar" />;
export const AgentsBar = () => <div data-slot="agents-bar" />;
export const ContextMeter = () => <div data-slot="context-meter" />;
export const PermissionPrompt = () => <div data-slot="permission-prompt" />;
export const ImeWarning = () => <div data-slot="ime-warning" />;
export const ResumeDialog = () => <div data-slot="resume-dialog" />;
export const DiffView = () => <div data-slot="diff-view" />;
export const SettingsDialog = () => <div data-slot="settings-dialog" />;
export const UpdateDialog = () => <div data-slot="update-dialog" />;
export const SignInGate = () => <div data-slot="sign-in-gate" />;
