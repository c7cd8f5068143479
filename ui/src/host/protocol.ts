// Every command the page sends to the host, with the members of its arguments.
// The table is data, so a test holds it to manifest/commands.json (which holds
// the host's dispatcher too) and to the examples the host's own tests read;
// the types of invokeCommand and invokeDirect come from it, so a misspelt name
// or member does not compile. A member marked "?" may be null or left out: the
// host reads null for it either way.

interface Kinds {
  string: string;
  'string|null': string | null;
  number: number;
  boolean: boolean;
  array: readonly unknown[];
}
export type Kind = keyof Kinds | `${keyof Kinds}?`;
type Members = Readonly<Record<string, Kind>>;

const none = {} as const;
const session = { sessionId: 'string' } as const;
const envKey = { envKey: 'string' } as const;

export const COMMANDS = {
  // The engine's commands, forwarded by the host.
  send_message: { message: 'string', mode: 'string', sessionId: 'string', attachments: 'array' },
  steer: { message: 'string', mode: 'string', sessionId: 'string' },
  abort: { sessionId: 'string?' },
  new_chat: { mode: 'string', sessionId: 'string' },
  switch_model: { model: 'string' },
  set_work_dir: { path: 'string', sessionId: 'string?' },
  compact: { mode: 'string', sessionId: 'string' },
  force_answer: { mode: 'string', sessionId: 'string?' },
  set_config: { key: 'string', value: 'string' },
  permission_response: { id: 'string', decision: 'string' },
  undo_change: { sessionId: 'string', filePath: 'string', before: 'string|null', type: 'string' },
  undo_all: { sessionId: 'string', changes: 'array' },
  restore_session: { mode: 'string', sessionId: 'string', messages: 'array', workDir: 'string|null' },
  set_planning_mode: { sessionId: 'string', enabled: 'boolean' },
  merge_worktree: session,
  get_worktree_status: session,
  init_git_repo: { path: 'string' },
  install_git: none,
  list_sessions: { mode: 'string' },
  load_session: session,
  delete_session: session,
  list_skills: none,
  // The host's own commands.
  test_api: { apiKey: 'string', baseUrl: 'string', model: 'string|null' },
  get_keyboard_input_status: none,
  save_api_key: { key: 'string' },
  get_api_key: none,
  get_auth_token_for_env: envKey,
  save_auth_token_for_env: { envKey: 'string', token: 'string' },
  get_google_access_token_for_env: envKey,
  save_google_access_token_for_env: { envKey: 'string', key: 'string' },
  start_login_flow: { cloudWebUrl: 'string', envKey: 'string', locale: 'string' },
  open_path: { path: 'string' },
  check_for_update: none,
  install_update_and_restart: { artifactPath: 'string|null' },
  restart_app: none,
  'plugin:app|version': none,
  'plugin:dialog|open': { multiple: 'boolean?', directory: 'boolean', filters: 'array?', defaultPath: 'string?' },
  'plugin:fs|read_file': { path: 'string' },
  'plugin:fs|read_text_file': { path: 'string' },
  'plugin:fs|read_dir': { path: 'string' },
  'plugin:window|internal_toggle_maximize': none,
  'plugin:event|listen': { event: 'string' },
  'plugin:event|unlisten': { event: 'string', eventId: 'number' },
} as const satisfies Record<string, Members>;

export type CommandName = keyof typeof COMMANDS;

type Optional<M> = { [K in keyof M]: M[K] extends `${string}?` ? K : never }[keyof M];
type ArgsOf<M> = { -readonly [K in Exclude<keyof M, Optional<M>>]: Kinds[M[K] & keyof Kinds] } & {
  -readonly [K in Optional<M>]?: (M[K] extends `${infer B}?` ? Kinds[B & keyof Kinds] : never) | null | undefined;
};

/** The arguments of a command, as its callers write them. */
export type CommandArgs<C extends CommandName> = ArgsOf<(typeof COMMANDS)[C]>;

// What a command answers, where its callers read it as it is: a kind, or an
// object's members by kind. Held to the table's "answers" like COMMANDS to
// its members; the answer types below come from it.
interface AnswerKinds {
  string: string;
  boolean: boolean;
  number: number;
  /** A file's bytes, each a number 0 to 255. */
  bytes: number[];
}
export type AnswerKind = keyof AnswerKinds;

export const ANSWERS = {
  test_api: { ok: 'boolean', message: 'string', model: 'string', requestId: 'string' },
  get_keyboard_input_status: { sourceId: 'string', isEnglish: 'boolean', needsWarning: 'boolean' },
  'plugin:fs|read_file': 'bytes',
  'plugin:fs|read_text_file': 'string',
} as const satisfies { [C in CommandName]?: AnswerKind | Readonly<Record<string, AnswerKind>> };

type AnswerOf<A> = A extends AnswerKind ? AnswerKinds[A] : { -readonly [K in keyof A]: AnswerKinds[A[K] & AnswerKind] };

export type TestApiAnswer = AnswerOf<(typeof ANSWERS)['test_api']>;
export type KeyboardInputStatus = AnswerOf<(typeof ANSWERS)['get_keyboard_input_status']>;

/** What a command answers where callers read it as it is; unknown where they check it themselves. */
export type CommandAnswer<C extends CommandName> = C extends keyof typeof ANSWERS ? AnswerOf<(typeof ANSWERS)[C]> : unknown;
