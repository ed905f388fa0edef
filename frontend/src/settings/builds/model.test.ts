import { describe, expect, it } from "vitest";
import { formatBytes } from "../../shared";
import {
  applyProgress,
  cacheButtons,
  doneBytes,
  doneLabel,
  downloadStarted,
  emptied,
  fresh,
  hasCorrupt,
  isBuildUrl,
  itemColour,
  itemTitle,
  missingList,
  offlineTotal,
  startValidation,
  summedSize,
  unchecked,
  type VersionCacheData,
} from "./model";
import type { CacheItems, Version } from "../../shared/records";

const U = "00000000-0000-4000-8000-000000000001";
const ok = (item_size: number) => ({ item_size, corrupt: false, missing: false });
const bad = (item_size: number) => ({ item_size, corrupt: true, missing: false });
const gone = (item_size: number) => ({ item_size, corrupt: true, missing: true });
const mixed: CacheItems = { "a.unity3d": ok(100), "b.unity3d": bad(50), "main.unity3d": gone(1000) };
const record = (over: Partial<VersionCacheData>): VersionCacheData => ({ ...unchecked(U), ...over });
const build: Version = { uuid: U, name: "Winter", total_compressed_size: 2000, total_uncompressed_size: 5000, main_file_info: { hash: "ab", size: 300 } };

describe("the builds card's derived values", () => {
  it.each([
    ["no items", {}, false, undefined, false, false],
    ["a missing item counts for repair but not in the done bytes", { m: gone(1000) }, false, 0, true, false],
    ["a missing item counts in the size only when asked", { m: gone(1000) }, true, 1000, true, false],
    ["sound and damaged items", { a: ok(100), b: bad(50) }, false, 150, true, true],
    ["sound items only", { a: ok(100), b: ok(1) }, false, 101, false, false],
  ] as const)("%s", (_name, items, countMissing, size, corruptCountingMissing, corruptNotCountingMissing) => {
    expect(summedSize(items, countMissing)).toBe(size);
    expect(hasCorrupt(items, true)).toBe(corruptCountingMissing);
    expect(hasCorrupt(items, false)).toBe(corruptNotCountingMissing);
  });

  it("colours an item by its state and the cache's", () => {
    const sound: CacheItems = { a: ok(1), m: gone(5) };
    const cases: [VersionCacheData, string, string][] = [
      [record({ offlineItems: mixed }), "main.unity3d", "danger"],
      [record({ offlineItems: mixed, offlineDone: true }), "b.unity3d", "warning"],
      [record({ offlineItems: mixed, offlineDone: true }), "a.unity3d", "primary"],
      [record({ offlineItems: sound, offlineDone: true }), "a", "success"],
      [record({ offlineItems: sound, offlineDone: false }), "a", "primary"],
    ];
    for (const [r, path, colour] of cases) expect([path, itemColour(r, r.offlineItems[path], "offline")]).toEqual([path, colour]);
    expect(itemColour(record({ gameItems: { a: ok(1) }, gameDone: true, offlineDone: false }), ok(1), "game")).toBe("success");
  });

  it("names items, lists the missing ones and totals the offline cache", () => {
    expect([itemTitle("m", gone(1)), itemTitle("b", bad(1)), itemTitle("a", ok(1))]).toEqual(["Missing: m", "Corrupt: b", "a"]);
    expect(missingList(mixed)).toBe("Missing:\nmain.unity3d\n");
    expect(missingList({ a: ok(1) })).toBeUndefined();
    expect(offlineTotal(build)).toBe(2300);
    expect(offlineTotal({ uuid: U, total_compressed_size: 2000 })).toBeUndefined();
    expect(offlineTotal({ uuid: U, total_compressed_size: 0, main_file_info: { hash: "", size: 3 } })).toBeUndefined();
  });

  it("writes the byte line's first figure", () => {
    expect(doneLabel(unchecked(U), "game", formatBytes)).toBe("?.??");
    expect(doneLabel(record({ gameDone: true }), "game", formatBytes)).toBe("--");
    expect(doneLabel(record({ offlineItems: mixed }), "offline", formatBytes)).toBe("150 B");
    expect(doneLabel(record({ offlineItems: { a: ok(1536) }, offlineDone: true }), "offline", formatBytes)).toBe("1.5 KB");
    expect(doneLabel(record({ offlineItems: { m: gone(9) }, offlineDone: true }), "offline", formatBytes)).toBe("0 B");
    expect(doneBytes(record({ gameItems: mixed }), "game")).toBe(150);
  });

  it.each([
    ["before any check", unchecked(U), build, { openGame: false, clearGame: false, openOffline: false, download: false, repair: false, deleteOffline: false }],
    ["an empty offline cache after a check", record({ offlineDone: true, gameDone: true }), build, { download: true, deleteOffline: false, repair: false }],
    ["only missing files after a check", record({ offlineDone: true, offlineItems: { m: gone(9) } }), build, { download: true, repair: true, deleteOffline: false, openOffline: true }],
    ["a hand-made build without main-file information", record({ offlineDone: true }), { uuid: U, total_compressed_size: 10 }, { download: false }],
    ["a hand-made build without a compressed size", record({ offlineDone: true }), { uuid: U, main_file_info: { hash: "", size: 1 } }, { download: false }],
    ["files on disk", record({ offlineDone: true, offlineItems: mixed, gameDone: true, gameItems: { a: ok(3) } }), build, { download: false, repair: true, deleteOffline: true, openGame: true, clearGame: true }],
    ["a game cache of missing files only", record({ gameDone: true, gameItems: { m: gone(3) } }), build, { openGame: true, clearGame: false }],
  ] as const)("enables the cache buttons: %s", (_name, r, v, expected) => {
    expect(cacheButtons(v, r)).toMatchObject(expected);
  });

  it("shows spinners while validating, per cache until its end", () => {
    expect(cacheButtons(build, fresh(U))).toMatchObject({ gameBusy: true, offlineBusy: true, removeBusy: true });
    expect(cacheButtons(build, { ...fresh(U), gameDone: true })).toMatchObject({ gameBusy: false, offlineBusy: true, removeBusy: true });
    expect(cacheButtons(build, { ...unchecked(U), offlineDone: false })).toMatchObject({ offlineBusy: false, removeBusy: false });
  });

  it("takes http, https and file addresses only", () => {
    expect(["https://a.example/b", "http://127.0.0.1:8000/x", "file:///srv/build", "ftp://a.example/", "a.example/b", "", "javascript:alert(1)"].map(isBuildUrl)).toEqual([true, true, true, false, false, false, false]);
  });
});

describe("the progress reducer", () => {
  it("makes a validating record for an unknown build, replaces item maps whole and ends validating when both caches are done", () => {
    let list = applyProgress([], { uuid: U, offline: true, items: { a: ok(1), b: ok(2) }, done: false });
    expect(list).toEqual([{ ...fresh(U), offlineItems: { a: ok(1), b: ok(2) } }]);
    list = applyProgress(list, { uuid: U, offline: true, items: { c: bad(3) }, done: true });
    expect(list[0].offlineItems).toEqual({ c: bad(3) });
    expect(list[0]).toMatchObject({ offlineDone: true, validating: true });
    list = applyProgress(list, { uuid: U, offline: false, items: { g: ok(4) }, done: true });
    expect(list).toEqual([{ versionUuid: U, validating: false, gameDone: true, gameItems: { g: ok(4) }, offlineDone: true, offlineItems: { c: bad(3) } }]);
    const other = "00000000-0000-4000-8000-000000000002";
    list = applyProgress(list, { uuid: other, offline: false, items: {}, done: false });
    expect(list.map((r) => r.versionUuid)).toEqual([U, other]);
  });

  it("keeps the payload's map apart from the record", () => {
    const items: CacheItems = { a: ok(1) };
    const list = applyProgress([], { uuid: U, offline: false, items, done: false });
    items.b = ok(2);
    expect(Object.keys(list[0].gameItems)).toEqual(["a"]);
  });

  it("skips builds that are validating and starts the rest afresh", () => {
    const other: Version = { uuid: "00000000-0000-4000-8000-000000000002" };
    const start = [record({ gameDone: true, offlineDone: true, gameItems: { a: ok(1) } }), { ...fresh(other.uuid), gameItems: { x: ok(1) } }];
    const { list, started } = startValidation(start, [build, other]);
    expect(started).toEqual([build]);
    expect(list).toEqual([start[1], fresh(U)]);
  });

  it("empties a cleared cache and marks it checked; a download marks the offline cache unchecked", () => {
    const start = [record({ gameItems: mixed, offlineItems: mixed, offlineDone: true })];
    expect(emptied(start, U, "game")[0]).toMatchObject({ gameItems: {}, gameDone: true, offlineItems: mixed });
    expect(emptied(start, U, "offline")[0]).toMatchObject({ offlineItems: {}, offlineDone: true, gameItems: mixed });
    expect(downloadStarted(start, U)[0]).toMatchObject({ offlineDone: false, offlineItems: mixed });
    expect(emptied([], U, "game")).toEqual([]);
    expect(downloadStarted([], U)).toEqual([]);
  });
});
