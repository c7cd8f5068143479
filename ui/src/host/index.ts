export { HostBridge, loadShellApi, setShellApi, type EventHandler, type Unlisten, type SendFn } from './bridge';
export * from './commands';
export { HostError, errorKind, type HostErrorKind } from './errors';
