// The settings page's fake launcher, shared by the settings page's browser tests: it keeps its
// settings, profiles, builds and accounts between calls the way the launcher does, records every
// call, and sends events to the page's listeners.
import { openPage } from "./browser.mjs";

export const NATIVE = "00000000-0000-4000-8000-00000000a001";
export const WINE = "00000000-0000-4000-8000-00000000a002";

export const launcherDefaults = {
  language: "en",
  theme: "tervane",
  check_for_updates: true,
  release_channel: "release",
  discord_integration: true,
  launch_behavior: "hide",
  game_cache_path: "/home/ada/.cache/tervane/game",
  offline_cache_path: "/home/ada/.cache/tervane/offline",
  proxy_asset_downloads: true,
  use_offline_caches: true,
  verify_offline_caches: false,
  delete_old_game_caches: true,
  enable_easter_eggs: false,
};
export const gameDefaults = {
  graphics_api: "dx9",
  fps_fix: "on",
  launch_profile: NATIVE,
  web_player_architecture: "x64",
  native_resolution: true,
  reshade: false,
  reshade_depth: false,
  graphics_quality: "high",
};

// What the fake launcher starts with; a test overrides parts of it.
export function scenario(over = {}) {
  return {
    config: { launcher: { ...launcherDefaults, ...over.launcher }, game: { ...gameDefaults, ...over.game } },
    defaults: { launcher: launcherDefaults, game: gameDefaults },
    profiles: over.profiles ?? [
      { uuid: NATIVE, name: "Native", command: "{}", preset: true, weight: null },
      { uuid: WINE, name: "Wine", command: "wine {}", preset: false, weight: null },
    ],
    reshade: over.reshade ?? { installed: true, version: "6.8.0", folder: "/home/ada/.local/share/tervane/reshade", source_url: "http://127.0.0.1/reshade" },
    debug: over.debug ?? false,
    fail: over.fail ?? {},
    hold: over.hold ?? [],
    // the builds card
    versions: over.versions ?? [],
    imports: over.imports ?? {},
    // the account section
    servers: over.servers ?? [],
    offline: over.offline ?? [],
    sessions: over.sessions ?? {},
    accounts: over.accounts ?? {},
    emails: over.emails ?? {},
    emailRequired: over.emailRequired ?? [],
    registration: over.registration ?? { resp: "Account created", can_login: true },
    announcements: over.announcements ?? {},
  };
}

// Installed before any page script, after the bridge shell. Commands answer from (and change)
// window.__fake; every call is recorded in window.__calls; a command named in `fail` fails with that text; one named in `hold`
// waits until the test settles it with window.__settle(name, error?).
export function fakeLauncher(start) {
  const fake = (window.__fake = structuredClone(start));
  const calls = (window.__calls = []);
  const held = new Map();
  window.__settle = (name, error) => {
    const h = held.get(name);
    held.delete(name);
    if (error === undefined) h.resolve();
    else h.reject(error);
  };
  window.__held = (name) => held.has(name);
  const copy = (v) => (v === undefined ? null : structuredClone(v));
  const firstPreset = () => fake.profiles.find((p) => p.preset)?.uuid ?? null;
  let nextProfile = 1;
  let nextVersion = 1;
  const known = (uuid) => {
    if (!fake.versions.some((v) => v.uuid === uuid)) throw "Version not found";
    return true;
  };
  const bodies = {
    reload_state: () => null,
    get_config: () => fake.config,
    update_config: ({ config }) => {
      if (!config || typeof config.launcher !== "object" || typeof config.game !== "object") throw "missing field `launcher`";
      fake.config = config;
      return null;
    },
    reset_launcher_config: () => {
      fake.config.launcher = structuredClone(fake.defaults.launcher);
      return null;
    },
    reset_game_config: () => {
      fake.config.game = { ...structuredClone(fake.defaults.game), launch_profile: firstPreset() };
      return null;
    },
    get_launch_profiles: () => ({ profiles: fake.profiles, default_profile: firstPreset() }),
    add_launch_profile: ({ name, command }) => {
      const uuid = `00000000-0000-4000-8000-0000000b000${nextProfile++}`;
      fake.profiles.push({ uuid, name, command, preset: false, weight: null });
      return uuid;
    },
    update_launch_profile: ({ profile }) => {
      const at = fake.profiles.findIndex((p) => p.uuid === profile.uuid);
      if (at < 0) throw `Launch profile with UUID ${profile.uuid} not found`;
      if (fake.profiles[at].preset || profile.preset) throw "Cannot modify preset launch profile";
      fake.profiles[at] = profile;
      return null;
    },
    delete_launch_profile: ({ uuid }) => {
      fake.profiles = fake.profiles.filter((p) => p.uuid !== uuid);
      return null;
    },
    get_launch_profile_instructions: () => "Please ensure you have extracted the Tervane Launcher, or download the installer instead.",
    is_debug_mode: () => fake.debug,
    should_use_custom_titlebar: () => false,
    get_platform: () => "linux",
    get_reshade_status: () => fake.reshade,
    install_reshade: () => (fake.reshade = { ...fake.reshade, installed: true, version: "6.8.0" }),
    reset_reshade_preset: () => null,
    open_reshade_folder: () => null,
    get_versions: () => ({ versions: fake.versions, filenames: {} }),
    validate_cache: ({ uuid }) => known(uuid) && null,
    download_cache: ({ uuid, offline }) => {
      known(uuid);
      if (!offline) throw "Not implemented";
      return null;
    },
    delete_cache: ({ uuid }) => known(uuid) && null,
    open_folder_for_version: ({ uuid }) => known(uuid) && null,
    import_version: ({ uri }) => {
      const version = fake.imports[uri];
      if (!version) throw "Invalid manifest";
      if (fake.versions.some((v) => v.uuid === version.uuid)) throw "Version already imported";
      fake.versions.push(version);
      return version.name ?? version.uuid;
    },
    add_version_manual: ({ name, assetUrl, mainUrl }) => {
      fake.versions.push({ uuid: `00000000-0000-4000-8000-0000000c000${nextVersion++}`, name, asset_url: assetUrl, main_file_url: mainUrl ?? null });
      return null;
    },
    remove_version: ({ uuid }) => {
      known(uuid);
      fake.versions = fake.versions.filter((v) => v.uuid !== uuid);
      return null;
    },
    get_servers: () => ({ servers: fake.servers, favorites: [] }),
    live_check: ({ url }) => !fake.offline.includes(url),
    get_session: ({ serverUuid }) => {
      if (!fake.sessions[serverUuid]) throw "Not logged in";
      return fake.sessions[serverUuid];
    },
    do_login: ({ serverUuid, username, password }) => {
      if (fake.accounts[username] !== password) throw "Incorrect username or password";
      fake.sessions[serverUuid] = { username, session_token: `token-${username}` };
      return null;
    },
    do_register: ({ username, password }) => {
      if (fake.registration.can_login) fake.accounts[username] = password;
      return fake.registration;
    },
    do_logout: ({ serverUuid }) => {
      if (serverUuid) delete fake.sessions[serverUuid];
      else fake.sessions = {};
      return null;
    },
    get_info_for_server: ({ uuid }) => ({ server_name: uuid, login_address: "127.0.0.1:23000", game_versions: [], custom_loading_screen: false, email_required: fake.emailRequired.includes(uuid) }),
    get_announcements_for_server: ({ uuid }) => {
      if (!(uuid in fake.announcements)) throw `Failed to GET announcements of ${uuid}: 404 Not Found`;
      return fake.announcements[uuid];
    },
    send_otp: () => null,
    get_account_info: ({ sessionToken }) => {
      const username = Object.values(fake.sessions).find((s) => s.session_token === sessionToken)?.username;
      if (!username) throw "API error 401 Unauthorized: expired []";
      return { username, email: fake.emails[username] ?? null };
    },
    update_email: () => null,
    update_password: () => null,
  };
  window.__answer = async (kind, name, args) => {
    const parsed = JSON.parse(args || "{}");
    calls.push({ kind, name, args: parsed });
    if (kind === "op") {
      if (name === "dialog|open") return fake.pick ?? null;
      if (name === "app|name") return "Tervane Launcher";
      return null;
    }
    if (fake.hold.includes(name)) {
      await new Promise((resolve, reject) => held.set(name, { resolve, reject }));
    }
    if (name in fake.fail) throw fake.fail[name];
    if (!(name in bodies)) throw `Command ${name} not found`;
    return copy(bodies[name](parsed));
  };
}

// Opens the settings page with the fake launcher; `from` is a page visited first, so that Back
// has somewhere to go.
export const openSettings = (browser, over = {}, options = {}) => openPage(browser, "/settings.html", null, { ...options, bridge: [fakeLauncher, scenario(over)] });

export const calls = (page, name) => page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);
export const commandNames = (page) => page.evaluate(() => window.__calls.filter((c) => c.kind === "command").map((c) => c.name));
export const saved = (page) => page.evaluate(() => window.__fake.config);
export const toasts = (page) => page.locator(".alert-toast .alert-text").allInnerTexts();
// Every notice the page makes is logged first; success toasts hide themselves after a while, so
// counting is done on the log.
export const notices = (page) => page.evaluate(() => window.__calls.filter((c) => c.name === "log|log").map((c) => c.args.message));
export const tab = (page, key) => page.locator(`#tvs-tab-${key}`);
export const row = (page, id) => page.locator(`.tvs-row[data-row="${id}"]`);
export const toggle = (page, id) => page.locator(`#tvs-${id}`);
export const option = (page, id, key) => page.locator(`#tvs-${id} [data-key="${key}"]`);
export const dot = (page, key) => tab(page, key).locator(".tvs-nav-dot");
export const actionBar = (page) => page.locator(".tvs-actionbar");
export const confirmDialog = (page) => page.locator(".confirm-dialog");

export async function settled(page) {
  await page.waitForFunction(() => !document.querySelector("#tvs-apply[aria-busy]"));
}

// Ends every transition and finite animation, so that a screenshot shows where they end.
export const finishAnimations = (page) => page.evaluate(() => document.getAnimations().forEach((a) => a.effect?.getTiming().iterations !== Infinity && a.finish()));
