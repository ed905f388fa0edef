// Browser tests of the shared components on the component page (tests/pages/harness.html),
// with the fake launcher bridge in place of the real one.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { calls, openPage, requiredDir, SHOTS, startBrowser } from "./browser.mjs";

const config = (language) => ({
  get_config: { launcher: { language, theme: "tervane", enable_easter_eggs: false }, game: {} },
  reload_state: true,
  should_use_custom_titlebar: false,
});

let browser;
before(async () => {
  browser = await startBrowser([["/harness/", requiredDir("TERVANE_FRONTEND_HARNESS")], ["/", requiredDir("TERVANE_FRONTEND_DIST")]]);
});
after(async () => {
  await browser?.stop();
});

const open = (pagePath, commands, options) => openPage(browser, pagePath, commands, options);

describe("shared components on the built pages", () => {
  it("shows a notice, logs it first, and hides it when closed; a success notice hides itself", async () => {
    const page = await open("/harness/harness.html", config("en"), { clock: true });
    await page.evaluate(() => window.harness.notice("error", "Failed to launch (disk full)\nsecond line"));
    const toast = page.locator(".alert-toast", { hasText: "disk full" });
    await toast.waitFor();
    assert.equal(await toast.locator(".toast-header strong").textContent(), "Error");
    assert.equal(await toast.getAttribute("data-variant"), "danger");
    assert.equal(await toast.locator(".alert-text").innerText(), "Failed to launch (disk full)\nsecond line");
    assert.deepEqual((await calls(page, "log|log")).map((c) => c.args), [{ level: "error", message: "Failed to launch (disk full)\nsecond line" }]);

    await page.evaluate(() => window.harness.notice("success", "Log package created"));
    const ok = page.locator(".alert-toast", { hasText: "Log package created" });
    await ok.waitFor();
    // Newest first.
    assert.deepEqual(await page.locator(".alert-toast .toast-header strong").allTextContents(), ["Success", "Error"]);
    // The installed clock also moves with real time, so leave a second of it to a loaded machine.
    await page.clock.runFor(4_000);
    assert.equal(await ok.isVisible(), true);
    await page.clock.runFor(1_100);
    await ok.waitFor({ state: "detached" });
    assert.equal(await toast.isVisible(), true, "an error notice stays until it is closed");

    await toast.locator(".btn-close").click();
    await toast.waitFor({ state: "detached" });
    assert.equal(await page.locator(".alert-toast").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("opens a notice's link outside the view, showing only its host", async () => {
    const page = await open("/harness/harness.html", config("en"));
    await page.evaluate(() => window.harness.noticeWithLink("Update available: v1.0.0", "https://releases.example.org/tervane/v1.0.0"));
    const button = page.locator(".alert-toast .btn", { hasText: "releases.example.org" });
    assert.equal(await button.getAttribute("title"), "https://releases.example.org/tervane/v1.0.0");
    await button.click();
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.args.url), ["https://releases.example.org/tervane/v1.0.0"]);
    assert.equal(await page.locator(".alert-toast").count(), 1, "pressing a button inside a toast keeps it");
    await page.close();
  });

  it("resolves a confirmation: confirmed runs the action, Escape and Cancel do not", async () => {
    const page = await open("/harness/harness.html", config("en"));
    const asked = page.evaluate(() => window.harness.confirm("Delete **everything**?", "Delete", "danger", () => (window.__ran = (window.__ran ?? 0) + 1)));
    const dialog = page.locator(".confirm-dialog");
    await dialog.waitFor();
    assert.equal(await dialog.locator(".modal-title").textContent(), "Confirm");
    assert.equal(await dialog.locator(".modal-body strong").textContent(), "everything");
    assert.equal(await dialog.locator(".confirm-cancel").textContent(), "Cancel");
    assert.match(await dialog.locator(".confirm-ok").getAttribute("class"), /btn-danger danger/);
    await dialog.locator(".confirm-ok").click();
    assert.equal(await asked, true);
    await dialog.waitFor({ state: "detached" });
    assert.equal(await page.evaluate(() => window.__ran), 1);

    const escaped = page.evaluate(() => window.harness.confirm("Sure?", "Yes", "warning", () => (window.__ran += 1), "Leave"));
    await dialog.waitFor();
    assert.equal(await dialog.locator(".modal-title").textContent(), "Leave");
    await page.keyboard.press("Escape");
    assert.equal(await escaped, false);

    const cancelled = page.evaluate(() => window.harness.confirm("Sure?", "Yes", "warning", () => (window.__ran += 1)));
    await dialog.locator(".confirm-cancel").click();
    assert.equal(await cancelled, false);

    const beside = page.evaluate(() => window.harness.confirm("Sure?", "Yes", "warning", () => (window.__ran += 1)));
    await dialog.waitFor();
    await page.mouse.click(5, 360);
    assert.equal(await beside, false);
    assert.equal(await page.evaluate(() => window.__ran), 1);
    await page.close();
  });

  it("renders Markdown without its scripts and keeps its links out of the view", async () => {
    const page = await open("/harness/harness.html", config("en"));
    const start = page.url();
    const pagesBefore = browser.context.pages().length;
    await page.evaluate(() =>
      window.harness.markdown(
        'News <script>window.__pwned = 1</script>\n\n<img src="/nothing.png" onerror="window.__pwned = 2">\n\nRead [the notes](https://news.example.org/notes) or [this](javascript:window.__pwned=3).',
      ),
    );
    const md = page.locator(".markdown", { hasText: "News" });
    await md.waitFor();
    assert.equal(await md.locator("script").count(), 0);
    assert.doesNotMatch(await md.innerHTML(), /onerror|javascript:/);
    await md.locator("a", { hasText: "the notes" }).click();
    await md.locator("a", { hasText: "this" }).click();
    await page.locator("a", { hasText: "the notes" }).click({ button: "middle" });
    assert.equal(page.url(), start);
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.deepEqual((await calls(page, "opener|open_url")).map((c) => c.args.url), ["https://news.example.org/notes", "https://news.example.org/notes"]);
    assert.equal(browser.context.pages().length, pagesBefore, "no window was opened");
    await page.close();
  });

  it("shows the loading overlay with every task's text while tasks run", async () => {
    const page = await open("/harness/harness.html", config("en"));
    assert.equal(await page.locator("#loading-screen").count(), 0);
    await page.evaluate(() => window.harness.start("update", "Downloading update: 5%\n(1 MB / 20 MB)"));
    await page.evaluate(() => window.harness.start("launch"));
    const overlay = page.locator("#loading-screen");
    await overlay.waitFor();
    assert.equal(await overlay.evaluate((e) => getComputedStyle(e).zIndex), "1000");
    assert.deepEqual(await overlay.locator(".text-center").allInnerTexts(), ["Downloading update: 5%\n(1 MB / 20 MB)"]);
    await page.evaluate(() => window.harness.stop("update"));
    await page.evaluate(() => window.harness.stop("launch"));
    await overlay.waitFor({ state: "detached" });
    await page.close();
  });

  it("turns the page right to left in Hebrew, with the mirrored rules, and takes screenshots", async () => {
    for (const language of ["en", "he"]) {
      const page = await open("/harness/harness.html", config(language));
      const root = await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, document.documentElement.dataset.hvTheme]);
      assert.deepEqual(root, language === "he" ? ["he", "rtl", "tervane"] : ["en", "ltr", "tervane"]);
      const online = await page.locator(".title-status span").nth(1).textContent();
      assert.equal(online, language === "he" ? "השרת פעיל · \u206842\u2069 משחקים עכשיו" : "Server online · 42 playing");
      const look = await page.evaluate(() => {
        const style = (sel) => getComputedStyle(document.querySelector(sel));
        return {
          endText: style("#end-text").textAlign,
          arrow: style(".fa-arrow-left").transform,
          subtitleSpacing: style(".title-subtitle").letterSpacing,
          apply: [style(".ms-auto").marginLeft, style(".ms-auto").marginRight],
        };
      });
      if (language === "he") {
        assert.equal(look.endText, "left");
        assert.equal(look.arrow, "matrix(-1, 0, 0, 1, 0, 0)");
        assert.equal(look.subtitleSpacing, "normal");
        assert.equal(look.apply[0], "0px");
      } else {
        assert.equal(look.endText, "right");
        assert.equal(look.arrow, "none");
        assert.equal(look.subtitleSpacing, "4.5px");
        assert.equal(look.apply[1], "0px");
      }
      await page.evaluate(() => {
        window.harness.noticeWithLink("Update available: v1.0.0", "https://releases.example.org/v1.0.0");
        window.harness.notice("warning", "This is a pre-release version (1.0.0-beta.2)");
      });
      await page.locator(".alert-toast").nth(1).waitFor();
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(SHOTS, `components-${language}.png`) });
      page.evaluate((he) => window.harness.confirm(he ? "להמשיך בלי כתובת דואר אלקטרוני? **שימו לב**." : "Continue without an email address? **Careful**.", he ? "הבנתי" : "I understand", "warning"), language === "he").catch(() => undefined);
      await page.locator(".confirm-dialog").waitFor();
      await page.screenshot({ path: path.join(SHOTS, `confirm-${language}.png`) });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });

  it("puts decorations under the page and keeps one set however often they start", async () => {
    const page = await open("/harness/harness.html", config("en"));
    await page.evaluate(() => {
      window.harness.seasonal("2025-10-31T23:59:00");
      window.harness.seasonal("2025-10-31T23:59:00");
    });
    assert.equal(await page.locator("img[data-spiderweb]").count(), 2);
    assert.equal(await page.locator("img[data-spiderweb]").first().evaluate((e) => getComputedStyle(e).zIndex), "-100");
    await page.evaluate(() => {
      window.harness.seasonal("2025-12-24T20:00:00");
      window.harness.seasonal("2025-12-24T20:00:00");
    });
    assert.equal(await page.locator("canvas[data-snowfall]").count(), 1);
    await page.close();
  });

  it("shows the custom title bar only when the launcher asks for it", async () => {
    const page = await open("/harness/harness.html", { ...config("en"), should_use_custom_titlebar: true });
    const bar = page.locator("#titlebar");
    await bar.waitFor();
    assert.equal(await bar.locator(".titlebar-drag").textContent(), "Tervane Launcher");
    await page.evaluate(() => window.harness.notice("info", "hello"));
    await page.waitForFunction(() => document.querySelector(".alert-toasts")?.style.top === "32px");
    await bar.locator(".titlebar-button[title=Maximize]").click();
    await bar.locator(".titlebar-button[title=Close]").click();
    const ops = (await page.evaluate(() => window.__calls.filter((c) => c.kind === "op" && c.name.startsWith("window|")).map((c) => c.name)));
    assert.deepEqual(ops, ["window|is_maximized", "window|maximize", "window|close"]);
    await page.close();
  });

  it("puts close, maximize and minimize from the right, in either direction", async () => {
    for (const dir of ["ltr", "rtl"]) {
      const page = await open("/harness/harness.html", { ...config(dir === "rtl" ? "he" : "en"), should_use_custom_titlebar: true });
      await page.locator("#titlebar").waitFor();
      await page.evaluate((d) => { document.documentElement.dir = d; }, dir);
      const lefts = await page.evaluate(() => ["Close", "Maximize", "Minimize"].map((t) =>
        document.querySelector(`.titlebar-button[title=${t}]`).getBoundingClientRect().left));
      assert.ok(lefts[0] > lefts[1] && lefts[1] > lefts[2], `${dir}: ${lefts}`);
      // At the bar's right end.
      assert.ok(lefts[0] > 1280 - 30 - 24, `${dir}: close at ${lefts[0]}`);
      await page.close();
    }
  });

  it("asked nothing of any host but loopback", () => {
    assert.deepEqual(browser.offLoopback, []);
  });
});
