// Hooks over the update store; the account hook sits with the other stores' hooks.
import { updateStore, type UpdateState } from '../stores/updateStore';
import { hookOver, type StoreHook } from './stores';

export { useAuthStore } from './stores';
export const useUpdateStore: StoreHook<UpdateState> = hookOver(updateStore);
