// Hooks over the update and account stores.
import { updateStore, type UpdateState } from '../stores/updateStore';
import { hookOver, type StoreHook } from './stores';

export const useUpdateStore: StoreHook<UpdateState> = hookOver(updateStore);
