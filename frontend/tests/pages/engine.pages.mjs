// The pages in the launcher's own engine (Qt WebEngine 6.4, Chromium 102), through the page-test
// host: what their style sheets keep there, the layouts and the focus a user meets, and the
// screenshots of every page and dialog in English and Hebrew, in every theme.
//   TERVANE_FRONTEND_DIST   the launcher's built pages
//   TERVANE_PAGE_HOST       the page-test host
//   TERVANE_FRONTEND_SHOTS  where the screenshots go
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { fakeBridge, requiredDir } from "./browser.mjs";
import { startEngine } from "./engine.mjs";
import { fakeLauncher, gameDefaults, launcherDefaults, scenario } from "./settings-fake.mjs";

const DIST = requiredDir("TERVANE_FRONTEND_DIST");
const OFFICIAL = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
const BUILD = "001137cc-8d6e-47a9-9861-c8ed383f3140";
const WINTER = "0f2e7c1a-3b44-4a8e-9b0d-6d5f4e3c2b1a";
const ENDPOINT = "127.0.0.1:7443";
const SIGNED_IN = "00000000-0000-4000-8000-0000000d0003";

// The home page's launcher: canned answers (browser.mjs's fake bridge).
function home({ language = "en", signedIn = true, downloading = false, buildName = "Tervane 1.4", ...over } = {}) {
  return {
    reload_state: null,
    get_config: { launcher: { ...launcherDefaults, language }, game: gameDefaults },
    get_versions: {
      versions: [
        { uuid: BUILD, name: buildName, description: "The first build", total_compressed_size: 193_669, main_file_info: { hash: "aa", size: 103_802 } },
        { uuid: WINTER, name: "Winter", description: "Snow everywhere", total_compressed_size: 1000 },
      ],
      filenames: {},
    },
    get_servers: { servers: [{ uuid: OFFICIAL, description: "Tervane", endpoint: ENDPOINT, trusted: true }], favorites: [] },
    get_tervane_info: { official_server_uuid: OFFICIAL, official_build_uuid: BUILD, website_url: `https://${ENDPOINT}` },
    get_versions_for_server: [BUILD],
    prepare_game_files: !downloading,
    get_session: signedIn ? { username: "ada", session_token: "session-1" } : { __error: "Not logged in" },
    get_player_count_for_server: 42,
    is_debug_mode: false,
    should_use_custom_titlebar: false,
    take_pending_activations: [],
    check_for_update: null,
    get_platform: "linux",
    get_qxrunner_version: "3.1.0",
    get_webplayer_dll_version: "unknown",
    ...over,
  };
}

// The settings page's launcher: the fake that keeps its state (settings-fake.mjs).
const ACCOUNT_SERVERS = [
  { uuid: "00000000-0000-4000-8000-0000000d0001", description: "Tervane", ip: "127.0.0.1:23000", endpoint: "127.0.0.1:7443", trusted: true },
  { uuid: "00000000-0000-4000-8000-0000000d0002", description: "Faraway", ip: "127.0.0.1:23001", endpoint: "127.0.0.1:7444", trusted: false },
  { uuid: SIGNED_IN, description: "Winterhold", ip: "127.0.0.1:23002", endpoint: "127.0.0.1:7445", trusted: false },
];
const BUILDS = [
  { uuid: "ec8063b2-54d4-4ee1-8d9e-381f5babd420", name: "Tervane 1.0", total_compressed_size: 4_000_000, total_uncompressed_size: 9_000_000, main_file_info: { hash: "aa", size: 1_000_000 } },
  { uuid: WINTER, name: "Winter", description: "Snow everywhere", total_compressed_size: 2000, total_uncompressed_size: 5000, main_file_info: { hash: "bb", size: 300 } },
];
const settings = ({ language = "en", ...over } = {}) =>
  scenario({
    launcher: { language },
    servers: ACCOUNT_SERVERS,
    offline: ["https://127.0.0.1:7444"],
    sessions: { [SIGNED_IN]: { username: "ada", session_token: "token-ada" } },
    accounts: { ada: "correct horse" },
    versions: BUILDS,
    ...over,
  });

let engine, page;
before(async () => {
  engine = await startEngine([["/", DIST]]);
  page = engine.page;
});
after(async () => {
  await engine?.stop();
});

const openHome = (commands, options = {}) => engine.open("/index.html", { bridge: [fakeBridge, commands], ...options });
const openSettings = (fake, options = {}) => engine.open("/settings", { bridge: [fakeLauncher, fake], ...options });
const dialogShown = (selector) => page.waitFor((sel) => !!document.querySelector(`${sel}.modal.show .modal-content`), selector);
const closeDialogs = async () => {
  await page.press("Escape");
  await page.waitFor(() => !document.querySelector(".modal.show"));
};
const overlaps = (a, b) => a.x < b.right && b.x < a.right && a.y < b.bottom && b.y < a.bottom;
const cssFiles = () => fs.readdirSync(path.join(DIST, "assets")).filter((f) => f.endsWith(".css"));

describe("the pages in the launcher's engine", () => {
  it("is Qt WebEngine 6.4 with Chromium 102", () => {
    assert.match(engine.userAgent, /QtWebEngine\/6\.4\.\d+ Chrome\/102\./);
  });

  it("ships no style the engine drops, and every media rule of the page reads as written", async () => {
    for (const file of cssFiles()) {
      const css = fs.readFileSync(path.join(DIST, "assets", file), "utf8");
      assert.deepEqual(css.match(/@media[^{]*[<>]/g) ?? [], [], `${file}: range media queries`);
      assert.equal(css.includes(":has("), false, `${file}: :has()`);
      assert.equal(css.includes("@container"), false, `${file}: @container`);
    }
    await openHome(home());
    const media = await page.eval(() => {
      const texts = [];
      const walk = (rules) => {
        for (const r of rules) {
          if (r instanceof CSSMediaRule) texts.push(r.media.mediaText);
          if (r.cssRules) walk(r.cssRules);
        }
      };
      for (const sheet of document.styleSheets) walk(sheet.cssRules);
      return texts;
    });
    // The shipped sheets keep only the framework rules the pages use, so count on its breakpoints
    // rather than on a number of rules.
    assert.ok(media.some((m) => /\(min-width: 576px\)/.test(m)), `the style framework's breakpoints are there (${media.join(" | ")})`);
    assert.deepEqual(media.filter((m) => m === "not all" || m === ""), []);
  });

  it("shows a dialog narrower than the window, centred", async () => {
    await openHome(home());
    await page.click("#title-version");
    await dialogShown(".about-dialog");
    const box = await page.rect(".about-dialog .modal-content");
    assert.ok(box.width <= 800 && box.width >= 300, `the dialog is ${box.width} pixels wide in a window of 1280`);
    assert.ok(Math.abs(box.x + box.width / 2 - 640) <= 2, "centred");
    assert.equal(await page.eval(() => document.documentElement.scrollHeight <= innerHeight), true, "the page does not scroll behind it");
    await closeDialogs();
  });

  it("moves between the two routes without loading the page again", async () => {
    await openHome(home({ get_launch_profiles: { profiles: [], default_profile: null }, get_reshade_status: { installed: false, version: "6.8.0", folder: "/tmp", source_url: "http://127.0.0.1/" } }));
    await page.eval(() => (window.__stillLoaded = true));
    await page.click("#title-settings");
    await page.waitFor(() => location.pathname === "/settings" && document.body.dataset.started === "true" && !!document.querySelector(".tvs-settings"));
    await page.click("#tvs-back");
    await page.waitFor(() => location.pathname === "/index.html" && document.body.dataset.started === "true" && !!document.querySelector("#title-screen"));
    assert.equal(await page.eval(() => window.__stillLoaded), true);
  });

  it("fits a first run's home page into 1280 x 720, or shows that it scrolls; a size keeps its unit", async () => {
    for (const language of ["en", "he"]) {
      await openHome(home({ language, signedIn: false, downloading: true }));
      await page.eval((build) => window.__emit("cache_progress", { uuid: build, offline: true, items: { a: { item_size: 193_669, corrupt: false }, "main.unity3d": { item_size: 103_802, corrupt: false } } }), BUILD);
      await page.waitFor(() => document.querySelector("#game-files .files-progress-fill")?.style.width === "100%");
      const text = await page.eval(() => document.querySelector("#game-files .files-text").textContent.replace(/[\u2066-\u2069]/g, ""));
      assert.match(text, /290\.5\u00a0KB \/ 290\.5\u00a0KB|290\.5\u00a0KB.*290\.5\u00a0KB/, `${language}: done and total agree, each with its unit: ${text}`);
      const layout = await page.eval(() => ({
        panelBottom: document.querySelector(".title-panel").getBoundingClientRect().bottom,
        height: innerHeight,
        scrolls: document.documentElement.scrollHeight > innerHeight,
        bar: innerWidth - document.documentElement.clientWidth,
      }));
      assert.ok(layout.panelBottom <= layout.height || (layout.scrolls && layout.bar > 0), `${language}: ${JSON.stringify(layout)}`);
      await page.screenshot(`engine-home-first-run-${language}.png`);
    }
  });

  it("keeps a long build name inside its pill and the window, with all of it in the tooltip", async () => {
    for (const [kind, name] of [["one word", "X".repeat(3000)], ["600 words", Array.from({ length: 600 }, (_, i) => `word${i}`).join(" ")]]) {
      await openHome(home({ buildName: name }));
      const sizes = await page.eval(() => {
        const pill = document.querySelector(".build-pill").getBoundingClientRect();
        const panel = document.querySelector(".title-panel").getBoundingClientRect();
        return { pillRight: pill.right, pillHeight: pill.height, panelRight: panel.right, width: document.documentElement.scrollWidth, window: innerWidth, title: document.querySelector(".build-pill").title };
      });
      assert.ok(sizes.pillRight <= sizes.panelRight + 0.5 && sizes.width <= sizes.window, `${kind}: ${JSON.stringify({ ...sizes, title: undefined })}`);
      assert.ok(sizes.pillHeight < 40, `${kind}: one line`);
      assert.equal(sizes.title, name);
      if (kind === "600 words") await page.screenshot("engine-home-long-build-name.png");

      await openSettings(settings({ versions: [...BUILDS, { uuid: "31313131-4242-4353-8464-757575757575", name, total_compressed_size: 100, total_uncompressed_size: 100, main_file_info: { hash: "ee", size: 10 } }] }));
      await page.click("#tvs-tab-advanced");
      await page.click("#tvs-builds-toggle");
      await page.waitFor(() => document.querySelectorAll("#builds-table tr[data-build]").length === 3);
      const card = await page.eval(() => {
        const row = document.querySelector('#builds-table tr[data-build^="3131"]');
        const remove = row.querySelector(".tvs-remove-build").getBoundingClientRect();
        const box = document.querySelector(".tvs-builds-box").getBoundingClientRect();
        const table = document.querySelector("#builds-table").getBoundingClientRect();
        return { removeHeight: remove.height, tableRight: table.right, boxRight: box.right, rowHeight: row.getBoundingClientRect().height, width: document.documentElement.scrollWidth, window: innerWidth, title: row.querySelector(".tvs-build-name").title };
      });
      assert.ok(card.removeHeight <= 60, `${kind}: the remove button is ${card.removeHeight} pixels tall`);
      assert.ok(card.tableRight <= card.boxRight + 0.5 && card.width <= card.window, `${kind}: ${JSON.stringify({ ...card, title: undefined })}`);
      assert.ok(card.rowHeight <= 200, `${kind}: the row is ${card.rowHeight} pixels tall`);
      assert.equal(card.title, name);
      if (kind === "600 words") {
        await page.eval(() => document.querySelector('#builds-table tr[data-build^="3131"]').scrollIntoView({ block: "center" }));
        await page.screenshot("engine-settings-builds-long-name.png");
      }
    }
  });

  it("keeps the notices clear of Back in right to left, at the left edge", async () => {
    for (const [language, side] of [["he", "left"], ["en", "right"]]) {
      await openSettings(settings({ language }));
      await page.click('#tvs-graphics_quality [data-key="ultra"]');
      await page.click("#tvs-apply");
      await page.waitFor(() => !!document.querySelector(".alert-toast"));
      const toast = await page.rect(".alert-toast");
      const back = await page.rect("#tvs-back");
      assert.equal(overlaps(toast, back), false, `${language}: the notice covers Back (${JSON.stringify({ toast, back })})`);
      if (side === "left") assert.ok(toast.x <= 20, `${language}: at the left edge (${toast.x})`);
      else assert.ok(toast.right >= 1260, `${language}: at the right edge (${toast.right})`);
      await page.screenshot(`engine-settings-notice-${language}.png`);
    }
  });

  it("switches tab with Enter on a focused tab of the add-build dialog, and submits with Enter from a field", async () => {
    await openSettings(settings({ imports: { "/srv/spring.json": { uuid: "12121212-3434-4565-8787-909090909090", name: "Spring" } } }));
    await page.click("#tvs-tab-advanced");
    await page.click("#tvs-builds-toggle");
    await page.click(".tvs-add-build");
    await dialogShown(".tvs-add-build-dialog");
    await page.fill("#editManifestPath", "/srv/spring.json");
    await page.focus("#add-build-tabs [data-key='manual']");
    await page.press("Enter");
    await page.waitFor(() => !!document.querySelector("#editName"));
    assert.equal(await page.eval(() => document.activeElement?.dataset.key), "manual", "the focus stays on the tab");
    assert.equal(await page.eval(() => window.__calls.filter((c) => c.name === "import_version").length), 0);
    await page.focus("#add-build-tabs [data-key='import']");
    await page.press("Enter");
    await page.waitFor(() => !!document.querySelector("#editManifestPath"));
    await page.focus("#editManifestPath");
    await page.press("Enter");
    await page.waitFor(() => !document.querySelector(".tvs-add-build-dialog"));
    assert.deepEqual(await page.eval(() => window.__calls.filter((c) => c.name === "import_version").map((c) => c.args.uri)), ["/srv/spring.json"]);
  });

  it("scales both pages to the smallest window and to a large one", async () => {
    try {
      await page.resize(854, 480);
      await openHome(home({ signedIn: false }));
      assert.equal(await page.eval(() => document.querySelector(".title-content").dataset.scale), String(480 / 720));
      await page.screenshot("engine-home-854x480.png");
      // This engine gives the boxes inside a zoomed element unzoomed: the panel ends on screen at
      // its bottom times the zoom.
      const bottom = await page.eval(() => document.querySelector(".title-panel").getBoundingClientRect().bottom * Number(document.querySelector(".title-content").style.zoom));
      assert.ok(bottom <= 480, `the panel ends at ${bottom}`);
      await openSettings(settings());
      assert.equal(Number(await page.eval(() => document.querySelector(".tvs-settings").dataset.scale)).toFixed(3), "0.667");
      assert.equal(await page.eval(() => document.documentElement.scrollWidth <= innerWidth && document.documentElement.scrollHeight <= innerHeight), true, "the frame fits the window");
      await page.screenshot("engine-settings-854x480.png");
      await page.resize(1600, 900);
      await page.waitFor(() => document.querySelector(".tvs-settings").dataset.scale === "1.25");
      assert.deepEqual(await page.eval(() => [document.querySelector(".tvs-settings").style.width, getComputedStyle(document.querySelector(".tvs-settings")).zoom]), ["1280px", "1.25"]);
    } finally {
      await page.resize(1280, 720);
    }
  });

  it("stacks a question above the sign-in dialog, its backdrop included", async () => {
    const HOME = ACCOUNT_SERVERS[0].uuid;
    await openSettings(settings({ emailRequired: [HOME] }));
    await page.click("#tvs-tab-account");
    await page.click(`.tvs-account[data-server="${HOME}"] .tvs-login`);
    await dialogShown(".tvs-login-dialog");
    await page.click("#login-tabs [data-key='register']");
    for (const [field, text] of [["#newUsername", "ada_2"], ["#newPassword", "correct horse"], ["#confirmPassword", "correct horse"], ["#email", "ada@mail.example"]]) await page.fill(field, text);
    await page.click(".tvs-login-dialog .tvs-dialog-submit");
    await dialogShown(".confirm-dialog");
    const hits = await page.eval(() => {
      const question = document.querySelector(".confirm-dialog .modal-content").getBoundingClientRect();
      const login = document.querySelector(".tvs-login-dialog .modal-content").getBoundingClientRect();
      const at = (x, y) => document.elementFromPoint(x, y);
      const z = (e) => Number(getComputedStyle(e).zIndex);
      const backdrop = document.querySelector(".modal.confirm-dialog").previousElementSibling;
      return {
        question: !!at(question.x + question.width / 2, question.y + question.height / 2)?.closest(".confirm-dialog"),
        corner: !!at(login.x + 8, login.y + 8)?.closest(".confirm-dialog"),
        // the question's backdrop dims the sign-in dialog: it stands above it
        backdrop: backdrop.classList.contains("modal-backdrop") && z(backdrop) > z(document.querySelector(".modal.tvs-login-dialog")),
      };
    });
    assert.deepEqual(hits, { question: true, corner: true, backdrop: true });
    await page.screenshot("engine-settings-register-note.png");
    await closeDialogs().catch(() => undefined);
  });

  // Every page and dialog, as the launcher's window shows them, in each theme (the launcher's own
  // keeps the plain names). A theme is the root's attributes, set here as the pages set them.
  it("takes the screenshots of every page and dialog in English and Hebrew", async () => {
    const THEMES = ["tervane", "dark", "halloween", "light"];
    const showTheme = (theme) =>
      page.eval((name) => {
        document.documentElement.setAttribute("data-hv-theme", name);
        document.documentElement.setAttribute("data-bs-theme", name === "light" ? "light" : "dark");
        return true;
      }, theme);
    const taken = [];
    const shot = async (name, language) => {
      for (const theme of THEMES) {
        await showTheme(theme);
        taken.push(await page.screenshot(theme === "tervane" ? `engine-${name}-${language}.png` : `engine-${name}-${language}-${theme}.png`));
      }
      await showTheme("tervane");
    };
    for (const language of ["en", "he"]) {
      // The home page and its dialogs.
      await openHome(home({ language, signedIn: language === "en", downloading: language === "he" }));
      await shot("home", language);
      await page.click("#title-version");
      await dialogShown(".about-dialog");
      await page.waitFor(() => document.querySelector(".about-versions")?.textContent.includes("(linux)"));
      await shot("home-about", language);
      await closeDialogs();
      await openHome(home({ language, get_versions_for_server: [WINTER, BUILD] }));
      await page.click("#title-play");
      await dialogShown(".version-picker");
      await shot("home-version-picker", language);
      await closeDialogs();

      // The settings page, section by section, and its dialogs.
      await openSettings(settings({ language }));
      for (const section of ["graphics", "launcher", "account", "advanced"]) {
        await page.click(`#tvs-tab-${section}`);
        if (section === "account") await page.waitFor(() => document.querySelectorAll("#auth-table .tvs-account").length === 3 && !document.querySelector("#auth-table .tvs-account-spinner"));
        if (section === "advanced") {
          await page.click("#tvs-builds-toggle");
          await page.waitFor(() => document.querySelectorAll("#builds-table tr[data-build]").length === 2);
        }
        await shot(`settings-${section}`, language);
      }
      await page.eval(() => document.querySelector("#builds-table").scrollIntoView({ block: "center" }));
      await shot("settings-builds", language);
      await page.click("#tvs-profile-add");
      await dialogShown(".tvs-profile-dialog");
      await page.waitFor(() => document.querySelector(".tvs-profile-dialog .modal-body").textContent.includes("extracted"));
      await shot("settings-launch-profile", language);
      await page.click(".tvs-profile-cancel");
      await page.waitFor(() => !document.querySelector(".modal.show"));
      await page.click(".tvs-add-build");
      await dialogShown(".tvs-add-build-dialog");
      await shot("settings-add-build", language);
      await closeDialogs();
      await page.click('#builds-table tr[data-build="' + WINTER + '"] .tvs-remove-build');
      await dialogShown(".tvs-remove-build-dialog");
      await shot("settings-remove-build", language);
      await closeDialogs();
      await page.click("#tvs-reset-game");
      await dialogShown(".confirm-dialog");
      await shot("settings-confirm", language);
      await closeDialogs();

      await page.click("#tvs-tab-account");
      await page.click(`.tvs-account[data-server="00000000-0000-4000-8000-0000000d0001"] .tvs-login`);
      await dialogShown(".tvs-login-dialog");
      await shot("settings-login", language);
      await page.click("#login-tabs [data-key='register']");
      await page.waitFor(() => !!document.querySelector("#newUsername"));
      await shot("settings-register", language);
      await page.click("#login-tabs [data-key='login']");
      await page.click(".tvs-forgot-link");
      await dialogShown(".tvs-forgot-dialog");
      await shot("settings-forgot-password", language);
      await closeDialogs();
      await page.click(`.tvs-account[data-server="${SIGNED_IN}"] .tvs-manage`);
      await dialogShown(".tvs-manage-dialog");
      await shot("settings-manage-account", language);
      await closeDialogs();

      // Unsaved changes, and the question on leaving with them.
      await page.click("#tvs-tab-graphics");
      await page.click('#tvs-graphics_quality [data-key="ultra"]');
      await page.click("#tvs-back");
      await dialogShown(".confirm-dialog");
      await shot("settings-leave", language);
      await closeDialogs();
    }
    assert.equal(taken.length, 2 * 17 * THEMES.length);
    assert.deepEqual(page.errors, []);
  });
});
