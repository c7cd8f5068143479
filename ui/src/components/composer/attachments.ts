// The attachments of the message being written. Framework-free: the chips
// draw them, the send flow takes them.
import { composerStore } from './composerState';

export function dismissAttachmentError(): void {
  composerStore.setState({ attachmentError: null });
}
