// The box of messages waiting behind the running turn; filled by the queue's view.
export const QueueBox = () => <div data-slot="queue-box" />;
