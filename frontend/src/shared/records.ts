// The records the launcher answers with and sends in its events, as the pages read them: the one
// definition of each, for both pages and for the command map.

// ---- the launcher ----

export interface TervaneInfo {
  official_server_uuid: string;
  official_build_uuid: string;
  website_url: string;
}

// The payload of the launcher's "alert" event.
export interface LauncherAlert {
  variant: string;
  message: string;
}

export interface ProtocolActivation {
  type: string;
  payload: unknown;
}

export interface UpdateMetadata {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson: unknown;
}

export interface UpdateInfo {
  version: string;
  url: string;
  self_update: boolean;
  metadata?: UpdateMetadata | null;
}

// ---- settings ----

export type FpsFix = "on" | "off" | { on_with_limiter: number };

export interface WindowSize {
  width: number;
  height: number;
}

export interface LauncherSettings {
  language: string;
  theme?: string;
  check_for_updates: boolean;
  release_channel: string;
  discord_integration: boolean;
  launch_behavior: string;
  game_cache_path: string;
  offline_cache_path: string;
  proxy_asset_downloads: boolean;
  use_offline_caches: boolean;
  verify_offline_caches: boolean;
  delete_old_game_caches: boolean;
  enable_easter_eggs: boolean;
  [key: string]: unknown;
}

export interface GameSettings {
  graphics_api: string;
  graphics_quality: string;
  native_resolution: boolean;
  window_size?: WindowSize;
  fps_fix: FpsFix;
  reshade: boolean;
  reshade_depth: boolean;
  launch_profile: string;
  web_player_architecture: string;
  [key: string]: unknown;
}

export interface Config {
  launcher: LauncherSettings;
  game: GameSettings;
}

export interface LaunchProfile {
  uuid: string;
  name: string;
  command: string;
  preset: boolean;
  weight?: number | null;
}

export interface LaunchProfiles {
  profiles: LaunchProfile[];
  default_profile: string | null;
}

export interface ReShadeStatus {
  installed: boolean;
  version?: string | null;
  folder?: string | null;
  source_url?: string | null;
}

// ---- game servers and accounts ----

export interface FlatServer {
  uuid: string;
  description?: string | null;
  ip?: string | null;
  version?: string | null;
  endpoint?: string | null;
  trusted?: boolean;
}

export interface ServerList {
  servers: FlatServer[];
}

// What a game server tells of itself, as far as the pages read it.
export interface ServerInfo {
  email_required?: boolean;
}

export interface Session {
  username: string;
  session_token: string;
}

export interface AccountInfo {
  username: string;
  email: string | null;
}

export interface Registration {
  resp: string;
  can_login: boolean;
}

// ---- game builds and their caches ----

export interface Version {
  uuid: string;
  name?: string | null;
  description?: string | null;
  hidden?: boolean | null;
  total_compressed_size?: number | null;
  total_uncompressed_size?: number | null;
  main_file_info?: { hash: string; size: number } | null;
}

export interface VersionList {
  versions: Version[];
}

export interface CacheProgressItem {
  item_size: number;
  corrupt: boolean;
  missing: boolean;
}

export type CacheItems = Record<string, CacheProgressItem>;

// The payload of the "cache_progress" event: a cache job's whole map of items so far.
export interface CacheProgress {
  uuid: string;
  offline: boolean;
  items: CacheItems;
  done: boolean;
}

// The payload of the "game_files_done" event.
export interface GameFilesDone {
  uuid: string;
  ok: boolean;
  error?: string | null;
}
