// The chips of the attachments above the input; filled by the attachments' view.
export const AttachmentChips = () => <div data-slot="attachment-chips" />;
