// The game builds card's cache records: one per build, filled from the launcher's cache progress
// events, and the values the table derives from them.
import type { CacheItems, CacheProgress, CacheProgressItem, Version } from "../../shared/records";

export interface VersionCacheData {
  versionUuid: string;
  validating: boolean;
  gameDone: boolean;
  gameItems: CacheItems;
  offlineDone: boolean;
  offlineItems: CacheItems;
}

export type CacheKind = "game" | "offline";

// The builds that ship with the launcher; the card never removes them.
export const BUILTIN_BUILDS: ReadonlySet<string> = new Set([
  "ec8063b2-54d4-4ee1-8d9e-381f5babd420", "793ed605-9a36-490c-95e1-6d1df8d7568b", "3d18aab5-95a5-49cb-8cde-ddcf809ad623",
  "b3d94727-906d-4d94-ab8b-2360bf15cca1", "908a5fec-5723-4c4a-af51-b268b8904776", "7d79b3d1-1e20-4d25-ba03-f2d4a6cf8cf5",
  "23bbdbe5-8639-4f13-8dee-1e9ff72102ac", "c5981846-a3e0-4598-a6a4-1b0eaf9dba2c", "83797b94-f137-4637-b376-38c9b6ed70b2",
  "967240a1-8047-4de3-a070-06276faf58c3", "72a5c13a-bdcf-4b23-acc7-c95d9e9c72bb", "ec1bd459-9f07-4c2e-9073-99cd7d2062be",
  "86c57a2c-ce46-4429-b5b5-3936fda8e7e9", "2a2be828-bd05-42a6-9b33-b837f2766773", "61b8e04a-4c75-4f41-b0a8-65eb9ba9ca60",
  "bf5e00c8-29e8-4541-97f6-15ea26509cdd", "f0d3541f-152d-42ef-816f-63272c392a2c", "ff73017d-dea2-4a72-a23d-066944460c67",
  "1bb7cda3-c463-4856-b8bc-6918fc06f057", "7ce68356-872f-427d-9935-581f24d93bff", "232f6405-9eec-4cbc-a4d7-e1003446474a",
  "b9d9c8ee-0a73-4d4c-b5e3-fa1d25213870", "f7e6c55c-5dfc-404f-b0d5-14f3a1fa791c", "d1ccb15f-bbfe-4cf7-9c25-84d0a0f759da",
  "bc988161-b425-4b50-88c6-4c9947cb73ea", "6543a2bb-d154-4087-b9ee-3c8aa778580a",
]);

// How a build without a record is shown.
export const unchecked = (versionUuid: string): VersionCacheData => ({ versionUuid, validating: false, gameDone: false, gameItems: {}, offlineDone: false, offlineItems: {} });

// A record as a validation start (or a job's first event) makes it.
export const fresh = (versionUuid: string): VersionCacheData => ({ ...unchecked(versionUuid), validating: true });

export const recordOf = (list: readonly VersionCacheData[], uuid: string) => list.find((r) => r.versionUuid === uuid) ?? unchecked(uuid);

export const itemsOf = (r: VersionCacheData, c: CacheKind) => (c === "game" ? r.gameItems : r.offlineItems);
export const doneOf = (r: VersionCacheData, c: CacheKind) => (c === "game" ? r.gameDone : r.offlineDone);
export const hasItems = (items: CacheItems) => Object.keys(items).length > 0;

function put(list: readonly VersionCacheData[], record: VersionCacheData): VersionCacheData[] {
  const at = list.findIndex((r) => r.versionUuid === record.versionUuid);
  return at < 0 ? [...list, record] : list.map((r, i) => (i === at ? record : r));
}

// One progress event: the cache's items are replaced whole (each event carries the job's whole
// map), and validating ends once both caches have reported their end.
export function applyProgress(list: readonly VersionCacheData[], p: CacheProgress): VersionCacheData[] {
  const old = list.find((r) => r.versionUuid === p.uuid) ?? fresh(p.uuid);
  const next = p.offline ? { ...old, offlineItems: { ...p.items }, offlineDone: p.done === true } : { ...old, gameItems: { ...p.items }, gameDone: p.done === true };
  if (next.gameDone && next.offlineDone) next.validating = false;
  return put(list, next);
}

// A cache emptied by the card: no items, and checked.
export function emptied(list: readonly VersionCacheData[], uuid: string, c: CacheKind): VersionCacheData[] {
  const old = list.find((r) => r.versionUuid === uuid);
  if (!old) return [...list];
  return put(list, c === "game" ? { ...old, gameItems: {}, gameDone: true } : { ...old, offlineItems: {}, offlineDone: true });
}

// A download started: its events fill the offline cache from here.
export function downloadStarted(list: readonly VersionCacheData[], uuid: string): VersionCacheData[] {
  const old = list.find((r) => r.versionUuid === uuid);
  return old ? put(list, { ...old, offlineDone: false }) : [...list];
}

// Which of the builds start a validation (those not validating already), and the records after it.
export function startValidation(list: readonly VersionCacheData[], builds: readonly Version[]): { list: VersionCacheData[]; started: Version[] } {
  let next = [...list];
  const started: Version[] = [];
  for (const build of builds) {
    if (next.find((r) => r.versionUuid === build.uuid)?.validating) continue;
    next = [...next.filter((r) => r.versionUuid !== build.uuid), fresh(build.uuid)];
    started.push(build);
  }
  return { list: next, started };
}

export function hasCorrupt(items: CacheItems, countMissing: boolean): boolean {
  return Object.values(items).some((i) => i.corrupt && (!i.missing || countMissing));
}

export function summedSize(items: CacheItems, countMissing: boolean): number | undefined {
  const all = Object.values(items);
  if (all.length === 0) return undefined;
  return all.reduce((sum, i) => sum + (i.missing && !countMissing ? 0 : i.item_size), 0);
}

export const doneBytes = (r: VersionCacheData, c: CacheKind) => summedSize(itemsOf(r, c), false);

export function offlineTotal(v: Version): number | undefined {
  const compressed = v.total_compressed_size, main = v.main_file_info?.size;
  return compressed && main ? compressed + main : undefined;
}

export type ItemColour = "danger" | "warning" | "success" | "primary";

export function itemColour(r: VersionCacheData, item: CacheProgressItem, c: CacheKind): ItemColour {
  if (item.missing) return "danger";
  if (item.corrupt) return "warning";
  return doneOf(r, c) && !hasCorrupt(itemsOf(r, c), false) ? "success" : "primary";
}

export function itemTitle(path: string, item: CacheProgressItem): string {
  if (item.missing) return `Missing: ${path}`;
  if (item.corrupt) return `Corrupt: ${path}`;
  return path;
}

export function missingList(items: CacheItems): string | undefined {
  const missing = Object.entries(items).filter(([, i]) => i.missing).map(([path]) => path);
  return missing.length ? `Missing:\n${missing.map((p) => `${p}\n`).join("")}` : undefined;
}

// The byte line's first figure: what is there, "--" for a checked empty cache, "?.??" before.
export function doneLabel(r: VersionCacheData, c: CacheKind, format: (n: number | undefined) => string | undefined): string {
  if (hasItems(itemsOf(r, c))) return format(doneBytes(r, c)) ?? "?.??";
  return doneOf(r, c) ? "--" : "?.??";
}

export interface CacheButtons {
  openGame: boolean;
  clearGame: boolean;
  openOffline: boolean;
  download: boolean;
  repair: boolean;
  deleteOffline: boolean;
  // spinners
  gameBusy: boolean;
  offlineBusy: boolean;
  removeBusy: boolean;
}

export function cacheButtons(v: Version, r: VersionCacheData): CacheButtons {
  const offlineSize = summedSize(r.offlineItems, false);
  return {
    openGame: hasItems(r.gameItems),
    clearGame: (summedSize(r.gameItems, false) ?? 0) > 0,
    openOffline: hasItems(r.offlineItems),
    download: r.offlineDone && !offlineSize && !!v.main_file_info && !!v.total_compressed_size,
    repair: hasCorrupt(r.offlineItems, true),
    deleteOffline: (offlineSize ?? 0) > 0,
    gameBusy: r.validating && !r.gameDone,
    offlineBusy: r.validating && !r.offlineDone,
    removeBusy: r.validating && (!r.gameDone || !r.offlineDone),
  };
}

export const buildName = (v: Version | undefined, uuid: string) => v?.name || uuid;
export const buildLabel = (v: Version | undefined, uuid: string) => (v?.name ? v.name : `version ${uuid}`);

// An address the add dialog takes: a URL whose scheme is http, https or file.
export function isBuildUrl(text: string): boolean {
  try {
    return ["http:", "https:", "file:"].includes(new URL(text).protocol);
  } catch {
    return false;
  }
}
