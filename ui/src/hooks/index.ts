export { useSidecar } from './useSidecar';
export { useTexts } from './useTexts';
export * from './stores';
