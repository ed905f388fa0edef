// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyTheme, computeTheme, isChristmas, isHalloween } from "./theme";

const at = (y: number, m: number, d: number, h = 0, min = 0, s = 0, ms = 0) => new Date(y, m - 1, d, h, min, s, ms);

describe("seasonal periods", () => {
  it.each([
    [at(2025, 10, 19, 23, 59, 59), false],
    [at(2025, 10, 20), true],
    [at(2025, 10, 31, 23, 59), true],
    [at(2025, 11, 1), true],
    [at(2025, 11, 1, 0, 0, 1), false],
    [at(2024, 10, 25, 12), true],
    [at(2025, 12, 25), false],
  ])("Halloween on %s: %s", (date, want) => expect(isHalloween(date)).toBe(want));

  it.each([
    [at(2025, 12, 20, 23, 59, 59), false],
    [at(2025, 12, 21), true],
    [at(2025, 12, 25, 18), true],
    [at(2025, 12, 31), true],
    [at(2025, 12, 31, 0, 0, 1), false],
    [at(2026, 1, 1), false],
    [at(2025, 10, 31), false],
  ])("Christmas on %s: %s", (date, want) => expect(isChristmas(date)).toBe(want));
});

describe("computeTheme", () => {
  const halloween = at(2025, 10, 31, 23, 59);
  const christmas = at(2025, 12, 25);
  const plain = at(2025, 6, 1);
  it.each([
    [{ launcher: { theme: "tervane", enable_easter_eggs: true } }, plain, "tervane"],
    [{ launcher: { enable_easter_eggs: false } }, plain, "tervane"],
    [{}, plain, "tervane"],
    [null, halloween, "tervane"],
    [{ launcher: { theme: "morvent_light", enable_easter_eggs: true } }, plain, "dark"],
    [{ launcher: { theme: "morvent_dark" } }, plain, "dark"],
    [{ launcher: { theme: "morvent_dark", enable_easter_eggs: false } }, halloween, "dark"],
    [{ launcher: { theme: "tervane", enable_easter_eggs: true } }, halloween, "halloween"],
    [{ launcher: { theme: "morvent_light", enable_easter_eggs: true } }, at(2025, 11, 1), "halloween"],
    [{ launcher: { theme: "morvent_light", enable_easter_eggs: true } }, at(2025, 11, 1, 0, 0, 1), "dark"],
    [{ launcher: { theme: "tervane", enable_easter_eggs: true } }, christmas, "tervane"],
  ])("%j on %s gives %s", (config, date, want) => expect(computeTheme(config, date)).toBe(want));

  describe("with the date read at load", () => {
    afterEach(() => {
      vi.useRealTimers();
      vi.resetModules();
    });

    it("keeps the load date when the clock moves on", async () => {
      vi.useFakeTimers();
      vi.setSystemTime(at(2025, 10, 31, 23, 59));
      vi.resetModules();
      const theme = await import("./theme");
      vi.setSystemTime(at(2025, 11, 2, 12));
      const config = { launcher: { theme: "tervane", enable_easter_eggs: true } };
      expect(theme.computeTheme(config)).toBe("halloween");
      expect(theme.isHalloween()).toBe(true);
      expect(theme.isChristmas()).toBe(false);
    });
  });
});

describe("applyTheme", () => {
  it.each([
    ["tervane", "dark"],
    ["dark", "dark"],
    ["halloween", "dark"],
    ["light", "light"],
    ["something-else", "dark"],
  ])("%s sets the colour mode %s", (name, mode) => {
    applyTheme(name);
    expect(document.documentElement.getAttribute("data-hv-theme")).toBe(name);
    expect(document.documentElement.getAttribute("data-bs-theme")).toBe(mode);
  });
});

describe("applySettings", () => {
  it("sets the language and then the theme from the settings", async () => {
    const { applySettings } = await import("./theme");
    const { currentLanguage, setLanguage } = await import("./texts");
    applySettings({ launcher: { language: "he", theme: "morvent_dark", enable_easter_eggs: false } });
    expect(currentLanguage()).toBe("he");
    expect([document.documentElement.dir, document.documentElement.dataset.hvTheme]).toEqual(["rtl", "dark"]);
    applySettings(null);
    expect([document.documentElement.lang, document.documentElement.dataset.hvTheme]).toEqual(["en", "tervane"]);
    setLanguage("en");
  });
});
