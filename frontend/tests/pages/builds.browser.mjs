// Browser tests of the settings page's game builds card, with the fake launcher sending the cache
// jobs' progress events.
//   TERVANE_FRONTEND_DIST   the launcher's built pages
//   TERVANE_FRONTEND_SHOTS  where the screenshots go
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { requiredDir, SHOTS, startBrowser } from "./browser.mjs";
import { calls, confirmDialog, finishAnimations, notices, openSettings, tab, toasts } from "./settings-fake.mjs";

const WINTER = "0f2e7c1a-3b44-4a8e-9b0d-6d5f4e3c2b1a";
const HAND = "9c8b7a65-4321-4fed-8cba-0123456789ab";
const BUILTIN = "ec8063b2-54d4-4ee1-8d9e-381f5babd420";
const HIDDEN = "5a0f4f0e-9d6b-4f43-9a57-2b4c1d9e7a10";
const NONAME = "77777777-1111-4222-8333-444444444444";

const versions = [
  { uuid: BUILTIN, name: "Tervane 1.0", total_compressed_size: 4_000_000, total_uncompressed_size: 9_000_000, main_file_info: { hash: "aa", size: 1_000_000 } },
  { uuid: WINTER, name: "Winter", description: "Snow everywhere", total_compressed_size: 2000, total_uncompressed_size: 5000, main_file_info: { hash: "bb", size: 300 } },
  { uuid: HAND, name: "By hand", asset_url: "https://127.0.0.1/hand" },
  { uuid: HIDDEN, name: "Hidden", hidden: true, total_compressed_size: 10, main_file_info: { hash: "cc", size: 1 } },
  { uuid: NONAME, total_compressed_size: 1000, total_uncompressed_size: 1000, main_file_info: { hash: "dd", size: 10 } },
];

let browser;
before(async () => {
  browser = await startBrowser([["/", requiredDir("TERVANE_FRONTEND_DIST")]]);
});
after(async () => {
  await browser?.stop();
});

// The Advanced section with the builds card open.
async function open(over = {}, options = {}) {
  const page = await openSettings(browser, { versions, ...over }, options);
  await tab(page, "advanced").click();
  await page.locator("#tvs-builds-toggle").click();
  await page.locator("#builds-table tbody tr[data-build]").first().waitFor();
  return page;
}

const ok = (item_size) => ({ item_size, corrupt: false, missing: false });
const bad = (item_size) => ({ item_size, corrupt: true, missing: false });
const gone = (item_size) => ({ item_size, corrupt: true, missing: true });
const emit = (page, uuid, offline, items, done) => page.evaluate((p) => window.__emit("cache_progress", p), { uuid, offline, items, done });
const buildRow = (page, uuid) => page.locator(`#builds-table tr[data-build="${uuid}"]`);
const cell = (page, uuid, cache) => buildRow(page, uuid).locator(`td[data-cache="${cache}"]`);
const colours = (page, uuid, cache) => cell(page, uuid, cache).locator(".progress").evaluateAll((bars) => bars.map((b) => b.dataset.colour));
// Each of a row's buttons: enabled or not, and whether it shows a spinner.
const buttonStates = (page, uuid) =>
  buildRow(page, uuid)
    .locator(".btn")
    .evaluateAll((buttons) => Object.fromEntries(buttons.map((b) => [b.className.split(" ")[0].replace("tvs-", ""), (b.disabled ? "off" : "on") + (b.querySelector(".spinner-border") ? "+spin" : "")])));
const confirm = async (page, text) => {
  await confirmDialog(page).locator(".confirm-ok", { hasText: text }).click();
  await confirmDialog(page).waitFor({ state: "detached" });
};

describe("the game builds card", { concurrency: 4 }, () => {
  it("listens from the page's start, lists the visible builds and turns progress into segments and buttons", async () => {
    const page = await openSettings(browser, { versions });
    assert.deepEqual(await page.evaluate(() => window.__calls.filter((c) => c.kind === "listen").map((c) => c.name)), ["cache_progress"]);
    // Events sent while the card is closed still count.
    await emit(page, WINTER, true, { "main.unity3d": gone(300), "a.bundle": ok(1000), "b.bundle": bad(200) }, false);
    await tab(page, "advanced").click();
    await page.locator("#tvs-builds-toggle").click();
    assert.deepEqual(await page.locator("#builds-table tr[data-build]").evaluateAll((rows) => rows.map((r) => r.dataset.build)), [BUILTIN, WINTER, HAND, NONAME]);
    assert.deepEqual(await page.locator("#builds-table thead th").allTextContents(), ["Version", "Game Cache", "Offline Cache", ""]);
    assert.equal(await buildRow(page, NONAME).locator(".tvs-build-name").textContent(), NONAME);
    assert.equal(await buildRow(page, NONAME).locator(".tvs-build-uuid").count(), 0);
    assert.equal(await buildRow(page, WINTER).locator(".tvs-build-uuid").textContent(), WINTER);
    assert.equal(await buildRow(page, WINTER).locator(".tvs-build-info").getAttribute("title"), "Snow everywhere");

    assert.deepEqual(await colours(page, WINTER, "offline"), ["danger", "primary", "warning"]);
    assert.deepEqual(await cell(page, WINTER, "offline").locator(".progress").evaluateAll((b) => b.map((e) => e.title)), ["Missing: main.unity3d", "a.bundle", "Corrupt: b.bundle"]);
    assert.equal(await cell(page, WINTER, "offline").locator(".tvs-build-bytes").textContent(), "1.17 KB / 2.25 KB", "the missing file's size is not done");
    assert.equal(await cell(page, WINTER, "game").locator(".tvs-build-bytes").textContent(), "?.?? / 4.88 KB");
    assert.deepEqual(await buttonStates(page, WINTER), {
      "open-game": "off", "clear-game": "off+spin", "open-offline": "on", "download-offline": "off+spin", "repair-offline": "off+spin", "delete-offline": "off+spin", "validate-build": "off+spin", "remove-build": "off+spin",
    });

    await emit(page, WINTER, true, { "main.unity3d": gone(300), "a.bundle": ok(1000) }, true);
    assert.deepEqual(await colours(page, WINTER, "offline"), ["danger", "success"], "the map is replaced whole");
    await emit(page, WINTER, false, { "x/a": ok(4000), "x/b": gone(1000) }, true);
    assert.deepEqual(await colours(page, WINTER, "game"), ["success"], "a missing file has no segment in the game bar");
    assert.equal(await cell(page, WINTER, "game").locator(".progress-stacked").getAttribute("title"), "Missing:\nx/b\n");
    assert.equal(await cell(page, WINTER, "game").locator(".progress").getAttribute("style"), "width: 80%;");
    assert.equal(await cell(page, WINTER, "game").locator(".tvs-build-bytes").textContent(), "3.91 KB / 4.88 KB");
    assert.deepEqual(await buttonStates(page, WINTER), {
      "open-game": "on", "clear-game": "on", "open-offline": "on", "download-offline": "off", "repair-offline": "on", "delete-offline": "on", "validate-build": "on", "remove-build": "on",
    });

    await buildRow(page, WINTER).locator(".tvs-repair-offline").click();
    await page.locator(".alert-toast", { hasText: "Offline cache repair started" }).waitFor();
    await buildRow(page, WINTER).locator(".tvs-open-offline").click();
    await buildRow(page, WINTER).locator(".tvs-clear-game").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Are you sure you want to clear the game cache for Winter?");
    await confirm(page, "Clear");
    await page.locator(".alert-toast", { hasText: "Game cache cleared successfully" }).waitFor();
    assert.equal(await cell(page, WINTER, "game").locator(".tvs-build-bytes").textContent(), "-- / 4.88 KB");
    await buildRow(page, NONAME).locator(".tvs-validate-build").click();
    await emit(page, NONAME, true, { a: ok(5) }, true);
    await emit(page, NONAME, false, {}, true);
    await page.evaluate(() => (window.__fake.fail.delete_cache = "Cache operation in progress"));
    await buildRow(page, NONAME).locator(".tvs-delete-offline").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), `Are you sure you want to delete the offline cache for version ${NONAME}?`);
    await confirm(page, "Delete");
    await page.locator(".alert-toast", { hasText: "Failed to delete offline cache" }).waitFor();
    assert.equal((await toasts(page))[0], "Failed to delete offline cache: Cache operation in progress");
    assert.deepEqual(await calls(page, "download_cache"), [{ uuid: WINTER, offline: true, repair: true }]);
    assert.deepEqual(await calls(page, "open_folder_for_version"), [{ uuid: WINTER, offline: true }]);
    assert.deepEqual(await calls(page, "delete_cache"), [{ uuid: WINTER, offline: false }, { uuid: NONAME, offline: true }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("enables the download only for a checked empty cache of a build with main-file information and a compressed size", async () => {
    const page = await open();
    await buildRow(page, WINTER).locator(".tvs-validate-build").click();
    await buildRow(page, HAND).locator(".tvs-validate-build").click();
    assert.deepEqual(await calls(page, "validate_cache"), [
      { uuid: WINTER, offline: false }, { uuid: WINTER, offline: true },
      { uuid: HAND, offline: false }, { uuid: HAND, offline: true },
    ]);
    assert.equal(await buildRow(page, WINTER).locator(".tvs-validate-build").isDisabled(), true);
    await page.locator(".tvs-validate-all").click();
    await confirm(page, "Validate All");
    const again = (await calls(page, "validate_cache")).slice(4).map((c) => c.uuid);
    assert.deepEqual([...new Set(again)], [BUILTIN, HIDDEN, NONAME], "builds still validating are skipped");
    for (const uuid of [WINTER, HAND]) {
      await emit(page, uuid, false, {}, true);
      await emit(page, uuid, true, uuid === WINTER ? { "main.unity3d": gone(300) } : {}, true);
    }
    assert.equal((await buttonStates(page, WINTER))["download-offline"], "on");
    assert.equal((await buttonStates(page, HAND))["download-offline"], "off");
    assert.equal(await cell(page, HAND, "offline").locator(".tvs-build-bytes").textContent(), "-- / ?.??");
    await buildRow(page, WINTER).locator(".tvs-download-offline").click();
    await page.waitForFunction(() => window.__calls.some((c) => c.name === "download_cache"));
    assert.deepEqual(await calls(page, "download_cache"), [{ uuid: WINTER, offline: true, repair: false }]);
    await page.evaluate(() => (window.__fake.fail.download_cache = "Cache directory not empty"));
    await emit(page, WINTER, true, { "main.unity3d": gone(300) }, true);
    await buildRow(page, WINTER).locator(".tvs-download-offline").click();
    await page.locator(".alert-toast", { hasText: "Failed to kickoff" }).waitFor();
    assert.equal((await toasts(page))[0], "Failed to kickoff offline cache download: Cache directory not empty");
    await page.close();
  });

  it("clears no game cache before a check, and after Validate All every one that holds files", async () => {
    const page = await open();
    await page.locator(".tvs-clear-all-game").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Are you sure you want to clear all game caches?");
    await confirm(page, "Clear All");
    assert.deepEqual(await calls(page, "delete_cache"), []);

    await page.locator(".tvs-validate-all").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Are you sure you want to validate all caches? This will spike your CPU and cannot be stopped once started.");
    await confirm(page, "Validate All");
    const validated = await calls(page, "validate_cache");
    assert.deepEqual([...new Set(validated.map((c) => c.uuid))], versions.map((v) => v.uuid), "hidden builds too");
    assert.equal(validated.length, 10);
    for (const v of versions) {
      await emit(page, v.uuid, false, v.uuid === WINTER || v.uuid === NONAME ? { "a/b": ok(10) } : {}, true);
      await emit(page, v.uuid, true, v.uuid === HAND ? { x: ok(1) } : {}, true);
    }
    await page.locator(".tvs-clear-all-game").click();
    await confirm(page, "Clear All");
    await page.waitForFunction(() => window.__calls.filter((c) => c.name === "log|log").length >= 2);
    assert.deepEqual((await calls(page, "delete_cache")).sort((a, b) => a.uuid.localeCompare(b.uuid)), [{ uuid: WINTER, offline: false }, { uuid: NONAME, offline: false }].sort((a, b) => a.uuid.localeCompare(b.uuid)));
    assert.deepEqual((await notices(page)).sort(), [`Game cache for ${NONAME} cleared successfully`, "Game cache for Winter cleared successfully"]);

    await page.locator(".tvs-delete-all-offline").click();
    await confirm(page, "Delete All");
    await page.locator(".alert-toast", { hasText: "Offline cache for By hand deleted successfully" }).waitFor();
    assert.deepEqual((await calls(page, "delete_cache")).filter((c) => c.offline), [{ uuid: HAND, offline: true }]);
    await page.close();
  });

  it("keeps the add dialog open after a failed import, and closes it after a manual add even when that fails", async () => {
    const page = await open({ imports: { "/srv/spring.json": { uuid: "12121212-3434-4565-8787-909090909090", name: "Spring" } } });
    const dialog = page.locator(".tvs-add-build-dialog");
    const submit = dialog.locator(".tvs-dialog-submit");
    await page.locator(".tvs-add-build").click();
    assert.equal(await submit.textContent(), "Import");
    assert.equal(await submit.isDisabled(), true);
    await page.evaluate(() => (window.__fake.pick = "/srv/broken.json"));
    await dialog.locator(".tvs-browse-manifest").click();
    await page.waitForFunction(() => document.querySelector("#editManifestPath").value === "/srv/broken.json");
    assert.deepEqual((await calls(page, "dialog|open"))[0], { multiple: false, directory: false, filters: [{ name: "Build manifest", extensions: ["json"] }] });
    await submit.click();
    await page.locator(".alert-toast", { hasText: "Failed to import build" }).waitFor();
    assert.equal((await toasts(page))[0], "Failed to import build: Invalid manifest");
    assert.equal(await dialog.isVisible(), true);
    assert.equal(await dialog.locator("#editManifestPath").inputValue(), "/srv/broken.json");
    await dialog.locator("#editManifestPath").fill("/srv/spring.json");
    await dialog.locator("#editManifestPath").press("Enter");
    await dialog.waitFor({ state: "detached" });
    await page.locator(".alert-toast", { hasText: "Imported build Spring" }).waitFor();
    await buildRow(page, "12121212-3434-4565-8787-909090909090").waitFor();

    await page.locator(".tvs-add-build").click();
    assert.equal(await dialog.locator("#editManifestPath").inputValue(), "", "the fields empty on every opening");
    await dialog.locator("#add-build-tabs [data-key='manual']").click();
    assert.equal(await submit.textContent(), "Add");
    await dialog.locator("#editName").fill("   ");
    await dialog.locator("#editAssetUrl").fill("assets.example/builds");
    const invalid = () => dialog.locator(".is-invalid").evaluateAll((fields) => fields.map((f) => f.id));
    assert.deepEqual(await invalid(), ["editName", "editAssetUrl"]);
    assert.equal(await submit.isDisabled(), true);
    await dialog.locator("#editName").fill("Nightly");
    await dialog.locator("#editAssetUrl").fill("http://127.0.0.1:8000/nightly");
    assert.equal(await dialog.locator("#editMainUrl").getAttribute("placeholder"), "http://127.0.0.1:8000/nightly/main.unity3d");
    await dialog.locator("#editMainUrl").fill("ftp://127.0.0.1/main.unity3d");
    assert.equal(await submit.isDisabled(), true);
    await dialog.locator("#editMainUrl").fill("");
    await page.evaluate(() => (window.__fake.fail.add_version_manual = "Failed to write versions/nightly.json"));
    await submit.click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".alert-toast", { hasText: "Failed to add build" }).waitFor();
    assert.equal((await toasts(page))[0], "Failed to add build: Failed to write versions/nightly.json");
    assert.deepEqual(await calls(page, "add_version_manual"), [{ name: "Nightly", assetUrl: "http://127.0.0.1:8000/nightly" }]);

    await page.evaluate(() => delete window.__fake.fail.add_version_manual);
    await page.locator(".tvs-add-build").click();
    await dialog.locator("#add-build-tabs [data-key='manual']").click();
    await dialog.locator("#editName").fill("Nightly");
    await dialog.locator("#editAssetUrl").fill("file:///srv/nightly");
    await dialog.locator("#editMainUrl").fill("file:///srv/nightly/main.unity3d");
    await submit.click();
    await page.locator(".alert-toast", { hasText: "Added build Nightly" }).waitFor();
    assert.deepEqual((await calls(page, "add_version_manual"))[1], { name: "Nightly", assetUrl: "file:///srv/nightly", mainUrl: "file:///srv/nightly/main.unity3d" });
    await page.locator("#builds-table .tvs-build-name", { hasText: "Nightly" }).waitFor();
    await page.close();
  });

  it("shows a build's name in the Clear and Delete questions as plain text, whatever it holds", async () => {
    const CRAFTED = "31313131-4242-4353-8464-757575757575";
    const name = '<img src="https://127.0.0.1:9/p.png"><a href="https://127.0.0.1:9/" style="position:fixed;inset:0">**x**</a> ![p](https://127.0.0.1:9/q.png)';
    const page = await open({ versions: [...versions, { uuid: CRAFTED, name, total_compressed_size: 100, total_uncompressed_size: 100, main_file_info: { hash: "ee", size: 10 } }] });
    await emit(page, CRAFTED, false, { a: ok(5) }, true);
    await emit(page, CRAFTED, true, { a: ok(5) }, true);
    for (const [button, question] of [[".tvs-clear-game", "clear the game cache"], [".tvs-delete-offline", "delete the offline cache"]]) {
      await buildRow(page, CRAFTED).locator(button).click();
      const body = confirmDialog(page).locator(".modal-body");
      await body.waitFor();
      assert.equal(await body.innerText(), `Are you sure you want to ${question} for ${name}?`);
      assert.equal(await body.locator("img, a, strong").count(), 0);
      await confirmDialog(page).locator(".confirm-cancel").click();
      await confirmDialog(page).waitFor({ state: "detached" });
    }
    assert.deepEqual(await calls(page, "delete_cache"), []);
    assert.deepEqual(await calls(page, "opener|open_url"), []);
    await page.close();
  });

  it("switches tab with Enter on a focused tab of the add dialog and submits with Enter only from a field", async () => {
    const page = await open();
    const dialog = page.locator(".tvs-add-build-dialog");
    await page.locator(".tvs-add-build").click();
    await dialog.locator("#editManifestPath").fill("/srv/spring.json");
    await dialog.locator("#add-build-tabs [data-key='manual']").focus();
    await page.keyboard.press("Enter");
    await dialog.locator("#editName").waitFor();
    assert.equal(await dialog.isVisible(), true);
    await dialog.locator("#add-build-tabs [data-key='import']").focus();
    await page.keyboard.press("Enter");
    await dialog.locator("#editManifestPath").waitFor();
    assert.deepEqual(await calls(page, "import_version"), [], "Enter on a tab submits nothing");
    await page.close();
  });

  it("never removes a built-in build, and removes another through its dialog", async () => {
    const page = await open();
    const builtinRemove = buildRow(page, BUILTIN).locator(".tvs-remove-build");
    assert.equal(await builtinRemove.isDisabled(), true);
    assert.equal(await builtinRemove.getAttribute("title"), "Cannot remove default build");
    assert.equal(await buildRow(page, WINTER).locator(".tvs-remove-build").getAttribute("title"), "Remove build");

    const dialog = page.locator(".tvs-remove-build-dialog");
    await buildRow(page, WINTER).locator(".tvs-remove-build").click();
    assert.equal(await dialog.locator(".modal-title").textContent(), "Remove Build");
    assert.equal(await dialog.locator(".modal-body").innerText(), "Are you sure you want to remove build Winter? It will be automatically fetched again if it is required by a server.");
    await page.evaluate(() => (window.__fake.fail.remove_version = "Cache operation in progress"));
    await dialog.locator(".tvs-remove-clear").click();
    await page.locator(".alert-toast", { hasText: "Failed to remove build" }).waitFor();
    assert.equal((await toasts(page))[0], "Failed to remove build: Cache operation in progress");
    assert.equal(await dialog.isVisible(), true);
    await page.evaluate(() => delete window.__fake.fail.remove_version);
    await dialog.locator(".tvs-remove-keep").click();
    await dialog.waitFor({ state: "detached" });
    await page.locator(".alert-toast", { hasText: "Removed build Winter" }).waitFor();
    await buildRow(page, WINTER).waitFor({ state: "detached" });
    assert.deepEqual(await calls(page, "remove_version"), [{ uuid: WINTER, deleteCaches: true }, { uuid: WINTER, deleteCaches: false }]);
    await page.close();
  });

  it("shows a spinner until the list arrives and a line when there are no builds", async () => {
    const waiting = await openSettings(browser, { versions, hold: ["get_versions"] });
    await tab(waiting, "advanced").click();
    await waiting.locator("#tvs-builds-toggle").click();
    assert.equal(await waiting.locator("#builds-table tbody .spinner-border").count(), 1);
    await waiting.close();
    const empty = await openSettings(browser, { versions: [] });
    await tab(empty, "advanced").click();
    await empty.locator("#tvs-builds-toggle").click();
    await empty.locator("#builds-table tbody td", { hasText: "No builds available" }).waitFor();
    assert.equal(await empty.locator("#builds-table tbody td").getAttribute("colspan"), "4");
    await empty.close();
  });

  it("takes a screenshot of the card in English and Hebrew", async () => {
    for (const language of ["en", "he"]) {
      const page = await open({ launcher: { language } }, { viewport: { width: 1280, height: 1100 } });
      await page.locator(".tvs-validate-all").click();
      await confirm(page, "Validate All");
      await emit(page, BUILTIN, false, { "a/1": ok(3_000_000), "a/2": ok(2_000_000), "a/3": bad(1_000_000) }, true);
      await emit(page, BUILTIN, true, { "main.unity3d": ok(1_000_000), "b1": ok(1_500_000), "b2": gone(1_000_000), "b3": bad(500_000) }, true);
      await emit(page, WINTER, false, { "x/a": ok(2000), "x/b": ok(1000) }, true);
      await emit(page, WINTER, true, { "main.unity3d": ok(300), "a.bundle": ok(900) }, false);
      await emit(page, HAND, false, {}, true);
      await emit(page, HAND, true, {}, true);
      await page.evaluate(() => document.fonts.ready);
      const card = page.locator('[data-card="builds"]');
      await card.scrollIntoViewIfNeeded();
      await finishAnimations(page);
      await card.screenshot({ path: path.join(SHOTS, `settings-builds-${language}.png`) });
      await page.locator(".tvs-add-build").click();
      await page.locator("#add-build-tabs [data-key='manual']").click();
      await page.locator("#editAssetUrl").fill("not an address");
      await finishAnimations(page);
      await page.screenshot({ path: path.join(SHOTS, `settings-builds-add-${language}.png`) });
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
