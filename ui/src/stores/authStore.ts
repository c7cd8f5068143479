// The signed-in account as the sidebar shows it. The sign-in gate fills it
// and provides the sign-out; until then nobody is signed in.
import { makeStore } from './makeStore';

export interface AccountProfile {
  id: string;
  username?: string;
  nickname?: string;
  avatar?: string;
}

export interface AuthState {
  user: AccountProfile | null;
  setUser(user: AccountProfile | null): void;
  logout(): Promise<void>;
}

export const authStore = makeStore<AuthState>((set) => ({
  user: null,
  setUser: (user) => set({ user }),
  logout: async () => set({ user: null }),
}));
