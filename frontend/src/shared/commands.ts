// Command calls through the launcher's bridge, typed by the command map; the calls whose answers
// are kept for the life of the loaded user interface; and the framework operations the shared
// components use.
import { errorText, invoke as send, listen, log, op } from "../bridge";
import type {
  AccountInfo,
  Config,
  FlatServer,
  LaunchProfile,
  LaunchProfiles,
  ProtocolActivation,
  Registration,
  ReShadeStatus,
  ServerInfo,
  ServerList,
  Session,
  TervaneInfo,
  UpdateInfo,
  VersionList,
} from "./records";

export { errorText, listen, log, op };

// The arguments of a command that takes none.
type NoArgs = Record<string, never>;

// Each command the pages call: the arguments it takes and the reply it answers with. A reply the
// pages never read is unknown.
export interface Commands {
  // the launcher
  quit_app: { args: NoArgs; reply: unknown };
  restart_app: { args: NoArgs; reply: unknown };
  // true on the first run
  reload_state: { args: NoArgs; reply: boolean };
  get_tervane_info: { args: NoArgs; reply: TervaneInfo };
  is_debug_mode: { args: NoArgs; reply: boolean };
  should_use_custom_titlebar: { args: NoArgs; reply: boolean };
  get_platform: { args: NoArgs; reply: string };
  get_webplayer_dll_version: { args: NoArgs; reply: string };
  get_qxrunner_version: { args: NoArgs; reply: string };
  get_running_games: { args: NoArgs; reply: number };
  take_pending_activations: { args: NoArgs; reply: ProtocolActivation[] };
  // the package's path, or null when the launcher showed it itself
  create_log_package: { args: NoArgs; reply: string | null };
  check_for_update: { args: NoArgs; reply: UpdateInfo | null };
  // settings
  get_config: { args: NoArgs; reply: Config };
  update_config: { args: { config: Config }; reply: unknown };
  reset_launcher_config: { args: NoArgs; reply: unknown };
  reset_game_config: { args: NoArgs; reply: unknown };
  // servers
  get_servers: { args: NoArgs; reply: ServerList };
  update_server: { args: { serverEntry: FlatServer }; reply: unknown };
  // launch profiles
  get_launch_profiles: { args: NoArgs; reply: LaunchProfiles };
  // the new profile's uuid
  add_launch_profile: { args: { name: string; command: string }; reply: string };
  update_launch_profile: { args: { profile: LaunchProfile }; reply: unknown };
  delete_launch_profile: { args: { uuid: string }; reply: unknown };
  get_launch_profile_instructions: { args: NoArgs; reply: string };
  // game servers and accounts
  get_info_for_server: { args: { uuid: string }; reply: ServerInfo };
  get_announcements_for_server: { args: { uuid: string }; reply: string };
  // the uuids of the builds the server offers
  get_versions_for_server: { args: { uuid: string }; reply: string[] };
  get_player_count_for_server: { args: { uuid: string }; reply: number };
  live_check: { args: { url: string }; reply: boolean };
  do_register: { args: { serverUuid: string; username: string; password: string; email: string }; reply: Registration };
  do_login: { args: { serverUuid: string; username: string; password: string; remember: boolean }; reply: unknown };
  // without a server: out of every server
  do_logout: { args: { serverUuid?: string }; reply: unknown };
  get_session: { args: { serverUuid: string }; reply: Session };
  get_account_info: { args: { serverUuid: string; sessionToken: string }; reply: AccountInfo };
  send_otp: { args: { email: string; serverUuid: string }; reply: unknown };
  // the launcher refuses a missing session token
  update_email: { args: { newEmail: string; serverUuid: string; sessionToken: string | undefined }; reply: unknown };
  update_password: { args: { newPassword: string; serverUuid: string; sessionToken: string | undefined }; reply: unknown };
  // game builds and their caches
  get_versions: { args: NoArgs; reply: VersionList };
  // true when the files are ready; false when a download job has started
  prepare_game_files: { args: { uuid: string }; reply: boolean };
  validate_cache: { args: { uuid: string; offline: boolean }; reply: unknown };
  download_cache: { args: { uuid: string; offline: boolean; repair: boolean }; reply: unknown };
  delete_cache: { args: { uuid: string; offline: boolean }; reply: unknown };
  // the imported build's name
  import_version: { args: { uri: string }; reply: string };
  add_version_manual: { args: { name: string; assetUrl: string; mainUrl?: string }; reply: unknown };
  remove_version: { args: { uuid: string; deleteCaches: boolean }; reply: unknown };
  open_folder_for_version: { args: { uuid: string; offline: boolean }; reply: unknown };
  // the launch: the seconds to wait before it, then the game's exit code
  prep_launch: { args: { serverUuid: string; versionUuid: string; sessionToken: string | null }; reply: number | null };
  do_launch: { args: { sessionToken: string | null }; reply: number };
  // ReShade
  get_reshade_status: { args: NoArgs; reply: ReShadeStatus };
  install_reshade: { args: NoArgs; reply: ReShadeStatus };
  reset_reshade_preset: { args: NoArgs; reply: unknown };
  open_reshade_folder: { args: NoArgs; reply: unknown };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandReply<C extends CommandName> = Commands[C]["reply"];
// The commands whose arguments may all be left out, so that they may be called without them.
type BareCommand = { [C in CommandName]: {} extends CommandArgs<C> ? C : never }[CommandName];

// The replies the pages read as lists are lists: anything else reads as no entries.
const asList = (reply: unknown) => (Array.isArray(reply) ? reply : []);
const replyGuards: { [C in CommandName]?: (reply: unknown) => CommandReply<C> } = {
  get_versions_for_server: asList,
  take_pending_activations: asList,
};

// Runs a launcher command. Resolves with its reply; rejects with its error text, unchanged.
export function invoke<C extends BareCommand>(name: C, args?: CommandArgs<C>): Promise<CommandReply<C>>;
export function invoke<C extends CommandName>(name: C, args: CommandArgs<C>): Promise<CommandReply<C>>;
export function invoke(name: CommandName, args?: object): Promise<unknown> {
  const reply = send(name, args);
  const guard = replyGuards[name];
  return guard ? reply.then(guard) : reply;
}

// Asks once and keeps the first answer. A failure keeps nothing, so the next call asks again;
// calls made while the first one is still out each ask, and each stores its answer.
export function cachedCall<C extends BareCommand>(command: C): (() => Promise<CommandReply<C>>) & { reset(): void } {
  let kept: { value: CommandReply<C> } | undefined;
  const call = async () => {
    if (kept) return kept.value;
    const value = await invoke(command);
    kept = { value };
    return value;
  };
  return Object.assign(call, { reset: () => { kept = undefined; } });
}

export const getTervaneInfo = cachedCall("get_tervane_info");
export const isDebugMode = cachedCall("is_debug_mode");
export const useCustomTitlebar = cachedCall("should_use_custom_titlebar");
export const getPlatform = cachedCall("get_platform");
export const getWebplayerDllVersion = cachedCall("get_webplayer_dll_version");
export const getQxrunnerVersion = cachedCall("get_qxrunner_version");

export const app = {
  name: () => op<string>("app|name"),
  version: () => op<string>("app|version"),
};

export const currentWindow = {
  show: () => op<null>("window|show"),
  hide: () => op<null>("window|hide"),
  setFocus: () => op<null>("window|set_focus"),
  close: () => op<null>("window|close"),
  minimize: () => op<null>("window|minimize"),
  maximize: () => op<null>("window|maximize"),
  unmaximize: () => op<null>("window|unmaximize"),
  isMaximized: () => op<boolean>("window|is_maximized"),
  startDragging: () => op<null>("window|start_dragging"),
};

// Shows the window and gives it the focus; a window that refuses either stays as it is.
export async function showWindow(): Promise<void> {
  await currentWindow.show().catch(() => undefined);
  await currentWindow.setFocus().catch(() => undefined);
}

// Web addresses never open inside the launcher's view; the system's browser gets them.
export function openUrl(url: string): Promise<null> {
  return op<null>("opener|open_url", { url });
}

export interface FileDialogOptions {
  title?: string;
  defaultPath?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: { name: string; extensions: string[] }[];
}

// The system's file or folder picker: the chosen path (a list with `multiple`), or null.
export function openFileDialog(options: FileDialogOptions = {}): Promise<string | string[] | null> {
  return op<string | string[] | null>("dialog|open", { ...options });
}
