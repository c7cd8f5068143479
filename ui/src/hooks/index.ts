// React over the state core: the store hooks, the text lookup and the engine bridge's mount.
export { useSidecar } from './useSidecar';
export { useTexts } from './useTexts';
export * from './stores';
