import { invokeDirect } from '../../host';

/** Hands a web or mail address to the system's browser or mail program. */
export function openExternal(url: string): void {
  invokeDirect('open_path', { path: url }).catch((e) => console.error('[MessageList] open link failed:', e));
}
