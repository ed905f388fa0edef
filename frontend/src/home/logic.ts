// The home page's rules that need no screen: the game-files state, the texts built from numbers
// and the title screen's scale.
import type { CacheItems, CacheProgress, GameFilesDone, Version } from "../shared/records";
import { formatBytes } from "../shared/util";

// ---- game files ----

export type GameFilesState =
  | { state: "checking" }
  | { state: "downloading"; doneBytes: number }
  | { state: "ready" }
  | { state: "error"; error: string }
  // The launcher knows no such build (a default build's official one is not shipped): nothing to get.
  | { state: "unavailable" };

// `settled`: the job's end arrived since the preparation began, so the later answer of
// prepare_game_files must not put the panel back into "downloading" for a job that is over.
export type GameFiles = GameFilesState & { settled?: boolean };

export type GameFilesAction =
  | { type: "prepare" }
  | { type: "prepared"; ready: boolean }
  | { type: "prepareFailed"; error: string }
  | { type: "unavailable" }
  | { type: "progress"; payload: CacheProgress; build?: string }
  | { type: "done"; payload: GameFilesDone; build?: string };

export const initialGameFiles: GameFiles = { state: "checking" };

export function gameFilesReducer(files: GameFiles, action: GameFilesAction): GameFiles {
  switch (action.type) {
    case "prepare":
      return { state: "checking" };
    case "prepared":
      if (files.settled) return files;
      return action.ready ? { state: "ready" } : { state: "downloading", doneBytes: 0 };
    case "prepareFailed":
      if (files.settled) return files;
      return { state: "error", error: action.error };
    case "unavailable":
      return { state: "unavailable" };
    case "progress": {
      const p = action.payload;
      if (files.state !== "downloading" || p?.offline !== true || !action.build || p.uuid !== action.build) return files;
      return { state: "downloading", doneBytes: soundBytes(p.items) };
    }
    case "done": {
      const d = action.payload;
      if (!action.build || d?.uuid !== action.build) return files;
      return d.ok ? { state: "ready", settled: true } : { state: "error", error: d.error ?? "", settled: true };
    }
  }
}

// The bytes of the files found sound so far (missing files are reported corrupt as well).
export function soundBytes(items: CacheItems | null | undefined): number {
  let sum = 0;
  for (const item of Object.values(items ?? {})) if (item && !item.corrupt && Number.isFinite(item.item_size)) sum += item.item_size;
  return sum;
}

export function filesBusy(files: GameFilesState): boolean {
  return files.state === "checking" || files.state === "downloading";
}

export interface DownloadFigures {
  percent: number;
  done: string;
  total: string;
}

// The game's download as the title screen shows it: a whole percentage, at most 100, 0 without a
// known total.
export function downloadFigures(doneBytes: number, totalBytes: number | null | undefined): DownloadFigures {
  const total = typeof totalBytes === "number" && totalBytes > 0 ? totalBytes : undefined;
  // The done bytes never read more than the total, even when a report overshoots it.
  const done = total ? Math.min(doneBytes, total) : doneBytes;
  const percent = total ? Math.min(100, Math.floor((done / total) * 100)) : 0;
  return { percent, done: formatBytes(done) ?? "0 B", total: formatBytes(total) ?? "?" };
}

// The offline files' whole size: the compressed bundles and the main file, as the progress
// counts them (the main file is among the reported items); unknown without a compressed size.
export function downloadTotal(v: Version | undefined): number | undefined {
  const compressed = v?.total_compressed_size;
  if (typeof compressed !== "number" || compressed <= 0) return undefined;
  const main = v?.main_file_info?.size;
  return compressed + (typeof main === "number" && main > 0 ? main : 0);
}

// ---- the launch ----

// An exit code as the crash notice shows it: the unsigned 32-bit value in upper-case hex.
export function crashCodeHex(code: number): string {
  return (code >>> 0).toString(16).toUpperCase();
}

// prep_launch's answer in milliseconds to wait; a missing, zero or negative answer waits not at all.
export function launchDelayMs(answer: unknown): number {
  return typeof answer === "number" && Number.isFinite(answer) && answer > 0 ? answer * 1000 : 0;
}

// ---- the title screen ----

export const TITLE_WIDTH = 1280;
export const TITLE_HEIGHT = 720;

export function titleScale(width: number, height: number): number {
  const f = Math.min(width / TITLE_WIDTH, height / TITLE_HEIGHT);
  return Math.min(2.5, Math.max(0.66, Number.isFinite(f) ? f : 1));
}

export function isPrerelease(version: string): boolean {
  return version.includes("-");
}

// The label of a build in the version picker.
export function versionLabel(v: Version): string {
  if (!v.name) return v.uuid;
  return v.description ? `${v.name}: ${v.description}` : v.name;
}

// ---- the launcher update ----

export type UpdaterMessage =
  | { event: "Started"; data?: { contentLength?: number | null } }
  | { event: "Progress"; data?: { chunkLength?: number } }
  | { event: "Finished"; data?: unknown };

export interface UpdateProgress {
  done: number;
  total?: number;
}

// Folds one of the updater's progress messages in; `show` says whether the progress text changes.
export function updateProgress(p: UpdateProgress, msg: UpdaterMessage): { next: UpdateProgress; show: boolean } {
  switch (msg?.event) {
    case "Started": {
      const length = msg.data?.contentLength;
      const total = typeof length === "number" && length > 0 ? length : undefined;
      return { next: { done: p.done, total }, show: true };
    }
    case "Progress": {
      const chunk = msg.data?.chunkLength;
      const done = p.done + (typeof chunk === "number" && Number.isFinite(chunk) ? chunk : 0);
      return { next: { ...p, done }, show: p.total !== undefined };
    }
    default:
      return { next: p, show: false };
  }
}

export function updateFigures(p: UpdateProgress): DownloadFigures {
  return {
    percent: p.total ? Math.round((p.done / p.total) * 100) : 0,
    done: formatBytes(p.done) ?? "0 B",
    total: formatBytes(p.total) ?? "?",
  };
}
