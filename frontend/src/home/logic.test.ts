import { describe, expect, it } from "vitest";
import { t } from "../shared";
import {
  crashCodeHex,
  downloadFigures,
  downloadTotal,
  gameFilesReducer,
  initialGameFiles,
  launchDelayMs,
  titleScale,
  updateFigures,
  updateProgress,
  versionLabel,
  type GameFiles,
  type GameFilesAction,
  type UpdateProgress,
  type UpdaterMessage,
} from "./logic";
import { httpsOnly } from "../shared/remoteImages";
import type { CacheProgress } from "../shared/records";

const BUILD = "001137cc-8d6e-47a9-9861-c8ed383f3140";
const OTHER = "7d3c1f4e-0000-4000-8000-000000000001";

const progress = (over: Partial<CacheProgress> = {}): GameFilesAction => ({
  type: "progress",
  build: BUILD,
  payload: {
    uuid: BUILD,
    offline: true,
    done: false,
    items: {
      "main.unity3d": { item_size: 1500, corrupt: false, missing: false },
      "bundles/a": { item_size: 500, corrupt: false, missing: false },
      "bundles/b": { item_size: 7000, corrupt: true, missing: false },
      "bundles/c": { item_size: 9000, corrupt: true, missing: true },
    },
    ...over,
  },
});
const done = (ok: boolean, error?: string | null, uuid = BUILD): GameFilesAction => ({ type: "done", build: BUILD, payload: { uuid, ok, ...(error !== undefined ? { error } : {}) } });
const run = (actions: GameFilesAction[], from: GameFiles = initialGameFiles) => actions.reduce(gameFilesReducer, from);
const visible = ({ settled: _, ...state }: GameFiles) => state;

describe("the game-files state", () => {
  it.each<[string, GameFilesAction[], object]>([
    ["ready at once", [{ type: "prepare" }, { type: "prepared", ready: true }], { state: "ready" }],
    ["a job started", [{ type: "prepare" }, { type: "prepared", ready: false }], { state: "downloading", doneBytes: 0 }],
    ["the preparation failed", [{ type: "prepare" }, { type: "prepareFailed", error: "Version not found" }], { state: "error", error: "Version not found" }],
    ["sound bytes only, missing and damaged files left out", [{ type: "prepared", ready: false }, progress()], { state: "downloading", doneBytes: 2000 }],
    ["the game cache's progress (offline false) is ignored", [{ type: "prepared", ready: false }, progress({ offline: false })], { state: "downloading", doneBytes: 0 }],
    ["another build's progress is ignored", [{ type: "prepared", ready: false }, progress({ uuid: OTHER })], { state: "downloading", doneBytes: 0 }],
    ["progress before the answer is dropped, the answer starts at 0", [{ type: "prepare" }, progress(), { type: "prepared", ready: false }], { state: "downloading", doneBytes: 0 }],
    ["progress while ready changes nothing", [{ type: "prepared", ready: true }, progress()], { state: "ready" }],
    ["the job's end makes it ready", [{ type: "prepared", ready: false }, progress(), done(true)], { state: "ready" }],
    ["a failed end without an error text", [{ type: "prepared", ready: false }, done(false)], { state: "error", error: "" }],
    ["a failed end with a null error text", [{ type: "prepared", ready: false }, done(false, null)], { state: "error", error: "" }],
    ["a failed end with its text", [{ type: "prepared", ready: false }, done(false, "disk full")], { state: "error", error: "disk full" }],
    ["the end wins over an error state", [{ type: "prepareFailed", error: "x" }, done(true)], { state: "ready" }],
    ["the end before the answer stays", [{ type: "prepare" }, done(true), { type: "prepared", ready: false }], { state: "ready" }],
    ["a failed end before the answer stays", [{ type: "prepare" }, done(false, "cut"), { type: "prepared", ready: false }], { state: "error", error: "cut" }],
    ["another build's end is ignored", [{ type: "prepared", ready: false }, done(true, undefined, OTHER)], { state: "downloading", doneBytes: 0 }],
    ["a retry after an end starts over", [{ type: "prepare" }, done(false, "cut"), { type: "prepare" }, { type: "prepared", ready: false }], { state: "downloading", doneBytes: 0 }],
  ])("%s", (_, actions, want) => {
    expect(visible(run(actions))).toEqual(want);
  });

  it("ignores every event while no build is current", () => {
    const downloading = run([{ type: "prepared", ready: false }]);
    expect(gameFilesReducer(downloading, { ...progress(), build: undefined } as GameFilesAction)).toBe(downloading);
    expect(gameFilesReducer(downloading, { ...done(true), build: undefined } as GameFilesAction)).toBe(downloading);
  });

  it("shows the failed end as the title screen's text", () => {
    const files = run([{ type: "prepared", ready: false }, done(false)]);
    expect(files.state === "error" && t("title.filesFailed", { error: files.error })).toBe("The download stopped ()");
  });
});

describe("download figures", () => {
  it.each([
    [2000, 0, { percent: 0, done: "1.95 KB", total: "?" }],
    [2000, undefined, { percent: 0, done: "1.95 KB", total: "?" }],
    [0, 4096, { percent: 0, done: "0 B", total: "4 KB" }],
    [1023, 4096, { percent: 24, done: "1023 B", total: "4 KB" }],
    [4096, 4096, { percent: 100, done: "4 KB", total: "4 KB" }],
    [9000, 4096, { percent: 100, done: "4 KB", total: "4 KB" }],
  ])("%d of %s bytes", (doneBytes, total, want) => {
    expect(downloadFigures(doneBytes, total)).toEqual(want);
  });

  it("counts the main file in the total as the progress counts it in the done bytes", () => {
    const build = { uuid: "b", total_compressed_size: 193_669, main_file_info: { hash: "aa", size: 103_802 } };
    expect(downloadTotal(build)).toBe(297_471);
    expect(downloadFigures(297_471, downloadTotal(build))).toEqual({ percent: 100, done: "290.5 KB", total: "290.5 KB" });
    expect(downloadTotal({ uuid: "b", total_compressed_size: 4096 })).toBe(4096);
    expect(downloadTotal({ uuid: "b", total_compressed_size: 0, main_file_info: { hash: "aa", size: 10 } })).toBeUndefined();
    expect(downloadTotal(undefined)).toBeUndefined();
  });
});

describe("the launch", () => {
  it.each([
    [3221225477, "C0000005"],
    [1, "1"],
    [255, "FF"],
    [-1, "FFFFFFFF"],
    [0xdeadbeef, "DEADBEEF"],
  ])("exit code %d reads 0x%s", (code, hex) => {
    expect(crashCodeHex(code)).toBe(hex);
    expect(t("alert.gameCrashed", { code: crashCodeHex(code) })).toBe(`Game crashed (exit code 0x${hex}). See game logs for more details.`);
  });

  it.each([
    [3, 3000],
    [0.5, 500],
    [0, 0],
    [-2, 0],
    [null, 0],
    [undefined, 0],
    ["3", 0],
    [Number.NaN, 0],
    [Number.POSITIVE_INFINITY, 0],
  ])("a delay answer of %s waits %d ms", (answer, ms) => {
    expect(launchDelayMs(answer)).toBe(ms);
  });
});

describe("the title screen's scale", () => {
  it.each([
    [1280, 720, 1],
    [854, 480, 480 / 720],
    [800, 450, 0.66],
    [640, 360, 0.66],
    [1920, 1080, 1.5],
    [2560, 720, 1],
    [1280, 1440, 1],
    [3840, 2160, 2.5],
    [7680, 4320, 2.5],
    [1000, 720, 1000 / 1280],
  ])("%dx%d scales by %s", (w, h, f) => {
    expect(titleScale(w, h)).toBeCloseTo(f, 10);
  });
});

describe("the launcher update's progress", () => {
  const fold = (messages: UpdaterMessage[]) => {
    let p: UpdateProgress = { done: 0 };
    const texts: string[] = [];
    for (const m of messages) {
      const { next, show } = updateProgress(p, m);
      p = next;
      if (show) texts.push(t("alert.updateProgress", { ...updateFigures(p) }));
    }
    return { p, texts };
  };

  it("adds the chunks up against the announced length", () => {
    const { p, texts } = fold([
      { event: "Started", data: { contentLength: 4096 } },
      { event: "Progress", data: { chunkLength: 1024 } },
      { event: "Progress", data: { chunkLength: 3072 } },
      { event: "Finished" },
    ]);
    expect(p).toEqual({ done: 4096, total: 4096 });
    expect(texts).toEqual(["Downloading update: 0%\n(0 B / 4 KB)", "Downloading update: 25%\n(1 KB / 4 KB)", "Downloading update: 100%\n(4 KB / 4 KB)"]);
  });

  it("counts without a length but shows no text for the chunks", () => {
    const { p, texts } = fold([{ event: "Started", data: { contentLength: null } }, { event: "Progress", data: { chunkLength: 10 } }]);
    expect(p).toEqual({ done: 10, total: undefined });
    expect(texts).toEqual(["Downloading update: 0%\n(0 B / ?)"]);
  });
});

describe("server pictures", () => {
  it.each([
    ["https://play.example.org/launcher/logo.png?seed=1.5", "https://play.example.org/launcher/logo.png?seed=1.5"],
    ["https://127.0.0.1:8443/launcher/background.png?seed=2", "https://127.0.0.1:8443/launcher/background.png?seed=2"],
    ["http://play.example.org/launcher/logo.png", undefined],
    ["javascript:alert(1)", undefined],
    ["data:image/png;base64,AAAA", undefined],
    ["file:///etc/passwd", undefined],
    ["https://", undefined],
    ["not a url", undefined],
    [undefined, undefined],
  ])("%s loads as %s", (url, want) => {
    expect(httpsOnly(url)).toBe(want);
  });
});

describe("the version picker's labels", () => {
  it.each([
    [{ uuid: BUILD, name: "1.4", description: "Winter" }, "1.4: Winter"],
    [{ uuid: BUILD, name: "1.4" }, "1.4"],
    [{ uuid: BUILD, name: "1.4", description: "" }, "1.4"],
    [{ uuid: BUILD, description: "Winter" }, BUILD],
  ])("%o", (v, want) => {
    expect(versionLabel(v)).toBe(want);
  });
});
