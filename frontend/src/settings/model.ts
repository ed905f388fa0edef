// The rules over the settings page's records: what counts as changed, per section, how
// the frame scales to the window, and how the number fields read their text.
import { deepEqual } from "../shared";
import type { Config, FpsFix, GameSettings, LauncherSettings } from "../shared/records";

export type SectionKey = "graphics" | "launcher" | "account" | "advanced";

export const SECTIONS: readonly { key: SectionKey; icon: string; secondary: boolean }[] = [
  { key: "graphics", icon: "display", secondary: false },
  { key: "launcher", icon: "rocket", secondary: false },
  { key: "account", icon: "circle-user", secondary: false },
  { key: "advanced", icon: "sliders", secondary: true },
];

// Which keys of which record each section counts.
const SECTION_FIELDS: Record<SectionKey, { launcher: readonly string[]; game: readonly string[] }> = {
  graphics: { launcher: [], game: ["graphics_api", "graphics_quality", "native_resolution", "window_size", "fps_fix", "reshade", "reshade_depth"] },
  launcher: { launcher: ["language", "launch_behavior", "check_for_updates", "discord_integration"], game: [] },
  account: { launcher: [], game: [] },
  advanced: {
    launcher: ["release_channel", "game_cache_path", "offline_cache_path", "proxy_asset_downloads", "use_offline_caches", "verify_offline_caches", "delete_old_game_caches", "enable_easter_eggs"],
    game: ["launch_profile", "web_player_architecture"],
  },
};

// JSON text with every object's keys in sorted order, so that key order never reads as a change.
export function sortedJson(value: unknown): string {
  return JSON.stringify(value, (_key, v) =>
    v !== null && typeof v === "object" && !Array.isArray(v)
      ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, (v as Record<string, unknown>)[k]]))
      : v,
  );
}

export function launcherChanged(saved: LauncherSettings | undefined, pending: LauncherSettings | undefined): boolean {
  return !!saved && !!pending && sortedJson(saved) !== sortedJson(pending);
}

export function gameChanged(saved: GameSettings | undefined, pending: GameSettings | undefined): boolean {
  return !!saved && !!pending && !deepEqual(saved, pending);
}

export type SectionCounts = Record<SectionKey, number>;

export function sectionCounts(saved: Config | undefined, launcher: LauncherSettings | undefined, game: GameSettings | undefined): SectionCounts {
  const counts: SectionCounts = { graphics: 0, launcher: 0, account: 0, advanced: 0 };
  if (!saved || !launcher || !game) return counts;
  const differ = (a: Record<string, unknown>, b: Record<string, unknown>, keys: readonly string[]) => keys.filter((k) => !deepEqual(a[k], b[k])).length;
  for (const section of SECTIONS) {
    const fields = SECTION_FIELDS[section.key];
    counts[section.key] = differ(saved.launcher, launcher, fields.launcher) + differ(saved.game, game, fields.game);
  }
  return counts;
}

export function totalChanged(counts: SectionCounts): number {
  return counts.graphics + counts.launcher + counts.advanced;
}

export interface FrameLayout {
  scale: number;
  width: number;
  height: number;
}

// The frame is laid out for 1280 x 720 and zoomed to the window, within 0.66 and 2.5.
export function frameLayout(innerWidth: number, innerHeight: number, topOffset: number): FrameLayout {
  const h = Math.max(1, innerHeight - topOffset);
  const scale = Math.min(2.5, Math.max(0.66, Math.min(innerWidth / 1280, h / 720)));
  return { scale, width: innerWidth / scale, height: h / scale };
}

export const MAX_WINDOW_SIDE = 16384;
export const MAX_FRAME_LIMIT = 4_294_967_295;

// A field's text as a whole number from 1 to max: empty text stands for the placeholder; decimal
// digits with surrounding blanks and an optional point followed by zeros ("1280.0") are read; any
// other text (blanks only, signs, fractions, exponents, hexadecimal, out of range) is invalid and
// gives undefined. The launcher's settings reader takes whole numbers only, so nothing else may
// reach it.
export function parseWholeNumber(text: string, placeholder: number, max: number): number | undefined {
  if (text === "") return placeholder;
  const match = /^\s*(\d+)(?:\.0+)?\s*$/.exec(text);
  if (!match) return undefined;
  const value = Number(match[1]);
  return value >= 1 && value <= max ? value : undefined;
}

export const parseWindowSide = (text: string, placeholder: number) => parseWholeNumber(text, placeholder, MAX_WINDOW_SIDE);
export const parseFrameLimit = (text: string) => parseWholeNumber(text, 60, MAX_FRAME_LIMIT);

// The text a number field shows for a new value: the user's own writing is kept while it still
// reads as that value.
export function followValue(text: string, value: number, parse: (text: string) => number | undefined): string {
  return parse(text) === value ? text : String(value);
}

export type FpsMode = "on" | "off" | "on_with_limiter";

export function fpsMode(value: FpsFix | undefined): FpsMode {
  if (value === "on" || value === "off") return value;
  return "on_with_limiter";
}

export function fpsLimit(value: FpsFix | undefined): number | undefined {
  return value !== null && typeof value === "object" ? value.on_with_limiter : undefined;
}

export function fpsModified(value: FpsFix | undefined, oldValue: FpsFix | undefined): boolean {
  const mode = fpsMode(value);
  if (mode !== fpsMode(oldValue)) return true;
  return mode === "on_with_limiter" && fpsLimit(value) !== fpsLimit(oldValue);
}
