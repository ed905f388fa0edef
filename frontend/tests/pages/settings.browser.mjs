// Browser tests of the built settings page: Debian's chromium, driven by playwright-core, loads it
// from a static server on loopback, with a fake launcher that keeps its settings and profiles
// between calls the way the launcher does.
//   TERVANE_FRONTEND_DIST   the launcher's built pages
//   TERVANE_FRONTEND_SHOTS  where the screenshots go
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { requiredDir, SHOTS, startBrowser } from "./browser.mjs";
import { actionBar, calls, commandNames, confirmDialog, dot, gameDefaults, launcherDefaults, NATIVE, notices, openSettings, option, row, saved, settled, tab, toasts, toggle, WINE } from "./settings-fake.mjs";

let browser;
before(async () => {
  browser = await startBrowser([["/", requiredDir("TERVANE_FRONTEND_DIST")]]);
});
after(async () => {
  await browser?.stop();
});

const open = (over, options) => openSettings(browser, over, options);

// Each test has a page and a fake launcher of its own, so they run side by side.
describe("the settings page", { concurrency: 4 }, () => {
  it("loads the saved settings, counts edits per section and forgets an edit taken back", async () => {
    const page = await open();
    const loadSequence = ["reload_state", "get_launch_profiles", "get_config"];
    assert.deepEqual((await commandNames(page)).filter((n) => loadSequence.includes(n)), loadSequence);
    assert.equal(await page.locator("#loading-screen").count(), 0);
    assert.equal(await page.locator("#tvs-panel-graphics").isVisible(), true);
    assert.equal(await page.locator("#tvs-panel-advanced").count(), 1, "every panel is built");
    assert.equal(await actionBar(page).count(), 0);
    assert.equal(await page.locator('[data-card="debug"]').count(), 0, "the debug card needs debug mode");
    const builds = page.locator("#tvs-builds-toggle");
    assert.deepEqual([await builds.textContent(), await builds.getAttribute("aria-expanded"), await page.locator("#tvs-game-builds").evaluate((e) => e.hidden)], ["Show", "false", true]);
    const slotHidden = () => page.locator("#tvs-game-builds").evaluate((e) => e.hidden);
    await tab(page, "advanced").click();
    await builds.click();
    assert.deepEqual([await builds.textContent(), await builds.getAttribute("aria-expanded"), await builds.getAttribute("aria-controls")], ["Hide", "true", "tvs-game-builds"]);
    assert.equal(await slotHidden(), false, "the builds slot opens");
    await tab(page, "graphics").click();

    await option(page, "graphics_quality", "ultra").click();
    await tab(page, "launcher").click();
    await toggle(page, "discord_integration").click();
    assert.equal(await actionBar(page).locator(".tvs-actionbar-count").textContent(), "2 setting(s) changed");
    assert.equal(await dot(page, "graphics").count(), 1);
    assert.equal(await dot(page, "launcher").count(), 1);
    assert.equal(await dot(page, "advanced").count(), 0);
    assert.match(await row(page, "discord_integration").getAttribute("class"), /tvs-row-modified/);

    await toggle(page, "discord_integration").click();
    await tab(page, "graphics").click();
    await option(page, "graphics_quality", "high").click();
    assert.equal(await actionBar(page).count(), 0);
    assert.equal(await page.locator(".tvs-nav-dot").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("applies launcher edits alone with one call and one notice, and both records launcher first", async () => {
    const page = await open();
    await tab(page, "launcher").click();
    await toggle(page, "discord_integration").click();
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    const first = await calls(page, "update_config");
    assert.equal(first.length, 1);
    assert.deepEqual(first[0].config, { launcher: { ...launcherDefaults, discord_integration: false }, game: gameDefaults });
    assert.deepEqual(await notices(page), ["Changes applied successfully"]);

    await toggle(page, "check_for_updates").click();
    await tab(page, "graphics").click();
    await option(page, "graphics_api", "vulkan").click();
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    const both = (await calls(page, "update_config")).slice(1);
    assert.equal(both.length, 2);
    assert.equal(both[0].config.launcher.check_for_updates, false);
    assert.equal(both[0].config.game.graphics_api, "dx9", "the launcher goes first, with the game as saved");
    assert.equal(both[1].config.launcher.check_for_updates, false);
    assert.equal(both[1].config.game.graphics_api, "vulkan");
    assert.deepEqual(await notices(page), ["Changes applied successfully", "Changes applied successfully"], "one notice per Apply");
    assert.deepEqual((await saved(page)).game.graphics_api, "vulkan");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows a failed update and puts the saved record back", async () => {
    const page = await open({ fail: { update_config: "Failed to write settings.json: disk full" } });
    await option(page, "graphics_api", "dx12").click();
    await page.keyboard.press("Control+s");
    await actionBar(page).waitFor({ state: "detached" });
    assert.deepEqual(await toasts(page), ["Error updating config: Failed to write settings.json: disk full"]);
    assert.equal(await option(page, "graphics_api", "dx9").getAttribute("aria-checked"), "true");
    const logged = (await calls(page, "log|log")).map((c) => `${c.level}: ${c.message}`);
    assert.deepEqual(logged, ["error: Error updating config: Failed to write settings.json: disk full"]);

    // A failed re-read after the update is the page's own failure notice.
    await page.evaluate(() => {
      delete window.__fake.fail.update_config;
      window.__fake.fail.get_config = "state lock poisoned";
    });
    await option(page, "graphics_api", "vulkan").click();
    await page.locator("#tvs-apply").click();
    await page.locator(".alert-toast", { hasText: "Could not apply" }).waitFor();
    assert.equal((await toasts(page))[0], "Could not apply the settings (state lock poisoned)");
    await settled(page);
    assert.equal(await page.locator("#tvs-discard").isDisabled(), false, "the working mark ends after a failure");
    await page.close();
  });

  it("keeps Ctrl+S from the view, applies only with changes, and leaves it alone while a dialog is open", async () => {
    const page = await open();
    await page.evaluate(() => {
      window.__prevented = [];
      window.addEventListener("keydown", (e) => e.key.toLowerCase() === "s" && window.__prevented.push(e.defaultPrevented));
    });
    await page.keyboard.press("Control+s");
    await page.keyboard.press("Meta+S");
    assert.deepEqual(await page.evaluate(() => window.__prevented), [true, true]);
    assert.deepEqual(await calls(page, "update_config"), []);

    await toggle(page, "native_resolution").click();
    await page.locator("button[title='Resets all game settings, including the launch profile and web player in Advanced.']").click();
    await confirmDialog(page).waitFor();
    await page.keyboard.press("Control+s");
    assert.deepEqual(await page.evaluate(() => window.__prevented), [true, true, false]);
    assert.deepEqual(await calls(page, "update_config"), []);
    assert.equal(await confirmDialog(page).isVisible(), true);
    await confirmDialog(page).locator(".confirm-cancel").click();
    await confirmDialog(page).waitFor({ state: "detached" });

    await page.keyboard.press("Control+s");
    await actionBar(page).waitFor({ state: "detached" });
    assert.equal((await calls(page, "update_config")).length, 1);
    assert.equal((await saved(page)).game.native_resolution, false);
    await page.close();
  });

  it("goes back at once without changes, and asks first with them", async () => {
    const clean = await open({}, { from: "/404.html" });
    await clean.locator("#tvs-back").click();
    await clean.waitForURL(/\/404\.html$/);
    await clean.close();

    const page = await open({}, { from: "/404.html" });
    await toggle(page, "reshade").click();
    await page.locator("#tvs-back").click();
    await confirmDialog(page).waitFor();
    assert.equal(await confirmDialog(page).locator(".modal-title").textContent(), "Unsaved changes");
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Some changes are not applied yet. Leave the settings without applying them?");
    await confirmDialog(page).locator(".confirm-cancel").click();
    assert.match(page.url(), /settings\.html$/);
    await page.locator("#tvs-back").click();
    const before = await commandNames(page);
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Leave without applying" }).click();
    await page.waitForURL(/\/404\.html$/);
    assert.equal(before.includes("update_config"), false);
    await page.close();
  });

  it("shows the saved window size and frame limit again after Discard and after Apply, not text that was never a value", async () => {
    const page = await open({ game: { window_size: { width: 1600, height: 900 }, fps_fix: { on_with_limiter: 120 } } });
    const width = page.locator("#tvs-window_size"), limit = page.locator("#tvs-fps_fix-limit");
    const spoil = async () => {
      await width.fill("wide");
      await limit.fill("0");
      assert.match(await width.getAttribute("class"), /is-invalid/);
      await option(page, "graphics_quality", "ultra").click();
    };
    await spoil();
    await page.locator("#tvs-discard").click();
    await actionBar(page).waitFor({ state: "detached" });
    assert.deepEqual([await width.inputValue(), await limit.inputValue()], ["1600", "120"], "after Discard");
    assert.doesNotMatch(await width.getAttribute("class"), /is-invalid/);

    await spoil();
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    assert.deepEqual([await width.inputValue(), await limit.inputValue()], ["1600", "120"], "after Apply");
    assert.deepEqual((await saved(page)).game.window_size, { width: 1600, height: 900 });
    assert.equal((await saved(page)).game.graphics_quality, "ultra");
    await page.close();
  });

  it("resets one record and keeps the other record's pending edits", async () => {
    const page = await open({ game: { graphics_api: "vulkan", reshade: true }, launcher: { launch_behavior: "quit" } });
    await option(page, "graphics_quality", "ultra").click();
    await tab(page, "launcher").click();
    await toggle(page, "discord_integration").click();
    await tab(page, "advanced").click();
    await page.locator("#tvs-reset-game").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Are you sure you want to reset the game settings to their defaults?");
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Reset Game Settings" }).click();
    await page.locator(".alert-toast", { hasText: "Game settings reset successfully" }).waitFor();
    await settled(page);
    assert.deepEqual((await saved(page)).game, gameDefaults);
    assert.equal(await dot(page, "graphics").count(), 0);
    assert.equal(await dot(page, "launcher").count(), 1, "the launcher edit is still pending");
    assert.equal(await actionBar(page).locator(".tvs-actionbar-count").textContent(), "1 setting(s) changed");
    const names = await commandNames(page);
    assert.deepEqual(names.slice(names.indexOf("reset_game_config")), ["reset_game_config", "get_launch_profiles", "get_config"]);

    await page.locator("#tvs-reset-launcher").click();
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Reset Launcher Settings" }).click();
    await page.locator(".alert-toast", { hasText: "Launcher settings reset successfully" }).waitFor();
    await actionBar(page).waitFor({ state: "detached" });
    assert.equal((await saved(page)).launcher.launch_behavior, "hide");

    await page.evaluate(() => (window.__fake.fail.reset_game_config = "settings folder is read-only"));
    await option(page, "web_player_architecture", "x86").click();
    await page.locator("#tvs-reset-game").click();
    await confirmDialog(page).locator(".confirm-ok").click();
    await page.locator(".alert-toast", { hasText: "Error resetting game settings" }).waitFor();
    assert.equal((await toasts(page))[0], "Error resetting game settings: settings folder is read-only");
    await actionBar(page).waitFor({ state: "detached" });
    await page.close();
  });

  it("shows English for a saved language it does not know, and the Hebrew page right to left", async () => {
    const page = await open({ launcher: { language: "fr" } });
    await tab(page, "launcher").click();
    assert.equal(await page.locator("#tvs-language").inputValue(), "en");
    assert.deepEqual(await page.locator("#tvs-language option").allTextContents(), ["English (default)", "עברית"]);
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["en", "ltr"]);
    assert.equal(await dot(page, "launcher").count(), 0);

    await page.locator("#tvs-language").selectOption("he");
    assert.equal(await page.locator("#tvs-back span").textContent(), "Back", "a new language shows only once applied");
    await page.locator("#tvs-apply").click();
    await page.waitForFunction(() => document.documentElement.dir === "rtl");
    assert.equal(await page.locator("#tvs-back span").textContent(), "חזרה");
    await page.close();
  });

  it("moves between sections with the navigation keys and keeps only the active tab in the tab order", async () => {
    const page = await open();
    await tab(page, "graphics").focus();
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tvs-tab-launcher");
    assert.equal(await page.locator("#tvs-panel-launcher").isVisible(), true);
    assert.equal(await page.locator("#tvs-panel-graphics").isVisible(), false);
    await page.keyboard.press("End");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tvs-tab-advanced");
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.id), "tvs-tab-graphics");
    await page.keyboard.press("ArrowUp");
    assert.deepEqual(await page.locator(".tvs-nav-item").evaluateAll((tabs) => tabs.map((t) => t.tabIndex)), [-1, -1, -1, 0]);
    await page.keyboard.press("Home");
    assert.equal(await page.locator("#tvs-tab-graphics").getAttribute("aria-selected"), "true");
    await page.close();
  });

  it("adds a profile and selects it, saves an edit, and deletes the selected one to the first left", async () => {
    const page = await open({ game: { launch_profile: WINE } });
    await tab(page, "advanced").click();
    await page.locator("#tvs-profile-add").click();
    const dialog = page.locator(".tvs-profile-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator(".modal-title").textContent(), "Add Launch Profile");
    assert.equal(await dialog.locator(".btn-close").count(), 0);
    assert.match(await dialog.locator(".modal-body").innerText(), /If you need a launch profile but do not have any: please ensure you have extracted/);
    const save = dialog.locator(".tvs-profile-save");
    await dialog.locator("#editProfileName").fill("Gamescope");
    await dialog.locator("#editProfileCommand").fill("gamescope -f -- ");
    assert.equal(await save.isDisabled(), true, "a command without {} cannot be saved");
    assert.match(await dialog.locator("#editProfileCommand").getAttribute("class"), /is-invalid/);
    await dialog.locator("#editProfileCommand").fill("  gamescope -f -- {}  ");
    await dialog.locator("a", { hasText: "Discord server" }).click();
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.url), ["http://127.0.0.1/discord"]);
    await save.click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "add_launch_profile"));
    assert.deepEqual(await calls(page, "add_launch_profile"), [{ name: "Gamescope", command: "gamescope -f -- {}" }]);
    const added = (await page.evaluate(() => window.__fake.profiles)).at(-1).uuid;
    await page.waitForFunction((uuid) => document.querySelector("#tvs-launch_profile").value === uuid, added);
    assert.equal(await dot(page, "advanced").count(), 1);
    assert.equal(await dot(page, "graphics").count(), 0);
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    assert.equal((await saved(page)).game.launch_profile, added);

    await page.locator("#tvs-profile-edit").click();
    await dialog.locator("#editProfileName").fill("Gamescope HDR");
    await dialog.locator(".tvs-profile-save", { hasText: "Save Profile" }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "update_launch_profile"));
    assert.deepEqual(await calls(page, "update_launch_profile"), [{ profile: { uuid: added, name: "Gamescope HDR", command: "gamescope -f -- {}", preset: false } }]);
    await page.waitForFunction(() => [...document.querySelectorAll("#tvs-launch_profile option")].some((o) => o.textContent === "Gamescope HDR"));

    await page.locator("#tvs-profile-delete").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), 'Are you sure you want to delete the launch profile "Gamescope HDR"?');
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Delete Launch Profile" }).click();
    await page.waitForFunction(() => window.__calls.filter((c) => c.args.message === "Changes applied successfully").length === 2);
    assert.deepEqual(await calls(page, "delete_launch_profile"), [{ uuid: added }]);
    assert.equal((await saved(page)).game.launch_profile, NATIVE, "the first profile left is selected and saved at once");
    assert.equal(await page.locator("#tvs-launch_profile").inputValue(), NATIVE);
    assert.deepEqual(await page.locator("#tvs-launch_profile option").allTextContents(), ["Native (preset) (default)", "Wine"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opens a preset read-only: it can only be duplicated and not deleted", async () => {
    const page = await open();
    await tab(page, "advanced").click();
    assert.equal(await page.locator("#tvs-profile-delete").isDisabled(), true);
    await page.locator("#tvs-profile-edit").click();
    const dialog = page.locator(".tvs-profile-dialog");
    assert.equal(await dialog.locator(".modal-title").textContent(), "Edit Launch Profile");
    assert.equal(await dialog.locator("#editProfileName").isDisabled(), true);
    assert.equal(await dialog.locator("#editProfileCommand").isDisabled(), true);
    assert.equal(await dialog.locator("#editProfileCommand").inputValue(), "{}");
    assert.equal(await dialog.locator(".tvs-profile-save").count(), 0);
    assert.match(await dialog.innerText(), /ID: 00000000-0000-4000-8000-00000000a001/);
    assert.match(await dialog.innerText(), /This is a preset profile and cannot be edited\./);
    await dialog.locator(".tvs-profile-duplicate").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "add_launch_profile"));
    assert.deepEqual(await calls(page, "add_launch_profile"), [{ name: "Native (copy)", command: "{}" }]);
    assert.deepEqual(await calls(page, "update_launch_profile"), []);
    await page.close();
  });

  it("shows the ReShade row's states: not downloaded, downloading, a failure and downloaded", async () => {
    const page = await open({ reshade: { installed: false, version: null, folder: null, source_url: null }, hold: ["install_reshade"] });
    const chip = page.locator(".tvs-status-chip");
    assert.equal(await chip.innerText(), "ReShade is not downloaded yet; it downloads at the first launch with the look on.");
    assert.equal(await page.locator("#tvs-reshade-restore").isDisabled(), true);
    assert.equal(await page.locator("#tvs-reshade-download").textContent(), "Download now");

    await page.locator("#tvs-reshade-download").click();
    await page.locator("#loading-screen .loading-text", { hasText: "Downloading ReShade" }).waitFor();
    assert.equal(await page.locator("#tvs-reshade-download").isDisabled(), true);
    assert.equal(await page.locator("#tvs-reshade-folder").isDisabled(), true);
    await page.evaluate(() => window.__settle("install_reshade", "HTTP 503 from the ReShade website"));
    await page.locator(".alert-toast", { hasText: "Could not download ReShade" }).waitFor();
    assert.equal((await toasts(page))[0], "Could not download ReShade (HTTP 503 from the ReShade website)");
    assert.equal(await page.locator("#loading-screen").count(), 0);
    assert.equal(await page.locator("#tvs-reshade-download").isDisabled(), false);

    await page.locator("#tvs-reshade-download").click();
    await page.waitForFunction(() => window.__held("install_reshade"));
    await page.evaluate(() => window.__settle("install_reshade"));
    await page.locator(".tvs-status-chip-ok").waitFor();
    assert.equal(await chip.innerText(), "ReShade 6.8.0 is downloaded.");
    assert.equal(await page.locator("#tvs-reshade-download").textContent(), "Download again");
    assert.equal((await notices(page)).at(-1), "ReShade downloaded");
    assert.equal(await actionBar(page).count(), 0, "the downloads change no setting");

    await page.evaluate(() => (window.__fake.fail.open_reshade_folder = "No file manager found"));
    await page.locator("#tvs-reshade-folder").click();
    await page.locator(".alert-toast", { hasText: "No file manager found" }).waitFor();
    await page.locator("#tvs-reshade-restore").click();
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Restore the Tervane look" }).click();
    await page.locator(".alert-toast", { hasText: "The Tervane look was restored" }).waitFor();
    await page.close();
  });

  it("warns about DirectX 9 away from it and disables depth effects, keeping their pending value", async () => {
    const page = await open({ game: { reshade: true, reshade_depth: true } });
    const look = page.locator('[data-card="look"]');
    assert.equal(await look.locator(".tvs-note-warning").count(), 0);
    assert.equal(await toggle(page, "reshade_depth").isDisabled(), false);
    await option(page, "graphics_api", "dx12").click();
    assert.equal(await look.locator(".tvs-note-warning").innerText(), "Works with the DirectX 9 graphics API only.");
    assert.equal(await toggle(page, "reshade_depth").isDisabled(), true);
    assert.equal(await toggle(page, "reshade_depth").getAttribute("aria-checked"), "true");
    assert.match(await row(page, "reshade_depth").getAttribute("class"), /tvs-row-disabled/);
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    assert.equal((await saved(page)).game.reshade_depth, true);
    assert.equal((await saved(page)).game.graphics_api, "dx12");
    await page.close();
  });

  it("disables the release channel while update checks are off, and warns on pre-release", async () => {
    const page = await open();
    await tab(page, "advanced").click();
    await option(page, "release_channel", "prerelease").click();
    assert.equal(await row(page, "release_channel").locator(".tvs-note-warning").innerText(), "Pre-release versions may be unstable and are not recommended for general use.");
    await tab(page, "launcher").click();
    await toggle(page, "check_for_updates").click();
    await tab(page, "advanced").click();
    assert.equal(await option(page, "release_channel", "prerelease").isDisabled(), true);
    assert.equal(await option(page, "release_channel", "prerelease").getAttribute("aria-checked"), "true", "the value shows unchanged");
    assert.equal(await row(page, "release_channel").locator(".tvs-note").innerText(), 'Turn on "Check for launcher updates" in Launcher to choose a channel.');
    await page.close();
  });

  it("keeps the last good window size while a field is invalid, and takes a picked folder", async () => {
    const page = await open();
    await page.locator("#tvs-window_size").fill("1920");
    await page.locator("#tvs-window_size-height").fill("1080.5");
    assert.match(await page.locator("#tvs-window_size-height").getAttribute("class"), /is-invalid/);
    await tab(page, "advanced").click();
    await page.evaluate(() => (window.__fake.pick = "/mnt/games/cache"));
    await row(page, "game_cache_path").locator(".tvs-btn").click();
    await page.waitForFunction(() => document.querySelector("#tvs-game_cache_path").value === "/mnt/games/cache");
    assert.deepEqual((await calls(page, "dialog|open"))[0], { multiple: false, directory: true, filters: [] });
    await page.locator("#tvs-apply").click();
    await actionBar(page).waitFor({ state: "detached" });
    const config = await saved(page);
    assert.deepEqual(config.game.window_size, { width: 1920, height: 720 });
    assert.equal(config.launcher.game_cache_path, "/mnt/games/cache");
    await page.close();
  });

  it("reports a failed start and keeps Back usable", async () => {
    const page = await open({ fail: { get_config: "settings.json: expected value at line 1 column 1" } }, { from: "/404.html" });
    assert.equal(await page.locator("#loading-screen").count(), 0);
    assert.deepEqual(await toasts(page), ["Error during init: settings.json: expected value at line 1 column 1"]);
    assert.deepEqual((await calls(page, "log|log")).map((c) => c.level), ["error"]);
    await page.locator("#tvs-back").click();
    await page.waitForURL(/\/404\.html$/);
    await page.close();
  });

  it("scales the frame to the window and plays no motion when the system asks for less", async () => {
    const small = await open({}, { viewport: { width: 854, height: 480 } });
    const frame = small.locator(".tvs-settings");
    assert.equal(Number(await frame.getAttribute("data-scale")).toFixed(3), "0.667");
    assert.equal(await frame.evaluate((e) => Math.round(parseFloat(e.style.width))), 1281);
    await small.setViewportSize({ width: 3840, height: 2160 });
    await small.waitForFunction(() => document.querySelector(".tvs-settings").dataset.scale === "2.5");
    assert.deepEqual(await frame.evaluate((e) => [e.style.width, e.style.height, getComputedStyle(e).zoom]), ["1536px", "864px", "2.5"]);
    await small.close();

    const page = await open({}, { before: (p) => p.emulateMedia({ reducedMotion: "reduce" }) });
    await toggle(page, "reshade").click();
    assert.equal(await page.locator(".tvs-actionbar").evaluate((e) => getComputedStyle(e).animationName), "none");
    assert.equal(await page.locator("#tvs-panel-graphics").evaluate((e) => getComputedStyle(e).animationName), "none");
    await page.close();
  });

  it("takes a screenshot of each section in English and Hebrew", async () => {
    for (const language of ["en", "he"]) {
      const page = await open({ launcher: { language }, game: { reshade: true, fps_fix: { on_with_limiter: 144 }, window_size: { width: 1600, height: 900 } }, debug: true }, { viewport: { width: 1280, height: 2100 } });
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(await page.locator(".tvs-debug-item span").allTextContents(), language === "en" ? ["launcher (saved)", "launcher (pending)", "game (saved)", "game (pending)"] : ["launcher (שמור)", "launcher (ממתין)", "game (שמור)", "game (ממתין)"]);
      assert.deepEqual(JSON.parse(await page.locator(".tvs-debug-item textarea").nth(3).inputValue()).fps_fix, { on_with_limiter: 144 });
      for (const key of ["graphics", "launcher", "account", "advanced"]) {
        await tab(page, key).click();
        if (key === "advanced") await page.locator("#tvs-builds-toggle").click();
        await page.locator(".tvs-scroll").evaluate((e) => (e.scrollTop = 0));
        await page.evaluate(() => document.getAnimations().forEach((a) => a.effect?.getTiming().iterations !== Infinity && a.finish()));
        await page.screenshot({ path: path.join(SHOTS, `settings-${key}-${language}.png`) });
      }
      await page.setViewportSize({ width: 1280, height: 720 });
      await tab(page, "graphics").click();
      await option(page, "graphics_api", "dx12").click();
      await page.evaluate(() => document.getAnimations().forEach((a) => a.effect?.getTiming().iterations !== Infinity && a.finish()));
      await page.screenshot({ path: path.join(SHOTS, `settings-changes-${language}.png`) });
      await tab(page, "advanced").click();
      await page.locator("#tvs-profile-add").click();
      await page.locator(".tvs-profile-dialog").waitFor();
      await page.screenshot({ path: path.join(SHOTS, `settings-profile-${language}.png`) });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

});

describe("the network", () => {
  it("was asked nothing of any host but loopback", () => {
    assert.deepEqual(browser.offLoopback, []);
  });
});
