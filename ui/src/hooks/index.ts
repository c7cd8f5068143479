export { useSidecar, startSidecarBridge } from './useSidecar';
export {
  resumeByIndex,
  resumeByNameOrId,
  getResumeCandidates,
  getPendingResumeTarget,
  handleSidecarEvent,
  SIDECAR_EVENTS,
  STOP_SETTLE_TIMEOUT_MS,
} from './sidecarEvents';
