// Browser tests of the settings page's Account section, with the fake launcher answering for the
// game servers' account services.
//   TERVANE_FRONTEND_DIST   the launcher's built pages
//   TERVANE_FRONTEND_SHOTS  where the screenshots go
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { requiredDir, SHOTS, startBrowser } from "./browser.mjs";
import { calls, commandNames, confirmDialog, finishAnimations, notices, openSettings, tab, toasts } from "./settings-fake.mjs";

const DIST = requiredDir("TERVANE_FRONTEND_DIST");
const HOME = "00000000-0000-4000-8000-0000000d0001";
const FAR = "00000000-0000-4000-8000-0000000d0002";
const WINTER = "00000000-0000-4000-8000-0000000d0003";
const CLASSIC = "00000000-0000-4000-8000-0000000d0004";
const servers = [
  { uuid: HOME, description: "Tervane", ip: "127.0.0.1:23000", endpoint: "127.0.0.1:7443", trusted: true },
  { uuid: FAR, description: "Faraway", ip: "127.0.0.1:23001", endpoint: "127.0.0.1:7444", trusted: false },
  { uuid: WINTER, description: "Winterhold", ip: "127.0.0.1:23002", endpoint: "127.0.0.1:7445", trusted: false },
  { uuid: CLASSIC, description: "Classic", ip: "127.0.0.1:23003", trusted: false },
];
const accounts = { over: { servers, offline: ["https://127.0.0.1:7444"], sessions: { [WINTER]: { username: "ada", session_token: "token-ada" } }, accounts: { ada: "correct horse" } } };

const asset = (prefix, ext) => fs.readFileSync(path.join(DIST, "assets", fs.readdirSync(path.join(DIST, "assets")).find((f) => f.startsWith(prefix) && f.endsWith(ext))));
const pictures = { logo: asset("logo-", ".png"), background: asset("background-", ".jpg") };

let browser;
before(async () => {
  browser = await startBrowser([["/", DIST]]);
});
after(async () => {
  await browser?.stop();
});

// The settings page with the fake servers; their pictures answer only when `withPictures`.
async function open(over = {}, { withPictures = false, section = true, ...options } = {}) {
  const requested = [];
  const page = await openSettings(browser, { ...accounts.over, ...over }, {
    ...options,
    before: (p) =>
      p.route(/^https:\/\/127\.0\.0\.1:\d+\//, (route) => {
        const url = route.request().url();
        requested.push(url);
        if (!withPictures || /missing/.test(url)) return route.abort();
        const body = /logo\.png/.test(url) ? pictures.logo : pictures.background;
        return route.fulfill({ status: 200, contentType: /logo\.png/.test(url) ? "image/png" : "image/jpeg", body });
      }),
  });
  page.requested = requested;
  if (section) {
    await tab(page, "account").click();
    await page.locator("#auth-table .tvs-account, #auth-table .tvs-empty").first().waitFor();
  }
  return page;
}

const card = (page, uuid) => page.locator(`.tvs-account[data-server="${uuid}"]`);
const session = (page, uuid) => card(page, uuid).locator(".tvs-account-session");
const settledCards = (page) => page.waitForFunction(() => !document.querySelector("#auth-table .tvs-account-spinner"));
const loginDialog = (page) => page.locator(".tvs-login-dialog");
const waitCall = (page, name, count = 1) => page.waitForFunction(([n, k]) => window.__calls.filter((c) => c.name === n).length >= k, [name, count]);
const toast = (page, text) => page.locator(".alert-toast", { hasText: text }).waitFor();

describe("the account section", { concurrency: 4 }, () => {
  it("checks each server with an endpoint: live first, then its session", async () => {
    const page = await open({}, { section: false });
    assert.equal((await commandNames(page)).includes("get_servers"), false, "the list waits for the section");
    await tab(page, "account").click();
    await settledCards(page);
    assert.deepEqual(await page.locator("#auth-table .tvs-account").evaluateAll((cards) => cards.map((c) => c.dataset.server)), [HOME, FAR, WINTER]);
    const states = [];
    for (const uuid of [HOME, FAR, WINTER]) {
      states.push([
        await card(page, uuid).locator(".tvs-account-name").textContent(),
        await card(page, uuid).locator(".tvs-pill").textContent(),
        (await session(page, uuid).locator(".tvs-account-state, .tvs-avatar, .tvs-account-as, .tvs-account-username, .tvs-btn span").allTextContents()).join(" | "),
      ]);
    }
    assert.deepEqual(states, [
      ["Tervane", "Online", "Not logged in | Log In"],
      ["Faraway", "Offline", ""],
      ["Winterhold", "Online", "A | Logged in as | ada | Manage Account | Log Out"],
    ]);
    assert.equal(await card(page, WINTER).locator(".tvs-avatar").textContent(), "A");
    assert.equal(await card(page, HOME).locator(".tvs-account-endpoint").textContent(), "127.0.0.1:7443");
    const order = await page.evaluate(() => window.__calls.filter((c) => c.name === "live_check" || c.name === "get_session").map((c) => `${c.name} ${c.args.url ?? c.args.serverUuid}`));
    assert.deepEqual(order.filter((c) => c.startsWith("live_check")).sort(), ["live_check https://127.0.0.1:7443", "live_check https://127.0.0.1:7444", "live_check https://127.0.0.1:7445"]);
    assert.equal(order.includes(`get_session ${FAR}`), false, "an offline server is never asked for a session");
    for (const uuid of [HOME, WINTER]) {
      const url = servers.find((s) => s.uuid === uuid).endpoint;
      assert.ok(order.indexOf(`live_check https://${url}`) < order.indexOf(`get_session ${uuid}`));
    }
    const bg = () => card(page, FAR).locator(".tvs-account-bg").evaluate((e) => e.style.backgroundImage);
    assert.match(await bg(), /^url\("https:\/\/127\.0\.0\.1:7444\/launcher\/background\.png\?seed=[\d.]+&r=0"\)$/);

    await page.evaluate(() => (window.__fake.offline = []));
    await page.locator("#tvs-accounts-refresh").click();
    await page.waitForFunction(() => document.querySelector('.tvs-account[data-server$="d0002"] .tvs-pill')?.textContent === "Online");
    assert.match(await bg(), /&r=1"\)$/, "the background is fetched anew");
    assert.equal((await calls(page, "get_servers")).length, 2);
    await settledCards(page);
    assert.equal(await session(page, FAR).locator(".tvs-account-state").textContent(), "Not logged in");
    assert.equal(page.requested.every((u) => u.startsWith("https://")), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("shows its spinner until the list arrives, a line for no servers, and nothing for servers without endpoints", async () => {
    const waiting = await open({ hold: ["get_servers"] }, { section: false });
    await tab(waiting, "account").click();
    assert.equal(await waiting.locator("#auth-table .tvs-empty .spinner-border .visually-hidden").textContent(), "Loading...");
    await waiting.close();
    const none = await open({ servers: [] });
    assert.equal(await none.locator("#auth-table").innerText(), "No servers available.");
    await none.close();
    const old = await open({ servers: [servers[3]] }, { section: false });
    await tab(old, "account").click();
    await waitCall(old, "get_servers");
    await old.waitForFunction(() => !document.querySelector("#auth-table .spinner-border"));
    assert.equal(await old.locator("#auth-table").innerText(), "");
    await old.close();
  });

  it("asks for the list again each time the section is shown while it has none", async () => {
    const page = await open({ fail: { get_servers: "state lock poisoned" } }, { section: false });
    await tab(page, "account").click();
    await waitCall(page, "get_servers");
    await tab(page, "graphics").click();
    await page.evaluate(() => delete window.__fake.fail.get_servers);
    await tab(page, "account").click();
    await waitCall(page, "get_servers", 2);
    await page.locator(`#auth-table .tvs-account[data-server="${HOME}"]`).waitFor();
    await tab(page, "graphics").click();
    await tab(page, "account").click();
    assert.equal((await calls(page, "get_servers")).length, 2, "a list once there is not asked for again");
    await page.close();
  });

  it("signs in always remembering, reports refused credentials and signs out of one server", async () => {
    const page = await open();
    await settledCards(page);
    await card(page, HOME).locator(".tvs-login").click();
    const dialog = loginDialog(page);
    await dialog.waitFor();
    assert.equal(await dialog.locator(".modal-title").textContent(), "Tervane");
    assert.equal(await dialog.locator(".btn-close").count(), 0);
    assert.deepEqual([await dialog.locator("#remember").isChecked(), await dialog.locator("#remember").isDisabled()], [true, true]);
    const submit = dialog.locator(".tvs-dialog-submit");
    assert.equal(await submit.isDisabled(), true);
    await dialog.locator("#username").fill("ada");
    await dialog.locator("#password").fill("wrong horse");
    await submit.click();
    await dialog.waitFor({ state: "detached" });
    await toast(page, "Failed to login");
    assert.equal((await toasts(page))[0], "Failed to login: Incorrect username or password");

    await card(page, HOME).locator(".tvs-login").click();
    assert.equal(await dialog.locator("#username").inputValue(), "ada", "a reopened dialog keeps what was typed");
    await dialog.locator("#password").fill("correct horse");
    await dialog.locator("#password").press("Enter");
    await toast(page, "Logged in successfully");
    await card(page, HOME).locator(".tvs-account-username").waitFor();
    assert.deepEqual(await calls(page, "do_login"), [
      { serverUuid: HOME, username: "ada", password: "wrong horse", remember: true },
      { serverUuid: HOME, username: "ada", password: "correct horse", remember: true },
    ]);

    await card(page, WINTER).locator(".tvs-logout").click();
    await toast(page, "Logged out of Winterhold");
    await session(page, WINTER).locator(".tvs-account-state").waitFor();
    assert.deepEqual(await calls(page, "do_logout"), [{ serverUuid: WINTER }]);
    await page.evaluate(() => (window.__fake.fail.do_logout = "Failed to write tokens.json"));
    await card(page, HOME).locator(".tvs-logout").click();
    await toast(page, "Failed to log out");
    assert.equal((await toasts(page))[0], "Failed to log out: Failed to write tokens.json");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("registers: a required e-mail, the disclaimers above the dialog, a sign-in after and a warning", async () => {
    const page = await open({ emailRequired: [HOME] });
    await settledCards(page);
    const dialog = loginDialog(page);
    const submit = dialog.locator(".tvs-dialog-submit");
    const fill = async (username, email) => {
      await dialog.locator("#login-tabs [data-key='register']").click();
      await dialog.locator("#newUsername").fill(username);
      await dialog.locator("#newPassword").fill("correct horse");
      await dialog.locator("#confirmPassword").fill("correct horse");
      await dialog.locator("#email").fill(email);
    };

    await card(page, HOME).locator(".tvs-login").click();
    await waitCall(page, "get_info_for_server");
    await page.waitForFunction(() => document.querySelector("#email, [data-key='register']") !== null);
    await dialog.locator("#login-tabs [data-key='register']").click();
    await page.waitForFunction(() => document.querySelector("#email").placeholder === "Email");
    await dialog.locator("#newUsername").focus();
    assert.equal(await page.locator("#newUsernameTooltip").innerText(), "• 4 - 32 characters long\n• No special characters besides - and _");
    await dialog.locator("#newUsername").fill("ab");
    assert.match(await dialog.locator("#newUsername").getAttribute("class"), /is-invalid/);
    await dialog.locator("#newPassword").fill("abc");
    assert.match(await dialog.locator("#confirmPassword").getAttribute("class"), /is-invalid/, "an empty confirmation of a typed password is marked");
    await dialog.locator("#newPassword").focus();
    assert.equal(await page.locator("#newUsernameTooltip").count(), 0);
    assert.equal(await page.locator("#newPasswordTooltip").innerText(), "• 8 - 32 characters long");
    await fill("ada_2", "");
    assert.equal(await submit.isDisabled(), true, "the server requires an e-mail");
    await dialog.locator("#email").fill("ada@mail.example");
    await submit.click();
    const note = confirmDialog(page);
    await note.waitFor();
    assert.equal(await note.locator(".modal-title").textContent(), "Note!");
    assert.match(await note.locator(".modal-body").innerText(), /^A verification email will be sent/);
    assert.equal(await note.locator(".modal-body strong").textContent(), "you will not be able to recover your password.");
    const box = await note.locator(".modal-content").boundingBox();
    assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest(".confirm-dialog"), [box.x + box.width / 2, box.y + box.height / 2]), true, "the question stands above the dialog");
    await note.locator(".confirm-ok", { hasText: "I understand" }).click();
    await toast(page, "Account created");
    await toast(page, "Logged in successfully");
    assert.deepEqual(await calls(page, "do_register"), [{ serverUuid: HOME, username: "ada_2", password: "correct horse", email: "ada@mail.example" }]);
    assert.deepEqual(await calls(page, "do_login"), [{ serverUuid: HOME, username: "ada_2", password: "correct horse", remember: true }]);
    await card(page, HOME).locator(".tvs-account-username", { hasText: "ada_2" }).waitFor();

    // An optional e-mail left empty asks the other question; a server that holds the account back warns.
    await page.evaluate(() => (window.__fake.registration = { resp: "Check your inbox before you log in", can_login: false }));
    await card(page, FAR).evaluate(() => undefined);
    await page.evaluate(() => (window.__fake.offline = []));
    await page.locator("#tvs-accounts-refresh").click();
    await settledCards(page);
    await card(page, FAR).locator(".tvs-login").click();
    await fill("bea_3", "");
    assert.equal(await dialog.locator("#email").getAttribute("placeholder"), "Email (optional)");
    await submit.click();
    await note.waitFor();
    assert.match(await note.locator(".modal-body").innerText(), /^Continue without entering an email address\?/);
    await page.keyboard.press("Escape");
    await note.waitFor({ state: "detached" });
    assert.equal(await dialog.isVisible(), true, "Escape closes the question and keeps the dialog");
    await submit.click();
    await note.locator(".confirm-ok").click();
    await toast(page, "Check your inbox before you log in");
    assert.equal((await calls(page, "do_register")).length, 2);
    assert.equal((await calls(page, "do_login")).length, 1, "no sign-in follows");
    assert.deepEqual((await page.evaluate(() => window.__calls.filter((c) => c.name === "log|log").map((c) => c.args.level))).slice(-1), ["warn"]);
    await page.close();
  });

  it("logs out everywhere after asking, and reports a failure", async () => {
    const page = await open();
    await settledCards(page);
    await page.locator("#tvs-accounts-logout-all").click();
    assert.equal(await confirmDialog(page).locator(".modal-body").innerText(), "Are you sure you want to log out of all game servers?");
    await confirmDialog(page).locator(".confirm-ok", { hasText: "Log Out All" }).click();
    await toast(page, "Logged out of all game servers");
    assert.deepEqual(await calls(page, "do_logout"), [{}]);
    await session(page, WINTER).locator(".tvs-account-state").waitFor();
    assert.equal((await calls(page, "get_servers")).length, 2, "and the list is loaded again");

    await page.evaluate(() => (window.__fake.fail.do_logout = "Failed to write tokens.json"));
    await page.locator("#tvs-accounts-logout-all").click();
    await confirmDialog(page).locator(".confirm-ok").click();
    await toast(page, "Failed to log out of all");
    assert.equal((await toasts(page))[0], "Failed to log out of all game servers: Failed to write tokens.json");
    await page.close();
  });

  it("shows a hostile server's announcements inert: no script, handler, overlay or navigation", async () => {
    const hostile = [
      "# News",
      '<script>window.__pwned = "script"</script>',
      '<img src="https://127.0.0.1:7443/missing.png" onerror="window.__pwned = \'onerror\'">',
      '<div style="position:fixed;inset:0;z-index:99999;background:red" class="modal show" id="overlay">covered</div>',
      "",
      "[bad](javascript:window.__pwned='link') [plain](https://site.example/news) [![pic](https://127.0.0.1:7443/launcher/logo.png)](https://site.example/pic) [mail **me**](mailto:staff@site.example)",
      "",
      "![plain http](http://127.0.0.1:7443/launcher/logo.png)",
    ].join("\n");
    const page = await open({ announcements: { [HOME]: hostile } }, { withPictures: true });
    await settledCards(page);
    await card(page, HOME).locator(".tvs-login").click();
    const text = loginDialog(page).locator(".announcements-text");
    await text.locator("h1", { hasText: "News" }).waitFor();
    await loginDialog(page).locator(".announcements > img").waitFor();
    assert.equal(await loginDialog(page).locator(".announcements > img").getAttribute("alt"), "Upsell");
    assert.equal(await text.locator("script, [style], [class]:not(.markdown), [id], [onerror]").count(), 0);
    assert.equal(await text.locator("img").evaluateAll((imgs) => imgs.map((i) => i.getAttribute("src")).join(" ")), "https://127.0.0.1:7443/missing.png https://127.0.0.1:7443/launcher/logo.png");
    const location = page.url();
    await text.locator("a", { hasText: "bad" }).click();
    await text.locator("a", { hasText: "plain" }).click();
    await text.locator("a img").click();
    await text.locator("a strong", { hasText: "me" }).click();
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.url), ["https://site.example/news", "https://site.example/pic", "mailto:staff@site.example"]);
    assert.equal(page.url(), location);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await loginDialog(page).isVisible(), true);
    await page.close();

    const quiet = await open({}, { withPictures: true });
    await settledCards(quiet);
    await card(quiet, HOME).locator(".tvs-login").click();
    await loginDialog(quiet).locator(".announcements-text", { hasText: "This server has no announcements." }).waitFor();
    await quiet.close();
  });

  it("sends a one-time password from the forgot dialog and changes the e-mail and password", async () => {
    const page = await open({ emails: { ada: null } });
    await settledCards(page);
    await card(page, HOME).locator(".tvs-login").click();
    await loginDialog(page).locator(".tvs-forgot-link").click();
    const forgot = page.locator(".tvs-forgot-dialog");
    await forgot.waitFor();
    assert.equal(await loginDialog(page).count(), 0);
    const send = forgot.locator(".tvs-dialog-submit");
    await forgot.locator("#editEmail").fill("ada@mail");
    assert.equal(await send.isDisabled(), true);
    await forgot.locator("#editEmail").fill("ada@mail.example");
    await page.evaluate(() => (window.__fake.fail.send_otp = "API error 429 Too Many Requests: slow down [https://127.0.0.1:7443/account/otp]"));
    await send.click();
    await toast(page, "Failed to send one-time password");
    assert.equal((await toasts(page))[0], "Failed to send one-time password (API error 429 Too Many Requests: slow down [https://127.0.0.1:7443/account/otp])");
    assert.equal(await forgot.isVisible(), true);
    await page.evaluate(() => delete window.__fake.fail.send_otp);
    await send.click();
    await forgot.waitFor({ state: "detached" });
    await toast(page, "One-time password sent");
    assert.deepEqual((await calls(page, "send_otp"))[1], { email: "ada@mail.example", serverUuid: HOME });

    await card(page, WINTER).locator(".tvs-manage").click();
    const manage = page.locator(".tvs-manage-dialog");
    await manage.locator(".tvs-account-info", { hasText: "Username: ada" }).waitFor();
    assert.equal(await manage.locator(".modal-title").textContent(), "Manage Account - Winterhold");
    assert.equal(await manage.locator(".tvs-account-info").innerText(), "Username: ada\nCurrent email: (not set)");
    const submit = manage.locator(".tvs-dialog-submit");
    assert.equal((await submit.textContent()).trim(), "Send Verification Email");
    await manage.locator("#editNewEmail").fill("ada@new.example");
    await manage.locator("#editNewEmailConfirm").fill("ada@new.exampl");
    assert.match(await manage.locator("#editNewEmailConfirm").getAttribute("class"), /is-invalid/);
    assert.equal(await submit.isDisabled(), true);
    await manage.locator("#editNewEmailConfirm").fill("ada@new.example");
    await submit.click();
    await manage.waitFor({ state: "detached" });
    await toast(page, "Verification email sent to ada@new.example");
    assert.deepEqual(await calls(page, "update_email"), [{ newEmail: "ada@new.example", serverUuid: WINTER, sessionToken: "token-ada" }]);

    await card(page, WINTER).locator(".tvs-manage").click();
    assert.equal(await manage.locator("#editNewEmail").inputValue(), "", "the fields empty on every opening");
    await manage.locator("#manage-tabs [data-key='update_password']").click();
    assert.equal((await submit.textContent()).trim(), "Update Password");
    await manage.locator("#editNewPassword").fill("new horse battery");
    await manage.locator("#editNewPasswordConfirm").fill("new horse battery");
    await page.evaluate(() => (window.__fake.fail.update_password = "API error 400 Bad Request: too weak [x]"));
    await submit.click();
    await toast(page, "Failed to update password");
    assert.equal((await toasts(page))[0], "Failed to update password: API error 400 Bad Request: too weak [x]");
    assert.equal(await manage.isVisible(), true);
    await page.evaluate(() => delete window.__fake.fail.update_password);
    await submit.click();
    await toast(page, "Password updated successfully");
    await manage.waitFor({ state: "detached" });

    await page.evaluate(() => (window.__fake.fail.get_account_info = "API error 401 Unauthorized: expired [x]"));
    await card(page, WINTER).locator(".tvs-manage").click();
    await manage.locator(".tvs-account-info", { hasText: "Could not load account information" }).waitFor();
    await manage.locator(".tvs-privacy-link").click();
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.url), ["https://127.0.0.1:7445/privacy"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("takes screenshots of the section and the sign-in dialog in English and Hebrew", async () => {
    for (const language of ["en", "he"]) {
      const page = await open({ launcher: { language }, announcements: { [HOME]: "## Winter event\n\nThe **frost festival** starts on Friday. [Read more](https://site.example/news)\n\n- Double rewards\n- New maps" } }, { withPictures: true, viewport: { width: 1280, height: 900 } });
      await settledCards(page);
      await page.waitForFunction(() => document.querySelectorAll("#auth-table .tvs-account-logo").length === 3);
      await page.evaluate(() => document.fonts.ready);
      await finishAnimations(page);
      await page.screenshot({ path: path.join(SHOTS, `settings-account-${language}.png`) });
      await card(page, HOME).locator(".tvs-login").click();
      await loginDialog(page).locator(".announcements > img").waitFor();
      await loginDialog(page).locator("#login-tabs [data-key='register']").click();
      await loginDialog(page).locator("#newUsername").fill("a.b");
      await finishAnimations(page);
      await page.screenshot({ path: path.join(SHOTS, `settings-account-login-${language}.png`) });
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
