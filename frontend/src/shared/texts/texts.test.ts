// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from "vitest";
import { en } from "./en";
import { he } from "./he";
import { currentLanguage, languages, rtlLanguages, setLanguage, translate } from "./index";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

afterEach(() => setLanguage("en"));

describe("text tables", () => {
  it("hold the same keys in the same order, grouped as the pages expect", () => {
    expect(Object.keys(he)).toEqual(Object.keys(en));
    const groups: Record<string, number> = {};
    for (const key of Object.keys(en)) {
      expect(key).toMatch(/^[a-z0-9]+\.[a-z][A-Za-z0-9]*$/);
      const group = key.split(".")[0];
      groups[group] = (groups[group] ?? 0) + 1;
    }
    expect(groups).toEqual({ home: 12, title: 22, alert: 42, confirm: 1, servers: 11, login: 20, about: 12, settings: 30, settings2: 152 });
  });

  it("carry the same placeholders in both languages, and every text is filled in", () => {
    for (const key of Object.keys(en) as (keyof typeof en)[]) {
      expect(he[key].trim(), key).not.toBe("");
      expect(placeholders(he[key]), key).toEqual(placeholders(en[key]));
    }
    const failures = Object.entries(en).filter(([, text]) => text.includes("{error}")).map(([k]) => k);
    expect(failures).toHaveLength(17);
  });

  it("mark numbers before FPS as left-to-right in Hebrew", () => {
    for (const [key, text] of Object.entries(he)) {
      for (const m of text.matchAll(/(\d+)(\u200E?)\s*FPS/g)) expect(m[2], `${key}: ${m[0]}`).toBe("\u200E");
    }
    expect(he["settings2.fpsOffDetail"]).toBe("התקרה המקורית, בערך 64\u200E FPS.");
  });

  it("offer English and Hebrew, with Hebrew right to left", () => {
    expect(languages).toEqual([
      { key: "en", label: "English", ready: true },
      { key: "he", label: "עברית", ready: true },
    ]);
    expect(rtlLanguages).toEqual(["he"]);
  });
});

describe("translate", () => {
  it.each([
    ["en", "title.online", { count: 3 }, "Server online · 3 playing"],
    ["he", "title.online", { count: 3 }, "השרת פעיל · \u20683\u2069 משחקים עכשיו"],
    ["en", "title.online", undefined, "Server online · {count} playing"],
    ["en", "about.title", { version: "1" }, "About {name}"],
    ["en", "settings2.unsavedCount", { count: 0 }, "0 setting(s) changed"],
    ["en", "title.filesDownloading", { percent: 5, done: "1 MB", total: "20 MB" }, "Downloading the game: 5% (1 MB / 20 MB)"],
    ["he", "alert.updateProgress", { percent: 50, done: "1 KB", total: "2 KB" }, "מורידים את העדכון: \u206850%\u2069\n(\u20681 KB\u2069 / \u20682 KB\u2069)"],
    ["en", "alert.launchFailed", { error: "Path {x} $& not found" }, "Failed to launch (Path {x} $& not found)"],
    ["en", "no.suchKey", { count: 1 }, "no.suchKey"],
    ["he", "no.suchKey", undefined, "no.suchKey"],
  ])("in %s, %s with %j", (lang, key, values, want) => {
    setLanguage(lang);
    expect(translate(key, values)).toBe(want);
  });

  it("isolates each value in right-to-left text, with the Latin letters and digits against its placeholder", () => {
    setLanguage("he");
    expect(translate("alert.updateAvailable", { version: "1.2.0" })).toBe("יש עדכון זמין: \u2068v1.2.0\u2069");
    expect(translate("alert.updateTitle", { version: "1.2.0" })).toBe("עדכון ל-\u2068v1.2.0\u2069");
    expect(translate("alert.gameCrashed", { code: "3" })).toBe("המשחק קרס (קוד יציאה \u20680x3\u2069). פרטים נוספים בקובצי היומן של המשחק.");
    expect(translate("alert.loginFailed", { error: "Request to https://127.0.0.1/api failed (os error 111)" })).toBe(
      "ההתחברות נכשלה (\u2068Request to https://127.0.0.1/api failed (os error 111)\u2069)",
    );
    // A value left unfilled stays as it is, its letters included.
    expect(translate("alert.updateTitle", { other: 1 })).toBe("עדכון ל-v{version}");
    expect(translate("{a} {a-b} {a}", { a: 1, "a-b": 2 })).toBe("\u20681\u2069 {a-b} \u20681\u2069");
    // Left-to-right text is left as it is.
    setLanguage("en");
    expect(translate("alert.updateAvailable", { version: "1.2.0" })).toBe("Update available: v1.2.0");
  });

  it("leaves braces of non-word names alone and fills repeated placeholders", () => {
    // An unknown key stands for its own text, placeholders included.
    expect(translate("{a} {a-b} {a}", { a: 1, "a-b": 2 })).toBe("1 {a-b} 1");
  });
});

describe("setLanguage", () => {
  it.each([["fr"], [""], [undefined], [null], ["toString"], ["__proto__"]])("falls back to English for %j", (name) => {
    setLanguage("he");
    setLanguage(name as string | undefined);
    expect(currentLanguage()).toBe("en");
    expect(document.documentElement.getAttribute("lang")).toBe("en");
    expect(document.documentElement.getAttribute("dir")).toBe("ltr");
  });

  it("turns the document right to left for Hebrew and back", () => {
    setLanguage("he");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["he", "rtl"]);
    expect(translate("confirm.title")).toBe("אישור");
    setLanguage("en");
    expect([document.documentElement.lang, document.documentElement.dir]).toEqual(["en", "ltr"]);
  });
});
