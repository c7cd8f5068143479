// Hooks over the update and account stores.
import { authStore, type AuthState } from '../stores/authStore';
import { updateStore, type UpdateState } from '../stores/updateStore';
import { hookOver, type StoreHook } from './stores';

export const useUpdateStore: StoreHook<UpdateState> = hookOver(updateStore);
export const useAuthStore: StoreHook<AuthState> = hookOver(authStore);
