import { describe, expect, it } from "vitest";
import { followValue, fpsModified, frameLayout, gameChanged, launcherChanged, parseFrameLimit, parseWindowSide, sectionCounts, totalChanged } from "./model";
import type { Config, GameSettings, LauncherSettings } from "../shared/records";

const launcher: LauncherSettings = {
  language: "en",
  theme: "tervane",
  check_for_updates: true,
  release_channel: "release",
  discord_integration: true,
  launch_behavior: "hide",
  game_cache_path: "/cache/game",
  offline_cache_path: "/cache/offline",
  proxy_asset_downloads: true,
  use_offline_caches: true,
  verify_offline_caches: false,
  delete_old_game_caches: true,
  enable_easter_eggs: true,
};
const game: GameSettings = {
  graphics_api: "dx9",
  graphics_quality: "high",
  native_resolution: true,
  fps_fix: "on",
  reshade: false,
  reshade_depth: false,
  launch_profile: "p-native",
  web_player_architecture: "x64",
};
const saved: Config = { launcher, game };

describe("change detection", () => {
  it.each<[string, Partial<LauncherSettings>, Partial<GameSettings>, Record<string, number>]>([
    ["nothing", {}, {}, { graphics: 0, launcher: 0, advanced: 0 }],
    ["the language", { language: "he" }, {}, { graphics: 0, launcher: 1, advanced: 0 }],
    ["a cache path and the channel", { game_cache_path: "/x", release_channel: "prerelease" }, {}, { graphics: 0, launcher: 0, advanced: 2 }],
    ["the launch profile", {}, { launch_profile: "p-other" }, { graphics: 0, launcher: 0, advanced: 1 }],
    ["the web player", {}, { web_player_architecture: "x86" }, { graphics: 0, launcher: 0, advanced: 1 }],
    ["a window size", {}, { window_size: { width: 1920, height: 1080 } }, { graphics: 1, launcher: 0, advanced: 0 }],
    ["a frame limit and the API", {}, { fps_fix: { on_with_limiter: 144 }, graphics_api: "vulkan" }, { graphics: 2, launcher: 0, advanced: 0 }],
    ["both records", { discord_integration: false, enable_easter_eggs: false }, { reshade: true }, { graphics: 1, launcher: 1, advanced: 1 }],
  ])("counts an edit of %s in its own section only", (_what, l, g, want) => {
    const counts = sectionCounts(saved, { ...launcher, ...l }, { ...game, ...g });
    expect(counts).toEqual({ ...want, account: 0 });
    expect(totalChanged(counts)).toBe(want.graphics + want.launcher + want.advanced);
    expect(launcherChanged(launcher, { ...launcher, ...l })).toBe(Object.keys(l).length > 0);
    expect(gameChanged(game, { ...game, ...g })).toBe(Object.keys(g).length > 0);
  });

  it("sees nothing changed after an edit is taken back, whatever the key order", () => {
    const edited = { ...launcher, language: "he" };
    const reverted = { ...edited, language: "en" };
    const reordered = Object.fromEntries(Object.entries(reverted).reverse()) as LauncherSettings;
    expect(launcherChanged(launcher, reordered)).toBe(false);
    const sized = { ...game, window_size: { width: 800, height: 600 } };
    const { window_size: _gone, ...cleared } = sized;
    expect(gameChanged(game, cleared as GameSettings)).toBe(false);
    expect(sectionCounts(saved, reordered, cleared as GameSettings)).toEqual({ graphics: 0, launcher: 0, account: 0, advanced: 0 });
  });

  it("tells a key present in one record only, a nested difference and the theme apart", () => {
    expect(gameChanged(game, { ...game, window_size: undefined })).toBe(true);
    expect(gameChanged({ ...game, fps_fix: { on_with_limiter: 60 } }, { ...game, fps_fix: { on_with_limiter: 61 } })).toBe(true);
    // The theme has no control and no section, but it is part of the launcher record.
    expect(launcherChanged(launcher, { ...launcher, theme: "morvent_dark" })).toBe(true);
    expect(totalChanged(sectionCounts(saved, { ...launcher, theme: "morvent_dark" }, game))).toBe(0);
  });

  it("counts nothing until every record is there", () => {
    expect(sectionCounts(undefined, launcher, game)).toEqual({ graphics: 0, launcher: 0, account: 0, advanced: 0 });
    expect(sectionCounts(saved, undefined, { ...game, reshade: true }).graphics).toBe(0);
    expect(launcherChanged(undefined, launcher)).toBe(false);
    expect(gameChanged(game, undefined)).toBe(false);
  });
});

describe("frame scale", () => {
  it.each([
    [1280, 720, 0, 1, 1280, 720],
    [854, 480, 0, 0.6667, 1281, 720],
    [3840, 2160, 0, 2.5, 1536, 864],
    [1920, 1080, 0, 1.5, 1280, 720],
    // A wide, low window follows its height; the floor keeps a tiny one readable.
    [2560, 720, 0, 1, 2560, 720],
    [400, 300, 0, 0.66, 606.06, 454.55],
    // The title bar's room comes off the height first.
    [1280, 762, 42, 1, 1280, 720],
    [1280, 10, 42, 0.66, 1939.39, 1.52],
  ])("%i x %i (offset %i) scales by %f to a %f x %f frame", (w, h, offset, scale, fw, fh) => {
    const layout = frameLayout(w, h, offset);
    expect(layout.scale).toBeCloseTo(scale, 3);
    expect(layout.width).toBeCloseTo(fw, 0);
    expect(layout.height).toBeCloseTo(fh, 0);
  });
});

describe("number fields", () => {
  it.each<[string, number | undefined, number | undefined]>([
    ["1280", 1280, 1280],
    ["  1920 ", 1920, 1920],
    ["1280.0", 1280, 1280],
    ["", 1280, 60],
    ["16384", 16384, 16384],
    ["16385", undefined, 16385],
    ["4294967295", undefined, 4294967295],
    ["4294967296", undefined, undefined],
    ["1", 1, 1],
    ["0", undefined, undefined],
    ["   ", undefined, undefined],
    ["1.5", undefined, undefined],
    ["-5", undefined, undefined],
    ["+5", undefined, undefined],
    ["1e3", undefined, undefined],
    ["0x10", undefined, undefined],
    ["Infinity", undefined, undefined],
    ["NaN", undefined, undefined],
    ["12 34", undefined, undefined],
    ["abc", undefined, undefined],
  ])("%j reads as window side %s and frame limit %s", (text, side, limit) => {
    expect(parseWindowSide(text, 1280)).toBe(side);
    expect(parseFrameLimit(text)).toBe(limit);
  });

  it("keeps the user's writing while it still reads as the value", () => {
    const side = (s: string) => parseWindowSide(s, 720);
    expect(followValue("1280.0", 1280, side)).toBe("1280.0");
    expect(followValue("", 720, side)).toBe("");
    expect(followValue("", 1080, side)).toBe("1080");
    expect(followValue("abc", 600, side)).toBe("600");
  });

  it("sees a frame-rate change in the mode, or in the limit between two limiters", () => {
    expect(fpsModified("on", "on")).toBe(false);
    expect(fpsModified("off", "on")).toBe(true);
    expect(fpsModified({ on_with_limiter: 60 }, "on")).toBe(true);
    expect(fpsModified({ on_with_limiter: 60 }, { on_with_limiter: 60 })).toBe(false);
    expect(fpsModified({ on_with_limiter: 144 }, { on_with_limiter: 60 })).toBe(true);
  });
});
