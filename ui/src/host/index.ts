export { HostBridge, loadShellApi, setShellApi, type EventHandler, type Unlisten, type SendFn } from './bridge';
export * from './commands';
