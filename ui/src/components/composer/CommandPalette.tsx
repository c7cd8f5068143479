// The slash palette above the input; filled by the slash commands' view.
export const CommandPalette = (_: { query: string; visible: boolean }) => <div data-slot="command-palette" />;
