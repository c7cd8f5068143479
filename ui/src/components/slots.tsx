// Places in the layout for views that arrive later: each renders an empty,
// marked element so that the frame around it is already in its final shape.
export const SettingsDialog = () => <div data-slot="settings-dialog" />;
export const UpdateDialog = () => <div data-slot="update-dialog" />;
export const SignInGate = () => <div data-slot="sign-in-gate" />;
