import { afterEach, describe, expect, it, vi } from "vitest";
import { alertTitle, backgroundStyle, deepEqual, formatBytes, hostOf, isValidEmail, isValidPassword, isValidUsername } from "./util";

describe("formatBytes", () => {
  it.each([
    [undefined, undefined],
    [null, undefined],
    [0, "0 B"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1234, "1.21 KB"],
    [1048575, "1024 KB"],
    [1048576, "1 MB"],
    [1024 ** 3 - 1, "1024 MB"],
    [1024 ** 3, "1 GB"],
    [1024 ** 4, "1 TB"],
    [1024 ** 5 - 1, "1024 TB"],
    [1024 ** 5, "1024 TB"],
    [3 * 1024 ** 3 + 512 * 1024 ** 2, "3.5 GB"],
  ])("%s bytes gives %s", (n, want) => {
    expect(formatBytes(n)).toBe(want);
  });

  it.each([1, 2, 3, 4])("switches unit exactly at 1024^%i", (k) => {
    const units = ["B", "KB", "MB", "GB", "TB"];
    expect(formatBytes(1024 ** k)).toBe(`1 ${units[k]}`);
    expect(formatBytes(1024 ** k - 1)).toBe(k === 1 ? "1023 B" : `1024 ${units[k - 1]}`);
  });
});

describe("validators", () => {
  it.each([
    ["abc", false],
    ["ab_c-1", true],
    ["ab.cd", false],
    ["a".repeat(32), true],
    ["a".repeat(33), false],
    ["ab cd", false],
    ["äbcd", false],
  ])("username %j is %s", (text, ok) => expect(isValidUsername(text)).toBe(ok));

  it.each([
    ["1234567", false],
    ["12345678", true],
    ["x".repeat(32), true],
    ["x".repeat(33), false],
    ["1234\n5678", false],
    ["1234\r5678", false],
    ["pässwörd €", true],
  ])("password %j is %s", (text, ok) => expect(isValidPassword(text)).toBe(ok));

  it.each([
    ["", true, true],
    ["", false, false],
    ["a@b.co", false, true],
    ["a@b.c", false, false],
    ["first.last+tag@mail-host.example.org", false, true],
    ["no-at.example.org", false, false],
    [" a@b.co", false, false],
    ["a@b.co ", true, false],
  ])("email %j (empty allowed: %s) is %s", (text, allowEmpty, ok) => expect(isValidEmail(text, allowEmpty)).toBe(ok));
});

describe("small helpers", () => {
  it("names notice variants", () => {
    expect(["success", "danger", "warning", "primary", "info", "x"].map(alertTitle)).toEqual(["Success", "Error", "Warning", "Info", "", ""]);
  });

  it("takes the host of a web address, and nothing of other text", () => {
    expect(hostOf("https://files.example.org:8443/a/b?c=d")).toBe("files.example.org");
    expect(hostOf("not a url")).toBeUndefined();
  });

  it("compares values deeply", () => {
    expect(deepEqual({ a: [1, { b: 2 }], c: null }, { c: null, a: [1, { b: 2 }] })).toBe(true);
    expect(deepEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
    expect(deepEqual({ a: undefined }, { b: undefined })).toBe(false);
    expect(deepEqual([1, 2], [2, 1])).toBe(false);
    expect(deepEqual(null, {})).toBe(false);
    expect(deepEqual("1", 1)).toBe(false);
  });

  it("keeps a background address inside its url()", () => {
    expect(backgroundStyle(undefined)).toEqual({ backgroundImage: "none" });
    expect(backgroundStyle('https://h/a.png?x=")')).toEqual({ backgroundImage: 'url("https://h/a.png?x=%22)")' });
  });
});

describe("server image addresses", () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.resetModules();
  });

  it("carry one seed, taken at the first call, for the whole run", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date("2025-03-01T10:00:00.123Z"));
    vi.resetModules();
    const util = await import("./util");
    const server = { endpoint: "play.example.org" };
    const logo = util.serverLogoUrl(server);
    vi.setSystemTime(new Date("2025-03-01T11:00:00Z"));
    expect(logo).toBe(`https://play.example.org/launcher/logo.png?seed=${1740823200.123}`);
    expect(util.serverBackgroundUrl(server)).toBe("https://play.example.org/launcher/background.png?seed=1740823200.123");
    expect(util.sessionStartSeconds()).toBe(1740823200.123);
    expect(util.serverLogoUrl({ endpoint: null })).toBeUndefined();
    expect(util.serverBackgroundUrl(undefined)).toBeUndefined();
    expect(util.privacyUrl(server)).toBe("https://play.example.org/privacy");
  });
});
