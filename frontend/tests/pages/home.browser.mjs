// Browser tests of the launcher's home page, built as the launcher embeds it, with the fake
// launcher bridge recording every call.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { calls, openPage, requiredDir, SHOTS, startBrowser } from "./browser.mjs";
import { gameDefaults, launcherDefaults } from "./settings-fake.mjs";

const DIST = requiredDir("TERVANE_FRONTEND_DIST");
const OFFICIAL = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
const OTHER = "5a0f4f0e-9d6b-4f43-9a57-2b4c1d9e7a10";
const BUILD = "001137cc-8d6e-47a9-9861-c8ed383f3140";
const WINTER = "0f2e7c1a-3b44-4a8e-9b0d-6d5f4e3c2b1a";
const SPRING = "9c8b7a65-4321-4fed-8cba-0123456789ab";
const ENDPOINT = "127.0.0.1:7443";

const launcher = (over = {}) => ({
  language: "en",
  theme: "tervane",
  check_for_updates: false,
  enable_easter_eggs: false,
  launch_behavior: "hide",
  ...over,
});

const officialServer = (over = {}) => ({ uuid: OFFICIAL, description: "Tervane", endpoint: ENDPOINT, trusted: true, ...over });

function home(over = {}) {
  return {
    reload_state: null,
    get_config: { launcher: launcher(), game: {} },
    get_versions: {
      versions: [
        { uuid: BUILD, name: "Tervane 1.4", description: "The first build", total_compressed_size: 4026531840 },
        { uuid: WINTER, name: "Winter", description: "Snow everywhere", total_compressed_size: 1000 },
        { uuid: SPRING, name: "Spring", total_compressed_size: 1000 },
      ],
      filenames: {},
    },
    get_servers: { servers: [officialServer(), { uuid: OTHER, description: "Elsewhere", ip: "127.0.0.1:23000", version: WINTER, trusted: false }], favorites: [] },
    get_tervane_info: { official_server_uuid: OFFICIAL, official_build_uuid: BUILD, website_url: `https://${ENDPOINT}` },
    get_versions_for_server: [BUILD],
    prepare_game_files: true,
    get_session: { username: "ada", session_token: "session-1" },
    get_player_count_for_server: 42,
    is_debug_mode: false,
    should_use_custom_titlebar: false,
    take_pending_activations: [],
    prep_launch: null,
    do_launch: 0,
    ...over,
  };
}

let browser;
before(async () => {
  browser = await startBrowser([["/", DIST]]);
});
after(async () => {
  await browser?.stop();
});

// Server pictures find no server unless a test answers them (a later route wins).
const open = (commands, options = {}) =>
  openPage(browser, "/index.html", commands, {
    ...options,
    before: async (page) => {
      await page.route(/\/launcher\/(logo|background)\.png/, (route) => route.abort());
      await options.before?.(page);
    },
  });
const names = (page, filter = () => true) => page.evaluate(() => window.__calls.map((c) => ({ kind: c.kind, name: c.name, args: c.args }))).then((l) => l.filter(filter));
const waitCall = (page, name, count = 1) => page.waitForFunction(([n, k]) => window.__calls.filter((c) => c.name === n).length >= k, [name, count]);
const toasts = (page) => page.locator(".alert-toast .alert-text").allInnerTexts();
// From here on the page's time moves only when the test moves it.
const pause = async (page) => page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
const plain = (text) => text.replace(/[\u2066-\u2069]/g, "");
// Taken once the fonts are in and every transition has ended (the pulsing dot runs for ever).
const shot = async (page, name) => {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForFunction(() => document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity));
  await page.screenshot({ path: path.join(SHOTS, name) });
};

describe("the home page", () => {
  it("starts up in order, then shows the title screen of the official server", async () => {
    const page = await open(home({ get_versions_for_server: [WINTER, BUILD] }));
    const startUp = await names(page, (c) => c.name !== "should_use_custom_titlebar" && c.name !== "get_player_count_for_server");
    assert.deepEqual(startUp, [
      { kind: "op", name: "app|name", args: {} }, // the title bar's, as it mounts
      { kind: "listen", name: "alert", args: {} },
      { kind: "listen", name: "cache_progress", args: {} },
      { kind: "listen", name: "game_files_done", args: {} },
      { kind: "op", name: "app|name", args: {} },
      { kind: "op", name: "app|version", args: {} },
      { kind: "command", name: "reload_state", args: {} },
      { kind: "command", name: "get_config", args: {} },
      { kind: "command", name: "get_versions", args: {} },
      { kind: "command", name: "get_servers", args: {} },
      { kind: "command", name: "get_tervane_info", args: {} },
      // the version picker follows the newly selected server, then start-up asks for the build
      { kind: "command", name: "get_versions_for_server", args: { uuid: OFFICIAL } },
      { kind: "command", name: "get_versions_for_server", args: { uuid: OFFICIAL } },
      { kind: "command", name: "get_versions", args: {} },
      // the server's last build is the one prepared
      { kind: "command", name: "prepare_game_files", args: { uuid: BUILD } },
      { kind: "command", name: "get_session", args: { serverUuid: OFFICIAL } },
      { kind: "command", name: "is_debug_mode", args: {} },
      { kind: "op", name: "window|show", args: {} },
      { kind: "op", name: "window|set_focus", args: {} },
      { kind: "listen", name: "activation_pending", args: {} },
      { kind: "command", name: "take_pending_activations", args: {} },
    ]);
    assert.deepEqual((await calls(page, "get_player_count_for_server")).map((c) => c.args), [{ uuid: OFFICIAL }]);
    await page.locator("#title-play").waitFor();
    assert.equal(await page.locator(".title-welcome").innerText(), "Welcome back, ada");
    assert.equal(await page.locator("#server-status .status-text").innerText(), "Server online · 42 playing");
    assert.equal(await page.locator("#server-status .build-pill").innerText(), "Tervane 1.4");
    assert.equal(await page.locator("#game-files").innerText(), "Game files ready");
    assert.equal(await page.locator("#title-play").isEnabled(), true);
    assert.equal(await page.locator("#title-version").innerText(), "v0.9.1");
    assert.equal(await page.locator(".title-subtitle").innerText(), "AN ARDENTIS SERVER");
    assert.equal(await page.locator("#loading-screen").count(), 0);
    assert.equal(await page.locator("#titlebar").count(), 0, "the custom title bar stays off");
    // The style sheets came in the order that lets the own rules win.
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(11, 16, 32)");
    assert.deepEqual(await toasts(page), []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("polls the player count every minute and shows a failure as offline until the next answer", async () => {
    const page = await open(home({ get_player_count_for_server: { __seq: [7, { __error: "API error 502: Bad Gateway [https://x/status]" }, 9] } }), { clock: true });
    const status = page.locator("#server-status .status-text");
    await page.waitForFunction(() => document.querySelector("#server-status")?.classList.contains("online"));
    assert.equal(await status.innerText(), "Server online · 7 playing");
    await pause(page);
    await page.clock.runFor(58_000);
    assert.equal((await calls(page, "get_player_count_for_server")).length, 1);
    await page.clock.runFor(1_000);
    await page.waitForFunction(() => document.querySelector("#server-status")?.classList.contains("offline"));
    assert.equal(await status.innerText(), "Server offline");
    await page.clock.runFor(60_000);
    await page.waitForFunction(() => document.querySelector("#server-status")?.classList.contains("online"));
    assert.equal(await status.innerText(), "Server online · 9 playing");
    await page.close();
  });

  it("keeps the starting screen with the error when the launcher's state does not load", async () => {
    const page = await open(home({ reload_state: { __error: "settings.json: expected a value at line 1" } }), { until: "failed" });
    assert.deepEqual(await toasts(page), ["Error during init (settings.json: expected a value at line 1)"]);
    assert.equal(await page.locator(".alert-toast").getAttribute("data-variant"), "danger");
    assert.equal(await page.locator("#loading-screen").isVisible(), true, "the overlay stays");
    assert.equal(await page.locator("#title-screen").count(), 0);
    const after = (await names(page, (c) => c.kind !== "listen")).map((c) => c.name);
    assert.deepEqual(after.slice(after.indexOf("reload_state")), ["reload_state", "log|log", "window|show", "window|set_focus"]);
    await page.close();
  });

  it("shows a pre-release warning and logs notices it makes itself, but not the launcher's alerts", async () => {
    const page = await open(home({ "app|version": "1.0.0-beta.2", get_config: { launcher: launcher({ language: "he" }), game: {} } }));
    assert.deepEqual(await toasts(page), ["זוהי גרסת טרום-הפצה (\u20681.0.0-beta.2\u2069)"], "in the language of the settings");
    const logged = (await calls(page, "log|log")).map((c) => c.args);
    assert.equal(logged.length, 1);
    assert.equal(logged[0].level, "warn");
    assert.equal(logged[0].message, "זוהי גרסת טרום-הפצה (1.0.0-beta.2)");
    assert.equal(await page.locator(".alert-toast").getAttribute("data-variant"), "warning");

    for (const [variant, shown] of [["info", "primary"], ["error", "danger"], ["warning", "warning"], ["success", "success"], ["notice", "notice"]]) {
      await page.evaluate(([v]) => window.__emit("alert", { variant: v, message: `from the launcher: ${v}` }), [variant]);
      const toast = page.locator(".alert-toast").first();
      assert.equal(await toast.locator(".alert-text").innerText(), `from the launcher: ${variant}`);
      assert.equal(await toast.getAttribute("data-variant"), shown);
    }
    assert.equal((await calls(page, "log|log")).length, 1, "the launcher logged its alerts already");
    await page.close();
  });

  // The launch: the delay prep_launch asks for, the window during the game, and the end.
  const launches = [
    { name: "waits 3 s, hides the window, thanks", delay: 3, exit: 0, behavior: "hide", hidden: true, notice: null },
    { name: "a delay of 0 waits not at all", delay: 0, exit: 0, behavior: "quit", hidden: true, notice: null },
    { name: "a negative delay waits not at all", delay: -4, exit: 0, behavior: "hide", hidden: true, notice: null },
    { name: "no delay; stay open keeps the window; a crash", delay: null, exit: 3221225477, behavior: "stay_open", hidden: false, notice: "Game crashed (exit code 0xC0000005). See game logs for more details." },
  ];
  for (const c of launches) {
    it(`launches: ${c.name}`, async () => {
      const page = await open(home({ prep_launch: c.delay, do_launch: { __hold: "game" }, get_config: { launcher: launcher({ launch_behavior: c.behavior }), game: {} } }), { clock: true });
      await pause(page);
      await page.locator("#title-play").click();
      await waitCall(page, "prep_launch");
      assert.deepEqual((await calls(page, "prep_launch")).map((x) => x.args), [{ serverUuid: OFFICIAL, versionUuid: BUILD, sessionToken: "session-1" }]);
      if (c.delay > 0) {
        await page.clock.runFor(c.delay * 1000 - 1);
        assert.equal((await calls(page, "do_launch")).length, 0, "started before the delay was over");
        assert.equal(await page.locator("#loading-screen").isVisible(), true, "the launch's spinner shows while waiting");
        await page.clock.runFor(1);
      }
      await waitCall(page, "do_launch");
      assert.deepEqual((await calls(page, "do_launch")).map((x) => x.args), [{ sessionToken: "session-1" }]);
      const windowOps = async () => (await names(page, (x) => x.name.startsWith("window|"))).map((x) => x.name);
      assert.deepEqual(await windowOps(), ["window|show", "window|set_focus", ...(c.hidden ? ["window|hide"] : [])]);
      await page.evaluate((code) => window.__release("game", code), c.exit);
      await page.waitForFunction(() => document.querySelector(".title-subtitle")?.textContent === "Thanks for playing!");
      await page.waitForFunction(() => window.__calls.filter((x) => x.name === "window|show").length === 2);
      assert.deepEqual(await windowOps(), ["window|show", "window|set_focus", ...(c.hidden ? ["window|hide"] : []), "window|show", "window|set_focus"]);
      const texts = await toasts(page);
      assert.deepEqual(texts.filter((x) => !x.startsWith("Logged in as")), c.notice ? [c.notice] : []);
      if (c.notice) {
        const logged = (await calls(page, "log|log")).map((x) => x.args);
        assert.deepEqual(logged.at(-1), { level: "error", message: "Game crashed with exit code 0xC0000005" });
        assert.equal(await page.locator(".alert-toast", { hasText: "Game crashed" }).locator(".btn").count(), 0, "a release offers no log collection");
      }
      assert.equal(await page.locator("#loading-screen").count(), 0);
      await page.close();
    });
  }

  it("offers the log collection in a pre-release's crash notice", async () => {
    const page = await open(home({ "app|version": "1.0.0-beta.2", do_launch: 1, create_log_package: "/home/ada/.local/share/tervane/logs_1767000000.zip" }));
    await page.locator("#title-play").click();
    const crash = page.locator(".alert-toast", { hasText: "Game crashed (exit code 0x1)" });
    await crash.waitFor();
    await crash.locator(".btn", { hasText: "Collect Diagnostic Logs" }).click();
    await page.locator(".alert-toast", { hasText: "Log package created: /home/ada/.local/share/tervane/logs_1767000000.zip" }).waitFor();
    assert.equal((await calls(page, "create_log_package")).length, 1);
    await page.close();
  });

  it("reports a failed launch and shows the window again", async () => {
    const page = await open(home({ prep_launch: { __error: "Version not found" } }));
    await page.locator("#title-play").click();
    await page.locator(".alert-toast", { hasText: "Failed to launch (Version not found)" }).waitFor();
    assert.equal((await calls(page, "do_launch")).length, 0);
    await page.waitForFunction(() => window.__calls.filter((x) => x.name === "window|show").length === 2);
    await page.close();
  });

  // Play on a server whose entry names no build: the builds the server offers decide.
  const pickerCases = [
    { name: "no build offered: the picker, with nothing to choose", offered: [], radios: [], choose: null },
    { name: "exactly one build offered: launched without asking", offered: [WINTER], radios: null, launched: WINTER },
    { name: "several: the picker lists the known ones", offered: [WINTER, "aaaaaaaa-0000-4000-8000-000000000000", SPRING], radios: ["Winter: Snow everywhere", "Spring"], choose: SPRING },
  ];
  for (const c of pickerCases) {
    it(`picks the version: ${c.name}`, async () => {
      const page = await open(home({ get_versions_for_server: c.offered }));
      await page.locator("#title-play").click();
      if (c.radios === null) {
        await waitCall(page, "prep_launch");
        assert.equal((await calls(page, "prep_launch"))[0].args.versionUuid, c.launched);
        assert.equal(await page.locator(".version-picker").count(), 0);
        await page.close();
        return;
      }
      const picker = page.locator(".version-picker");
      await picker.waitFor();
      assert.equal(await picker.locator(".modal-title").innerText(), "Select Game Version");
      assert.match(await picker.locator(".modal-body p").innerText(), /^The server Tervane supports multiple game versions\. Please select a version to use\.$/);
      assert.deepEqual(await picker.locator(".form-check-label").allInnerTexts(), c.radios);
      const select = picker.locator(".picker-select");
      assert.equal(await select.isDisabled(), true);
      assert.equal(await page.locator("#title-play").isEnabled(), true, "no longer connecting");
      if (!c.choose) {
        await picker.locator(".picker-cancel").click();
        await picker.waitFor({ state: "detached" });
        assert.equal((await calls(page, "prep_launch")).length, 0);
        await page.close();
        return;
      }
      await picker.locator(`#picker-${c.choose}`).check();
      await select.click();
      await picker.waitFor({ state: "detached" });
      await waitCall(page, "prep_launch");
      assert.deepEqual((await calls(page, "update_server")).map((x) => x.args), [{ serverEntry: { ...officialServer(), version: c.choose, trusted: false } }]);
      assert.equal((await calls(page, "prep_launch"))[0].args.versionUuid, c.choose);
      await page.close();
    });
  }

  it("a sign-in without remember plays once; a later launch link asks to sign in again", async () => {
    const page = await open(
      home({
        get_session: { __seq: [{ __error: "Not logged in" }, { username: "ada", session_token: "once" }, { __error: "Not logged in" }] },
        do_login: null,
      }),
    );
    const submit = page.locator("#title-submit");
    assert.equal(await submit.isDisabled(), true);
    await page.locator("#title-username").fill("  ada  ");
    assert.equal(await submit.isDisabled(), true, "a password is needed too");
    await page.locator("#title-password").fill("correct horse");
    await page.locator("#title-remember").uncheck();
    await page.locator("#title-password").press("Enter");
    await waitCall(page, "do_launch");
    assert.deepEqual((await calls(page, "do_login")).map((c) => c.args), [{ serverUuid: OFFICIAL, username: "ada", password: "correct horse", remember: false }]);
    assert.deepEqual((await calls(page, "prep_launch")).map((c) => c.args), [{ serverUuid: OFFICIAL, versionUuid: BUILD, sessionToken: "once" }]);
    await page.locator(".alert-toast", { hasText: "Logged in as ada" }).waitFor();
    assert.equal(await page.locator("#title-password").inputValue(), "", "the password field is emptied");
    assert.equal(await page.locator("#title-username").count(), 1, "the sign-in form stays");
    assert.equal((await calls(page, "log|log")).some((c) => c.args.message.includes("correct horse")), false);

    // Activations that are not for the official server change nothing.
    await page.evaluate(([other]) => {
      window.__commands.take_pending_activations = { __seq: [[{ type: "add_server", payload: { endpoint: "127.0.0.1:9" } }, { type: "launch_server", payload: other }], []] };
      window.__emit("activation_pending", null);
    }, [OTHER]);
    await waitCall(page, "take_pending_activations", 2);
    await page.evaluate(([official]) => {
      window.__commands.take_pending_activations = { __seq: [[{ type: "launch_server", payload: official }], []] };
      window.__emit("activation_pending", null);
    }, [OFFICIAL]);
    await page.locator(".alert-toast", { hasText: "Please log in again." }).waitFor();
    assert.equal(await page.locator(".alert-toast", { hasText: "Please log in again." }).getAttribute("data-variant"), "primary");
    assert.equal((await calls(page, "get_session")).length, 3);
    assert.equal((await calls(page, "prep_launch")).length, 1);
    await page.close();
  });

  it("remembers a sign-in, then forgets it on log out", async () => {
    const page = await open(home({ get_session: { __seq: [{ __error: "Not logged in" }, { username: "bo", session_token: "s" }] }, do_login: null, do_logout: null }));
    await page.locator("#title-username").fill("bo");
    await page.locator("#title-password").fill("12345678");
    await page.locator("#title-submit").click();
    await page.locator(".title-welcome", { hasText: "Welcome back, bo" }).waitFor();
    await page.locator("#title-logout").click();
    await page.locator("#title-username").waitFor();
    assert.deepEqual((await calls(page, "do_logout")).map((c) => c.args), [{ serverUuid: OFFICIAL }]);
    await page.close();
  });

  it("reports a refused sign-in and keeps the form", async () => {
    const page = await open(home({ get_session: { __error: "Not logged in" }, do_login: { __error: "Incorrect username or password" } }));
    await page.locator("#title-username").fill("ada");
    await page.locator("#title-password").fill("wrong");
    await page.locator("#title-submit").click();
    await page.locator(".alert-toast", { hasText: "Failed to log in (Incorrect username or password)" }).waitFor();
    assert.equal((await calls(page, "prep_launch")).length, 0);
    assert.equal(await page.locator("#title-submit").isDisabled(), true, "the password was emptied");
    await page.close();
  });

  it("follows the game files' job: progress of the build, the end, and Try again", async () => {
    const page = await open(home({ prepare_game_files: false, get_versions_for_server: [] }));
    const files = page.locator("#game-files");
    await files.locator(".files-text").waitFor();
    assert.equal(plain(await files.locator(".files-text").innerText()), "Downloading the game: 0% (0\u00a0B / 3.75\u00a0GB)", "a size keeps to its unit");
    assert.equal(await page.locator("#title-play").innerText(), "DOWNLOADING...");
    assert.equal(await page.locator("#title-play").isDisabled(), true);
    const items = { "main.unity3d": { item_size: 1073741824, corrupt: false, missing: false }, "b/1": { item_size: 5, corrupt: true, missing: true } };
    await page.evaluate(([build, other, items]) => {
      window.__emit("cache_progress", { uuid: build, offline: false, items: { x: { item_size: 999999999, corrupt: false } }, done: false });
      window.__emit("cache_progress", { uuid: other, offline: true, items: { x: { item_size: 999999999, corrupt: false } }, done: false });
      window.__emit("cache_progress", { uuid: build, offline: true, items, done: false });
    }, [BUILD, WINTER, items]);
    await page.waitForFunction(() => document.querySelector("#game-files .files-text")?.textContent.includes("26%"));
    assert.equal(plain(await files.locator(".files-text").innerText()), "Downloading the game: 26% (1\u00a0GB / 3.75\u00a0GB)");
    await page.evaluate((build) => window.__emit("game_files_done", { uuid: build, ok: false }), BUILD);
    await files.locator("#files-retry").waitFor();
    assert.equal(await files.locator(".files-error").innerText(), "The download stopped ()");
    await page.evaluate(() => (window.__commands.prepare_game_files = true));
    await files.locator("#files-retry").click();
    await page.waitForFunction(() => document.querySelector("#game-files")?.textContent === "Game files ready");
    assert.deepEqual((await calls(page, "prepare_game_files")).map((c) => c.args), [{ uuid: BUILD }, { uuid: BUILD }]);
    assert.equal(await page.locator("#title-play").isEnabled(), true);
    await page.close();
  });

  it("shows no game files for a build the launcher does not know, and asks for none", async () => {
    // A default build: its official build is not shipped and its server does not answer.
    const page = await open(home({
      get_versions: { versions: [], filenames: {} },
      get_versions_for_server: { __error: "Request to https://127.0.0.1/api/v1/info failed: Couldn't connect to server" },
      get_session: { __error: "Not logged in" },
    }));
    await page.waitForFunction(() => document.body.dataset.started === "true");
    assert.equal(await page.locator("#title-screen").count(), 1);
    assert.equal(await page.locator("#game-files").count(), 0);
    assert.deepEqual(await calls(page, "prepare_game_files"), []);
    assert.equal(await page.locator("#title-submit").innerText(), "LOG IN & PLAY");
    assert.deepEqual(await toasts(page), []);
    await page.close();
  });

  it("installs an offered update through the updater's progress messages, then restarts", async () => {
    const metadata = { rid: 7, currentVersion: "0.9.1", version: "1.0.0", date: "2026-12-01T00:00:00Z", body: "", rawJson: {} };
    const page = await open(
      home({
        get_config: { launcher: launcher({ check_for_updates: true }), game: {} },
        check_for_update: { version: "1.0.0", url: `https://${ENDPOINT}/guide/#start`, self_update: true, metadata },
        get_running_games: 0,
        "updater|download_and_install": { __hold: "install" },
        restart_app: null,
      }),
    );
    const offer = page.locator(".alert-toast", { hasText: "Update available: v1.0.0" });
    await offer.waitFor();
    assert.equal(await offer.getAttribute("data-variant"), "primary");
    assert.equal(await offer.locator(".btn", { hasText: "127.0.0.1" }).getAttribute("title"), `https://${ENDPOINT}/guide/#start`);
    assert.deepEqual((await calls(page, "log|log")).map((c) => c.args), [{ level: "info", message: "Update available: v1.0.0" }]);
    await offer.locator(".btn", { hasText: "Update Now" }).click();
    const dialog = page.locator(".confirm-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator(".modal-title").innerText(), "Update to v1.0.0");
    assert.equal(await dialog.locator(".modal-body").innerText(), "A launcher update to version 1.0.0 is available. Would you like to update now?");
    await dialog.locator(".confirm-ok").click();
    await waitCall(page, "updater|download_and_install");
    const [install] = await calls(page, "updater|download_and_install");
    assert.equal(install.args.rid, 7);
    const overlay = page.locator("#loading-screen .loading-text");
    assert.equal(await overlay.innerText(), "Downloading update...");
    const say = (message) => page.evaluate(([ch, m]) => window.__emit(ch, m), [install.args.onEvent, message]);
    await say({ event: "Started", data: { contentLength: 4096 } });
    await page.waitForFunction(() => document.querySelector("#loading-screen .loading-text")?.innerText.includes("0%"));
    assert.equal(await overlay.innerText(), "Downloading update: 0%\n(0 B / 4 KB)");
    await say({ event: "Progress", data: { chunkLength: 1024 } });
    await page.waitForFunction(() => document.querySelector("#loading-screen .loading-text")?.innerText.includes("25%"));
    assert.equal(await overlay.innerText(), "Downloading update: 25%\n(1 KB / 4 KB)");
    await say({ event: "Progress", data: { chunkLength: 3072 } });
    await say({ event: "Finished" });
    await page.waitForFunction(() => document.querySelector("#loading-screen .loading-text")?.innerText === "Update complete; restarting...");
    assert.equal((await calls(page, "restart_app")).length, 0, "not before the install has finished");
    await page.evaluate(() => window.__release("install", null));
    await waitCall(page, "restart_app");
    const order = (await names(page, (c) => ["get_running_games", "is_debug_mode", "updater|download_and_install", "restart_app"].includes(c.name) || (c.kind === "listen" && c.name.startsWith("updater")))).map((c) => c.name);
    // is_debug_mode's answer is kept from start-up, so the install asks nothing more.
    assert.deepEqual(order.slice(-4), ["get_running_games", install.args.onEvent, "updater|download_and_install", "restart_app"]);
    await page.close();
  });

  const updateFailures = [
    { name: "games are running", over: { get_running_games: 1 }, text: "There are currently games running. Please close them before updating." },
    { name: "the offer has no update data", metadata: null, text: "Update data missing" },
    { name: "the download fails", over: { "updater|download_and_install": { __error: "signature mismatch" } }, text: "Update failed (signature mismatch). Try updating manually from the website." },
    { name: "a debug build only downloads", over: { is_debug_mode: true, "updater|download": null }, text: "Update downloaded (dry run)" },
  ];
  for (const c of updateFailures) {
    it(`stops the update when ${c.name}`, async () => {
      const metadata = c.metadata === null ? null : { rid: 3, currentVersion: "0.9.1", version: "1.0.0", body: "", rawJson: {} };
      const page = await open(
        home({
          get_config: { launcher: launcher({ check_for_updates: true }), game: {} },
          check_for_update: { version: "1.0.0", url: `https://${ENDPOINT}/guide/#start`, self_update: true, metadata },
          get_running_games: 0,
          restart_app: null,
          ...c.over,
        }),
      );
      await page.locator(".alert-toast .btn", { hasText: "Update Now" }).click();
      await page.locator(".confirm-dialog .confirm-ok").click();
      await page.locator(".alert-toast", { hasText: c.text }).waitFor();
      assert.equal((await calls(page, "restart_app")).length, 0);
      assert.equal(await page.locator("#loading-screen").count(), 0);
      await page.close();
    });
  }

  it("warns when the update check fails", async () => {
    const page = await open(home({ get_config: { launcher: launcher({ check_for_updates: true }), game: {} }, check_for_update: { __error: "No launcher release channel at https://127.0.0.1/ yet" } }));
    const toast = page.locator(".alert-toast", { hasText: "Failed to check for updates (No launcher release channel at https://127.0.0.1/ yet)" });
    await toast.waitFor();
    assert.equal(await toast.getAttribute("data-variant"), "warning");
    await page.close();
  });

  it("shows About with the versions and collects logs from it", async () => {
    const page = await open(home({ get_platform: "windows", get_qxrunner_version: "3.1.0", get_webplayer_dll_version: "unknown", create_log_package: null }));
    await page.locator("#title-version").click();
    const about = page.locator(".about-dialog");
    await about.waitFor();
    assert.equal(await about.locator(".modal-title").innerText(), "About Tervane Launcher");
    await page.waitForFunction(() => document.querySelector(".about-versions")?.textContent.includes("(windows)"));
    assert.equal(await about.locator(".about-versions").innerText(), "Version 0.9.1 (windows)\nqxrunner version: 3.1.0\nWeb player DLL version: unknown");
    assert.equal(await about.locator(".about-website").getAttribute("title"), "Tervane website");
    await about.locator(".about-website").click();
    const upstream = about.locator(".about-upstream");
    assert.equal(await upstream.getAttribute("title"), "The Halvest Launcher on GitHub");
    await upstream.click();
    await about.locator(".about-logs").click();
    await page.locator(".alert-toast", { hasText: "Log package created" }).waitFor();
    await shot(page, "home-about-en.png");
    await about.locator(".about-close").click();
    await about.waitFor({ state: "detached" });
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.args.url), [`https://${ENDPOINT}`, process.env.TERVANE_UPSTREAM_URL || "http://127.0.0.1/source"]);
    await page.close();
  });

  it("menu: create account opens the website, settings moves to its page, exit quits or closes", async () => {
    const page = await open(home({ get_session: { __error: "Not logged in" }, quit_app: { __error: "1 running games" } }));
    await page.locator("#title-create").click();
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.args.url), [`https://${ENDPOINT}/register/`]);
    await page.locator("#title-exit").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "window|close"));
    await Promise.all([page.waitForURL(/\/settings$/), page.locator("#title-settings").click()]);
    await page.close();
  });

  it("moves to the settings page and back inside the one loaded page, and a direct load or a reload shows settings", async () => {
    const commands = home({
      get_config: { launcher: { ...launcherDefaults, enable_easter_eggs: true }, game: gameDefaults },
      get_launch_profiles: { profiles: [], default_profile: null },
      get_reshade_status: { installed: false, version: "6.8.0", folder: "/tmp/reshade", source_url: "http://127.0.0.1/reshade" },
      get_platform: "linux",
    });
    const requested = [];
    const picture = fs.readFileSync(path.join(DIST, "assets", fs.readdirSync(path.join(DIST, "assets")).find((f) => f.startsWith("logo-") && f.endsWith(".png"))));
    const page = await open(commands, {
      clock: { time: new Date("2026-10-31T20:00:00") },
      before: (p) =>
        p.route(/\/launcher\/(logo|background)\.png/, (route) => {
          requested.push(route.request().url());
          return route.fulfill({ status: 200, contentType: "image/png", body: picture });
        }),
    });
    await page.evaluate(() => (window.__stillLoaded = true));
    const startHistory = await page.evaluate(() => history.length);
    const settingsShown = () => page.waitForFunction(() => document.body.dataset.started === "true" && !!document.querySelector(".tvs-settings"));
    const homeShown = () => page.waitForFunction(() => document.body.dataset.started === "true" && !!document.querySelector("#title-screen"));
    await page.locator("#title-settings").click();
    await settingsShown();
    assert.equal(new URL(page.url()).pathname, "/settings");
    assert.equal(await page.evaluate(() => window.__stillLoaded), true, "the page was not loaded again");
    assert.equal(await page.evaluate(() => history.length), startHistory + 1);
    assert.equal(await page.locator("img[data-spiderweb]").count(), 2, "the decorations stay on the settings page");
    assert.equal(await page.locator("#title-screen").count(), 0);

    await page.locator("#tvs-back").click();
    await homeShown();
    assert.equal(new URL(page.url()).pathname, "/index.html", "Back is one step");
    assert.equal(await page.evaluate(() => window.__stillLoaded), true);
    assert.equal(await page.locator("img[data-spiderweb]").count(), 2, "started again, not twice");
    assert.equal((await calls(page, "get_tervane_info")).length, 1, "the cached answer is kept");
    assert.equal(requested.length, 2, "the server's pictures are not asked for again");
    assert.equal(new Set(requested.map((u) => new URL(u).searchParams.get("seed"))).size, 1);
    await page.goForward();
    await settingsShown();
    await page.goBack();
    await homeShown();

    // A direct load and a reload of the settings address start on the settings page.
    await page.goto(`${browser.base}/settings`);
    await settingsShown();
    assert.equal(await page.evaluate(() => window.__stillLoaded), undefined);
    await page.reload();
    await settingsShown();
    assert.equal(new URL(page.url()).pathname, "/settings");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("asks for server pictures over https only and shows the official server's once loaded", async () => {
    const requested = [];
    const logo = fs.readFileSync(path.join(DIST, "assets", fs.readdirSync(path.join(DIST, "assets")).find((f) => f.startsWith("logo-") && f.endsWith(".png"))));
    const page = await open(home({ get_servers: { servers: [officialServer(), { uuid: OTHER, description: "Elsewhere", endpoint: "127.0.0.1:8443", trusted: false }], favorites: [] } }), {
      before: (p) =>
        p.route(/\/launcher\/(logo|background)\.png/, (route) => {
          requested.push(route.request().url());
          return route.fulfill({ status: 200, contentType: "image/png", body: logo });
        }),
    });
    const serverLogo = page.locator("img.server-logo");
    await serverLogo.waitFor();
    assert.equal(await serverLogo.getAttribute("alt"), "Tervane Logo");
    assert.equal(await page.locator(".theme-logo").count(), 0);
    await page.waitForFunction(() => document.querySelectorAll(".server-background:not(.hidden)").length === 1);
    assert.equal(await page.locator(".server-background:not(.hidden)").getAttribute("data-server"), OFFICIAL);
    assert.equal(requested.length, 4, "every endpoint server's logo and background");
    for (const url of requested) assert.match(url, /^https:\/\/127\.0\.0\.1:(7443|8443)\/launcher\/(logo|background)\.png\?seed=\d+(\.\d+)?$/);
    await page.close();
  });

  it("starts the seasonal decorations after start-up only when easter eggs are on", async () => {
    for (const [eggs, webs] of [[true, 2], [false, 0]]) {
      const page = await open(home({ get_config: { launcher: launcher({ enable_easter_eggs: eggs }), game: {} } }), { clock: { time: new Date("2026-10-31T20:00:00") } });
      assert.equal(await page.locator("img[data-spiderweb]").count(), webs);
      assert.equal(await page.evaluate(() => document.documentElement.dataset.hvTheme), eggs ? "halloween" : "tervane");
      await page.close();
    }
  });

  it("shows the loading overlay from the page file itself before any script runs", async () => {
    const page = await browser.context.newPage();
    await page.route(/\.js$/, (route) => route.abort());
    await page.goto(`${browser.base}/index.html`);
    const overlay = page.locator("#loading-screen");
    assert.equal(await overlay.isVisible(), true);
    assert.equal(await overlay.locator("#loading-screen-bg").evaluate((e) => getComputedStyle(e).opacity), "0.5");
    assert.equal(await overlay.locator(".spinner-border").isVisible(), true);
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dataset.bsTheme, document.documentElement.dataset.hvTheme]), ["en", "dark", "tervane"]);
    await page.close();
  });

  it("screenshots: English, Hebrew right to left, the halloween theme, the smallest window", async () => {
    const cases = [
      { file: "home-en.png", commands: home() },
      { file: "home-he.png", commands: home({ get_config: { launcher: launcher({ language: "he" }), game: {} }, get_session: { __error: "Not logged in" }, prepare_game_files: false }), he: true },
      { file: "home-halloween.png", commands: home({ get_config: { launcher: launcher({ enable_easter_eggs: true }), game: {} } }), clock: { time: new Date("2026-10-28T20:00:00") } },
      { file: "home-854x480.png", commands: home({ get_session: { __error: "Not logged in" } }), viewport: { width: 854, height: 480 } },
    ];
    for (const c of cases) {
      const page = await open(c.commands, { clock: c.clock, viewport: c.viewport });
      if (c.he) {
        assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["he", "rtl"]);
        await page.evaluate((build) => window.__emit("cache_progress", { uuid: build, offline: true, items: { a: { item_size: 1610612736, corrupt: false } } }), BUILD);
        await page.waitForFunction(() => document.querySelector("#game-files .files-progress-fill")?.style.width === "40%");
        assert.equal(await page.locator("#title-submit").innerText(), "מורידים...");
      }
      if (c.viewport) {
        const box = await page.locator(".title-panel").boundingBox();
        assert.ok(box.y + box.height <= c.viewport.height, `the panel fits the window (ends at ${box.y + box.height})`);
        assert.equal(await page.locator(".title-content").getAttribute("data-scale"), String(480 / 720));
      }
      await page.evaluate(() => window.__emit("alert", { variant: "info", message: "Game files verified" }));
      await shot(page, c.file);
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("asked nothing of any host but loopback", () => {
    assert.deepEqual(browser.offLoopback, []);
  });
});
